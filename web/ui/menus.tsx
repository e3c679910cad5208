import {
  HoverCard,
  Menu,
  Paper,
  Popover,
  UnstyledButton,
  type HoverCardProps,
  type MenuProps,
  type PopoverProps,
} from '@mantine/core';
import {
  cloneElement,
  forwardRef,
  useEffect,
  useRef,
  useState,
  type ComponentPropsWithoutRef,
  type KeyboardEvent,
  type MouseEvent,
  type ReactElement,
  type ReactNode,
} from 'react';

import { PanelHeaderActionIcon } from './buttons';
import { Icon } from './icons/Icon';
import type { IconName } from './icons/registry';
import classes from './styles/popover.module.css';

export interface MenuDivider {
  id: string;
  type: 'divider';
}

export interface MenuLabel {
  id: string;
  type: 'label';
  label: ReactNode;
  leftIcon?: IconName;
}

export interface MenuAction {
  id: string;
  type?: 'item';
  label: ReactNode;
  leftIcon?: IconName;
  leftSection?: ReactNode;
  /** "red" marks the item destructive. */
  color?: string;
  active?: boolean;
  disabled?: boolean;
  hoverCard?: ReactNode;
  hoverCardProps?: Partial<HoverCardProps>;
  onHighlight?: () => void;
  onSelect?: () => void;
  closeMenuOnClick?: boolean;
}

export type MenuEntry = MenuDivider | MenuLabel | MenuAction;

export interface MenuGroup {
  id: string;
  items: (MenuEntry | false | null | undefined)[];
}

const isDivider = (entry: MenuEntry | undefined): boolean => entry?.type === 'divider';

/**
 * Joins menu groups into one list: missing items and empty groups vanish, one divider separates
 * neighbouring groups, and the list never starts or ends with a divider or holds two in a row.
 */
export function flattenMenuGroups(groups: MenuGroup[]): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const group of groups) {
    const items = group.items.filter((item): item is MenuEntry => Boolean(item));
    if (items.length === 0) continue;
    if (out.length > 0 && !isDivider(out[out.length - 1])) out.push({ id: `${group.id}-divider`, type: 'divider' });
    for (const item of items) {
      if (isDivider(item) && (out.length === 0 || isDivider(out[out.length - 1]))) continue;
      out.push(item);
    }
  }
  while (out.length > 0 && isDivider(out[out.length - 1])) out.pop();
  return out;
}

function MenuActionItem({ item }: { item: MenuAction }) {
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (item.active) ref.current?.scrollIntoView?.({ block: 'nearest' });
  }, [item.active]);
  const leftSection =
    item.leftIcon && item.leftIcon !== 'checkmark-filled' ? (
      <span className={classes.itemSection}>
        <Icon name={item.leftIcon} size={11} />
      </span>
    ) : (
      item.leftSection
    );
  const row = (
    <Menu.Item
      ref={ref}
      className={classes.item}
      leftSection={leftSection}
      disabled={item.disabled}
      data-active={item.active ? 'true' : undefined}
      data-destructive={item.color === 'red' ? 'true' : undefined}
      color={item.color === 'red' ? 'red' : undefined}
      closeMenuOnClick={item.closeMenuOnClick}
      onMouseEnter={item.onHighlight}
      onClick={item.onSelect}
    >
      {item.label}
    </Menu.Item>
  );
  if (!item.hoverCard) return row;
  return (
    <HoverCard position="left" offset={8} openDelay={350} closeDelay={80} withinPortal {...item.hoverCardProps}>
      <HoverCard.Target>{row}</HoverCard.Target>
      <HoverCard.Dropdown>{item.hoverCard}</HoverCard.Dropdown>
    </HoverCard>
  );
}

export function MenuEntries({ items }: { items: MenuEntry[] }) {
  return (
    <>
      {items.map((item) => {
        if (item.type === 'divider') return <Menu.Divider key={item.id} className={classes.divider} />;
        if (item.type === 'label') {
          return (
            <Menu.Label key={item.id} className={classes.label}>
              {item.leftIcon && <Icon name={item.leftIcon} size={11} />}
              {item.label}
            </Menu.Label>
          );
        }
        return <MenuActionItem key={item.id} item={item} />;
      })}
    </>
  );
}

export interface MenuItemsDropdownProps {
  items: MenuEntry[];
  variant?: string;
  width?: 'content' | (string & {});
  itemsContainer?: (children: ReactNode) => ReactNode;
  footerItems?: MenuEntry[];
  className?: string;
}

export function MenuItemsDropdown({ items, variant, width, itemsContainer, footerItems, className }: MenuItemsDropdownProps) {
  const body = <MenuEntries items={items} />;
  return (
    <Menu.Dropdown className={[classes.dropdown, className].filter(Boolean).join(' ')} data-variant={variant} data-width={width}>
      {itemsContainer ? itemsContainer(body) : body}
      {footerItems && footerItems.length > 0 && (
        <>
          <Menu.Divider className={classes.divider} />
          <MenuEntries items={footerItems} />
        </>
      )}
    </Menu.Dropdown>
  );
}

export const MenuPopoverTarget = Menu.Target;

