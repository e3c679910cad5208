import { Collapse, Menu, NavLink, UnstyledButton } from '@mantine/core';
import { useId, useState, type CSSProperties, type HTMLAttributes, type ReactNode } from 'react';

import { PanelHeaderActionIcon } from '../buttons';
import { SectionHeader } from '../headers';
import { Icon } from '../icons/Icon';
import { type IconName } from '../icons/registry';
import { MenuItemsDropdown, type MenuEntry } from '../menus';
import classes from './panels.module.css';

export const panelClasses = classes;

const given = (node: ReactNode) => node !== undefined && node !== null && node !== false;

export function EmptyNote({ children, maxWidth }: { children: ReactNode; maxWidth?: number | string }) {
  return (
    <div className={classes.emptyNote} style={{ maxWidth }}>
      {children}
    </div>
  );
}

export interface GlassPanelProps {
  variant?: 'glass' | 'floating';
  header?: ReactNode;
  footer?: ReactNode;
  scrollFade?: string;
  contentProps?: HTMLAttributes<HTMLDivElement>;
  children?: ReactNode;
  className?: string;
  style?: CSSProperties;
  panelProps?: HTMLAttributes<HTMLDivElement> & Record<`data-${string}`, string | undefined>;
}

export function GlassPanel({ variant = 'glass', header, footer, scrollFade, contentProps, children, className, style, panelProps }: GlassPanelProps) {
  const names = [classes.panel, variant === 'floating' ? classes.floating : undefined, className].filter(Boolean).join(' ');
  return (
    <div {...panelProps} className={names} data-variant={variant} style={style}>
      {header}
      <div {...contentProps} className={[classes.body, contentProps?.className].filter(Boolean).join(' ')} data-scroll-fade={scrollFade}>
        {children}
      </div>
      {footer}
    </div>
  );
}

export interface FloatingPanelCollapse {
  collapsed: boolean;
  onCollapsedChange: (collapsed: boolean) => void;
  contentId?: string;
  expandedFlex?: string | number;
  expandedMinHeight?: string | number;
}

export interface FloatingPanelProps {
  title: ReactNode;
  icon?: IconName;
  titleAccessory?: ReactNode;
  collapsible?: FloatingPanelCollapse;
  actions?: ReactNode;
  contentProps?: HTMLAttributes<HTMLDivElement>;
  children?: ReactNode;
  empty?: ReactNode;
  visible?: boolean;
  style?: CSSProperties;
}

export function FloatingPanel({ title, icon, titleAccessory, collapsible, actions, contentProps, children, empty, visible = true, style }: FloatingPanelProps) {
  const fallbackId = useId();
  const contentId = collapsible?.contentId ?? fallbackId;
  const collapsed = collapsible?.collapsed ?? false;
  const panelStyle: Record<string, string | number | undefined> = { ...(style as Record<string, string | number | undefined>) };
  if (collapsible) {
    if (collapsible.expandedFlex !== undefined) panelStyle['--floating-panel-expanded-flex'] = String(collapsible.expandedFlex);
    const mih = collapsible.expandedMinHeight;
    if (mih !== undefined) panelStyle['--floating-panel-expanded-mih'] = typeof mih === 'number' ? `${mih}px` : mih;
  }
  if (!visible) panelStyle.display = 'none';
  const body = collapsed ? null : given(empty) ? <EmptyNote>{empty}</EmptyNote> : children;
  return (
    <GlassPanel
      variant="floating"
      style={panelStyle as CSSProperties}
      panelProps={{
        'data-collapsible': collapsible ? '' : undefined,
        'data-collapsed': collapsible && collapsed ? '' : undefined,
      }}
      header={
        <SectionHeader
          title={title}
          icon={icon}
          titleAccessory={titleAccessory}
          actions={actions}
          collapse={collapsible ? { collapsed, onChange: collapsible.onCollapsedChange, contentId } : undefined}
        />
      }
      contentProps={{
        ...contentProps,
        id: contentId,
        hidden: collapsed || undefined,
        style: { padding: '6px 10px 10px', ...contentProps?.style },
      }}
    >
      {body}
    </GlassPanel>
  );
}

