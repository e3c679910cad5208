import { Menu, UnstyledButton } from '@mantine/core';
import { forwardRef, type ComponentPropsWithoutRef, type ReactNode } from 'react';

import { HeaderActionIcon } from './buttons';
import { HeaderBar } from './headers';
import { Icon } from './icons/Icon';
import { MenuItemsDropdown, type MenuEntry } from './menus';
import classes from './styles/view-chrome.module.css';

export interface FindButtonProps {
  findBar?: ReactNode;
  label?: string;
  onOpen?: () => void;
  variant?: 'floating' | 'reader-inline';
}

/** The search button of a header; while a find bar is given, the bar shows in its place or beside it. */
export function FindButton({ findBar, label = 'Find', onOpen, variant = 'floating' }: FindButtonProps) {
  const open = findBar !== undefined && findBar !== null && findBar !== false;
  if (variant === 'reader-inline') {
    return (
      <>
        <HeaderActionIcon icon="search" label={label} size={28} variant="transparent" onClick={onOpen} />
        {open && findBar}
      </>
    );
  }
  if (open) return <div className={classes.findOverlay}>{findBar}</div>;
  return <HeaderActionIcon icon="search" label={label} onClick={onOpen} />;
}

export interface ReaderHeaderChipProps extends Omit<ComponentPropsWithoutRef<'button'>, 'children'> {
  label?: ReactNode;
  parent?: ReactNode;
  ariaLabel?: string;
  attention?: boolean;
  chevron?: boolean;
  focused?: boolean;
  opened?: boolean;
  variant?: 'breadcrumb' | 'surface';
}

export const ReaderHeaderChip = forwardRef<HTMLButtonElement, ReaderHeaderChipProps>(function ReaderHeaderChip(
  { label, parent, ariaLabel, attention, chevron, focused, opened, variant = 'breadcrumb', className, ...rest },
  ref,
) {
  return (
    <UnstyledButton
      ref={ref}
      type="button"
      aria-label={ariaLabel}
      className={[classes.readerChip, className].filter(Boolean).join(' ')}
      data-variant={variant}
      data-focused={focused || undefined}
      data-opened={opened || undefined}
      {...rest}
    >
      {attention && <span className={classes.attentionDot} aria-hidden="true" />}
      {variant === 'breadcrumb' && parent !== undefined && parent !== null && (
        <>
          <span className={classes.readerChipParent}>{parent}</span>
          <span aria-hidden="true">/</span>
        </>
      )}
      <span className={classes.readerChipTitle}>{label}</span>
      {chevron && <Icon name={opened ? 'chevron-up' : 'chevron-down'} size={10} />}
    </UnstyledButton>
  );
});

export const SurfaceActionButton = forwardRef<HTMLButtonElement, ReaderHeaderChipProps>(function SurfaceActionButton(props, ref) {
  return <ReaderHeaderChip ref={ref} variant="surface" {...props} />;
});

export interface TitleMenuProps extends ReaderHeaderChipProps {
  items: MenuEntry[];
  opened?: boolean;
  onOpenedChange?: (opened: boolean) => void;
}

/** A breadcrumb chip opening a glass menu below it. */
export function TitleMenu({ items, opened, onOpenedChange, ...chip }: TitleMenuProps) {
  return (
    <Menu opened={opened} onChange={onOpenedChange} position="bottom-start" offset={6} radius={14} shadow="md" withinPortal>
      <Menu.Target>
        <ReaderHeaderChip chevron opened={opened} {...chip} />
      </Menu.Target>
      <MenuItemsDropdown items={items} variant="glass" width="content" />
    </Menu>
  );
}

export interface ReaderHeaderProps {
  breadcrumb?: ReactNode;
  closeAction?: ReactNode;
  findBar?: ReactNode;
  findLabel?: string;
  leftPanelOpened?: boolean;
  onFind?: () => void;
  onToggleLeftPanel?: () => void;
  onToggleRightPanel?: () => void;
  rightPanelOpened?: boolean;
  rightRailLabel?: string;
  surfaceAction?: ReactNode;
}

/** The overlay header of a reader in the main area. */
export function ReaderHeader({
  breadcrumb,
  closeAction,
  findBar,
  findLabel,
  leftPanelOpened = true,
  onFind,
  onToggleLeftPanel,
  onToggleRightPanel,
  rightPanelOpened,
  rightRailLabel = 'Show chat rail',
  surfaceAction,
}: ReaderHeaderProps) {
  const showSidebarButton = !leftPanelOpened && Boolean(onToggleLeftPanel);
  return (
    <HeaderBar
      area="main"
      overlay
      windowInset={showSidebarButton ? 'collapsed-sidebar' : undefined}
      rightInset={!rightPanelOpened}
      leading={showSidebarButton ? <HeaderActionIcon icon="sidebar" label="Show sidebar" onClick={onToggleLeftPanel} /> : undefined}
      trailing={
        !rightPanelOpened && onToggleRightPanel ? (
          <HeaderActionIcon icon="sidebar" label={rightRailLabel} flipX onClick={onToggleRightPanel} />
        ) : undefined
      }
    >
      {breadcrumb}
      {(onFind || findBar) && <FindButton variant="reader-inline" findBar={findBar} label={findLabel} onOpen={onFind} />}
      <span className={classes.spacer} />
      {surfaceAction}
      {closeAction}
    </HeaderBar>
  );
}

export interface DocumentHeaderProps {
  leftPanelOpened: boolean;
  rightPanelOpened: boolean;
  hasDocument: boolean;
  findBar?: ReactNode;
  infoAction?: ReactNode;
  commentsAction?: ReactNode;
  onToggleLeftPanel?: () => void;
  onToggleRightPanel?: () => void;
  onFind?: () => void;
}

export function DocumentHeader({
  leftPanelOpened,
  rightPanelOpened,
  hasDocument,
  findBar,
  infoAction,
  commentsAction,
  onToggleLeftPanel,
  onToggleRightPanel,
  onFind,
}: DocumentHeaderProps) {
  if (hasDocument && infoAction) {
    return (
      <ReaderHeader
        breadcrumb={infoAction}
        findBar={findBar}
        findLabel="Search"
        leftPanelOpened={leftPanelOpened}
        onFind={onFind}
        onToggleLeftPanel={onToggleLeftPanel}
        onToggleRightPanel={onToggleRightPanel}
        rightPanelOpened={rightPanelOpened}
        surfaceAction={commentsAction}
      />
    );
  }
  return (
    <HeaderBar
      area="main"
      overlay
      windowInset={!leftPanelOpened ? 'collapsed-sidebar' : undefined}
      leading={
        !leftPanelOpened && onToggleLeftPanel ? (
          <HeaderActionIcon icon="sidebar" label="Show sidebar" onClick={onToggleLeftPanel} />
        ) : undefined
      }
    />
  );
}