export interface MenuPopoverProps extends Omit<MenuProps, 'children'> {
  items: MenuEntry[];
  target: ReactElement;
  contentProps?: Omit<MenuItemsDropdownProps, 'items'>;
  contentWidth?: 'content' | (string & {});
}

export function MenuPopover({ items, target, contentProps, contentWidth, position = 'bottom-end', ...rest }: MenuPopoverProps) {
  return (
    <Menu position={position} radius={14} shadow="md" withArrow={false} {...rest}>
      <Menu.Target>{target}</Menu.Target>
      <MenuItemsDropdown items={items} width={contentWidth} {...contentProps} />
    </Menu>
  );
}

export interface FilterMenuProps {
  items: MenuEntry[];
  ariaLabel: string;
  opened?: boolean;
  onChange?: (opened: boolean) => void;
}

/** A panel-header filter button opening a compact menu. */
export function FilterMenu({ items, ariaLabel, opened, onChange }: FilterMenuProps) {
  return (
    <MenuPopover
      items={items}
      position="left-start"
      offset={6}
      contentWidth="content"
      contentProps={{ variant: 'compact' }}
      opened={opened}
      onChange={onChange}
      target={<PanelHeaderActionIcon icon="filter" label={ariaLabel} />}
    />
  );
}

export interface PopoverContentProps {
  children: ReactNode;
  /** A labelled dropdown becomes a dialog for assistive technology. */
  ariaLabel?: string;
  /** Render as a free-standing paper instead of a popover dropdown. */
  standalone?: boolean;
  className?: string;
}

export function PopoverContent({ children, ariaLabel, standalone, className }: PopoverContentProps) {
  const names = [classes.actionSurface, className].filter(Boolean).join(' ');
  if (standalone) {
    return (
      <Paper radius={16} shadow="md" p="xs" className={[classes.paper, names].join(' ')} aria-label={ariaLabel}>
        {children}
      </Paper>
    );
  }
  return (
    <Popover.Dropdown className={names} role={ariaLabel ? 'dialog' : undefined} aria-label={ariaLabel}>
      {children}
    </Popover.Dropdown>
  );
}

export const CONTEXT_MENU_KEY_OFFSET = 12;

export interface ContextMenuProps {
  items: MenuEntry[];
  children?: ReactElement<{
    onContextMenu?: (event: MouseEvent<HTMLElement>) => void;
    onKeyDown?: (event: KeyboardEvent<HTMLElement>) => void;
  }>;
  /** A controlled position; the menu then shows there until `onClose`. */
  position?: { x: number; y: number } | null;
  onClose?: () => void;
}

/** Opens a menu at the pointer on right-click, or inside the element's corner from the keyboard. */
export function ContextMenu({ items, children, position, onClose }: ContextMenuProps) {
  const [point, setPoint] = useState<{ x: number; y: number } | null>(null);
  const controlled = position !== undefined;
  const shown = controlled ? position : point;

  if (items.length === 0) return children ?? null;

  const close = () => {
    if (!controlled) setPoint(null);
    onClose?.();
  };
  const trigger =
    children &&
    cloneElement(children, {
      onContextMenu: (event: MouseEvent<HTMLElement>) => {
        children.props.onContextMenu?.(event);
        event.preventDefault();
        event.stopPropagation();
        setPoint({ x: event.clientX, y: event.clientY });
      },
      onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
        children.props.onKeyDown?.(event);
        if (event.defaultPrevented) return;
        if (event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10')) {
          event.preventDefault();
          event.stopPropagation();
          const box = event.currentTarget.getBoundingClientRect();
          setPoint({ x: box.left + CONTEXT_MENU_KEY_OFFSET, y: box.top + CONTEXT_MENU_KEY_OFFSET });
        }
      },
    });

  return (
    <>
      {trigger}
      {shown && (
        <Menu opened onChange={(opened) => !opened && close()} position="bottom-start" trapFocus={false} radius={14} shadow="md" withinPortal>
          <Menu.Target>
            <div className={classes.contextTarget} data-context-menu-anchor style={{ left: shown.x, top: shown.y }} />
          </Menu.Target>
          <MenuItemsDropdown items={items} variant="glass" />
        </Menu>
      )}
    </>
  );
}

export interface ChoiceDropdownProps extends Omit<ComponentPropsWithoutRef<'button'>, 'children'> {
  label: ReactNode;
  opened?: boolean;
  variant?: string;
  icon?: IconName;
  iconSide?: 'left' | 'right';
}

/** A compact button showing the current choice and a chevron. */
export const ChoiceDropdown = forwardRef<HTMLButtonElement, ChoiceDropdownProps>(function ChoiceDropdown(
  { label, opened, variant = 'compact', icon, iconSide = 'right', className, ...rest },
  ref,
) {
  const chevron = <Icon name={icon ?? (opened ? 'chevron-up' : 'chevron-down')} size={10} />;
  return (
    <UnstyledButton
      ref={ref}
      type="button"
      className={[classes.choice, className].filter(Boolean).join(' ')}
      data-variant={variant}
      data-opened={opened || undefined}
      {...rest}
    >
      {iconSide === 'left' && chevron}
      <span>{label}</span>
      {iconSide === 'right' && chevron}
    </UnstyledButton>
  );
});

export type AnchoredPopoverPosition = PopoverProps['position'];