export interface PanelSectionAction {
  icon: IconName;
  label: string;
  ariaLabel?: string;
  disabled?: boolean;
  onClick?: () => void;
  menuItems?: MenuEntry[];
}

export interface PanelSectionProps {
  title: string;
  action?: PanelSectionAction;
  headerRight?: ReactNode;
  contentProps?: HTMLAttributes<HTMLDivElement>;
  children?: ReactNode;
  gap?: number;
  collapsible?: boolean;
  collapsed?: boolean;
  onCollapsedChange?: (collapsed: boolean) => void;
  empty?: ReactNode;
}

/** A titled section of a sidebar panel; its collapse state is the caller's when `collapsed` is given. */
export function PanelSection({
  title,
  action,
  headerRight,
  contentProps,
  children,
  gap = 4,
  collapsible = false,
  collapsed,
  onCollapsedChange,
  empty,
}: PanelSectionProps) {
  const contentId = useId();
  const [own, setOwn] = useState(false);
  const isCollapsed = collapsible && (collapsed ?? own);
  const toggle = () => {
    if (!collapsible) return;
    if (collapsed === undefined) setOwn(!isCollapsed);
    onCollapsedChange?.(!isCollapsed);
  };

  const actionButton = action && (
    <PanelHeaderActionIcon
      icon={action.icon}
      label={action.ariaLabel ?? action.label}
      disabled={action.disabled}
      size={22}
      iconSize={12}
      radius={8}
      variant="transparent"
      onClick={action.menuItems ? undefined : action.onClick}
    />
  );

  const content = (
    <div {...contentProps} id={contentId} style={{ display: 'flex', flexDirection: 'column', gap, ...contentProps?.style }}>
      {given(empty) ? <EmptyNote>{empty}</EmptyNote> : children}
    </div>
  );

  return (
    <section style={{ display: 'flex', flexDirection: 'column', marginTop: 8 }}>
      <div className={classes.sectionHeader} data-collapsible={collapsible || undefined} onClick={toggle}>
        <span className={classes.sectionTitle} data-sidebar-font-size="custom">
          {title}
        </span>
        {collapsible && (
          <UnstyledButton
            className={classes.chevron}
            data-collapsed={isCollapsed || undefined}
            aria-expanded={!isCollapsed}
            aria-controls={contentId}
            aria-label={`${isCollapsed ? 'Expand' : 'Collapse'} ${title} section`}
            onClick={(event) => {
              event.stopPropagation();
              toggle();
            }}
          >
            <Icon name="chevron-down" size={14} />
          </UnstyledButton>
        )}
        {(given(headerRight) || action) && (
          <div style={{ display: 'flex', alignItems: 'center', gap: 2 }} onClick={(event) => event.stopPropagation()}>
            {headerRight}
            {action?.menuItems ? (
              <Menu position="bottom-end" radius={14} shadow="md" withinPortal>
                <Menu.Target>{actionButton}</Menu.Target>
                <MenuItemsDropdown items={action.menuItems} />
              </Menu>
            ) : (
              actionButton
            )}
          </div>
        )}
      </div>
      {collapsible ? (
        <Collapse in={!isCollapsed} keepMounted>
          {content}
        </Collapse>
      ) : (
        content
      )}
    </section>
  );
}

export interface PanelNavButtonProps {
  label: ReactNode;
  active?: boolean;
  menuOpened?: boolean;
  icon?: IconName;
  leftSection?: ReactNode;
  count?: number;
  rightSection?: ReactNode;
  flex?: CSSProperties['flex'];
  onClick?: () => void;
}

export function PanelNavButton({ label, active = false, menuOpened = false, icon, leftSection, count, rightSection, flex, onClick }: PanelNavButtonProps) {
  const right =
    rightSection ??
    (count !== undefined ? (
      <span className={classes.navCount} data-sidebar-font-size="custom">
        {count}
      </span>
    ) : undefined);
  return (
    <NavLink
      component="button"
      type="button"
      label={label}
      active={active}
      data-menu-opened={menuOpened ? 'true' : undefined}
      data-panel-navigation="library"
      leftSection={leftSection ?? (icon ? <Icon name={icon} size={13} /> : undefined)}
      rightSection={right}
      style={{ flex }}
      onClick={onClick}
    />
  );
}
