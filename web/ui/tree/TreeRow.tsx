import { ActionIcon as MantineActionIcon, Menu } from '@mantine/core';
import { forwardRef, useEffect, useState, type DragEvent, type MouseEvent, type ReactNode, type SyntheticEvent } from 'react';

import { Icon } from '../icons/Icon';
import { MenuItemsDropdown, type MenuEntry } from '../menus';
import classes from '../styles/tree.module.css';
import type { TreeLeafElementProps } from './TreeView';

export interface TreeRowProps {
  kind?: string;
  selected?: boolean;
  menuOpened?: boolean;
  elementProps: TreeLeafElementProps;
  hasChildren?: boolean;
  isFolder?: boolean;
  isDropTarget?: boolean;
  draggable?: boolean;
  icon?: ReactNode;
  label: ReactNode;
  action?: ReactNode;
  onActivate?: () => void;
  onContextMenu?: (event: MouseEvent<HTMLDivElement>) => void;
  onDragStart?: (event: DragEvent<HTMLDivElement>) => void;
  onDragOver?: (event: DragEvent<HTMLDivElement>) => void;
  onDragLeave?: (event: DragEvent<HTMLDivElement>) => void;
  onDrop?: (event: DragEvent<HTMLDivElement>) => void;
}

/** The body of one tree row: icon, label and an action, with selection and drop-target looks. */
export function TreeRow({
  kind,
  selected,
  menuOpened,
  elementProps,
  hasChildren,
  isFolder,
  isDropTarget,
  draggable,
  icon,
  label,
  action,
  onActivate,
  onContextMenu,
  onDragStart,
  onDragOver,
  onDragLeave,
  onDrop,
}: TreeRowProps) {
  const names = [elementProps.className, classes.leaf, selected ? classes.leafSelected : '', isDropTarget ? classes.leafDropTarget : '']
    .filter(Boolean)
    .join(' ');
  return (
    <div
      {...elementProps}
      className={names}
      data-kind={kind}
      data-selected={selected ? 'true' : undefined}
      data-menu-opened={menuOpened ? 'true' : undefined}
      data-drop-target={isDropTarget ? 'true' : undefined}
      draggable={draggable}
      onClick={(event) => {
        // An empty folder has nothing to open; selecting it would only move the highlight.
        if (isFolder) {
          if (hasChildren) elementProps.onClick(event);
          else event.stopPropagation();
          return;
        }
        elementProps.onClick(event);
        onActivate?.();
      }}
      onDoubleClick={(event) => event.stopPropagation()}
      onContextMenu={onContextMenu}
      onDragStart={onDragStart}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      {icon !== undefined && icon !== null && <span className={classes.leafIcon}>{icon}</span>}
      <span className={classes.leafLabel}>{label}</span>
      {action !== undefined && action !== null && <span className={classes.leafAction}>{action}</span>}
    </div>
  );
}

const stop = (event: SyntheticEvent) => event.stopPropagation();

export interface RowMenuButtonProps {
  label: string;
  menuOpened?: boolean;
  onClick?: (event: MouseEvent<HTMLButtonElement>) => void;
}

/** The row's "more" button; its presses stay with it, so the row is neither selected nor dragged. */
export const RowMenuButton = forwardRef<HTMLButtonElement, RowMenuButtonProps>(function RowMenuButton(
  { label, menuOpened, onClick, ...rest },
  ref,
) {
  return (
    <MantineActionIcon
      ref={ref}
      variant="transparent"
      className={classes.menuButton}
      aria-label={label}
      // No hover text while its menu is open: the tooltip would lie over the menu's first item.
      title={menuOpened ? undefined : label}
      data-menu-opened={menuOpened ? 'true' : undefined}
      onPointerDown={stop}
      onMouseDown={stop}
      onDoubleClick={stop}
      {...rest}
      onClick={(event: MouseEvent<HTMLButtonElement>) => {
        event.stopPropagation();
        onClick?.(event);
      }}
    >
      <Icon name="more-vertical" size={12} />
    </MantineActionIcon>
  );
});

export interface RowMenuProps {
  children: (action: ReactNode, onContextMenu: (event: MouseEvent<HTMLElement>) => void) => ReactNode;
  items: MenuEntry[];
  label: string;
  menuOpened?: boolean;
  onMenuOpenedChange?: (opened: boolean) => void;
  /** Whether closing the menu puts the focus back on its button (on by default); off for rows whose entries move the focus themselves, such as a rename field. */
  returnFocus?: boolean;
}

/**
 * A row with an overflow menu that also opens on right-click. Until its first opening the row
 * holds only the menu's button: the menu itself (popover, positioning, transitions) is mounted
 * when it is first asked for and then stays, so a long tree carries no menu state per row.
 */
export function RowMenu({ children, items, label, menuOpened, onMenuOpenedChange, returnFocus = true }: RowMenuProps) {
  const [own, setOwn] = useState(false);
  const opened = menuOpened ?? own;
  const [mounted, setMounted] = useState(opened);
  // Mounted closed first, then opened, so even the first opening runs the menu's transition.
  const [armed, setArmed] = useState(opened);
  useEffect(() => {
    if (opened && !mounted) setMounted(true);
  }, [opened, mounted]);
  useEffect(() => {
    if (mounted && !armed) setArmed(true);
  }, [mounted, armed]);
  const setOpened = (next: boolean) => {
    if (menuOpened === undefined) setOwn(next);
    onMenuOpenedChange?.(next);
  };
  const openFromContextMenu = (event: MouseEvent<HTMLElement>) => {
    event.preventDefault();
    setOpened(true);
  };
  if (!mounted) return <>{children(<RowMenuButton label={label} onClick={() => setOpened(true)} />, openFromContextMenu)}</>;
  const action = (
    <Menu.Target>
      <RowMenuButton label={label} menuOpened={opened} />
    </Menu.Target>
  );
  return (
    <Menu opened={opened && armed} onChange={setOpened} position="bottom-end" radius={14} shadow="md" withinPortal returnFocus={returnFocus}>
      {children(action, openFromContextMenu)}
      <MenuItemsDropdown items={items} />
    </Menu>
  );
}
