import { Children, isValidElement, type MouseEvent, type ReactNode } from 'react';

import { HeaderButtonGroup, PanelHeaderActionIcon } from './buttons';
import { Icon } from './icons/Icon';
import type { IconName } from './icons/registry';
import classes from './styles/view-chrome.module.css';

export type WindowInset = 'default' | 'collapsed-sidebar';
export type PanelArea = 'left' | 'main' | 'right';

export interface HeaderBarProps {
  leading?: ReactNode;
  children?: ReactNode;
  trailing?: ReactNode;
  windowInset?: WindowInset;
  rightInset?: boolean;
  area?: PanelArea;
  dragRegion?: boolean;
  overlay?: boolean;
  gap?: number;
  nowrap?: boolean;
  className?: string;
}

function isHeaderButtonGroup(node: ReactNode): boolean {
  return isValidElement(node) && node.type === HeaderButtonGroup;
}

/** A header row of a panel or the main area; the window's drag region unless it sits in the right panel. */
export function HeaderBar({
  leading,
  children,
  trailing,
  windowInset,
  rightInset,
  area = 'left',
  dragRegion,
  overlay,
  gap = 8,
  nowrap,
  className,
}: HeaderBarProps) {
  const drag = dragRegion ?? area !== 'right';
  // Room for the window's title-bar buttons goes before the leading content, inside its button
  // group when the leading content is one.
  const inset = windowInset ? <span className={classes.windowInset} data-variant={windowInset} aria-hidden="true" /> : null;
  let lead: ReactNode = leading;
  if (inset) {
    if (isHeaderButtonGroup(leading) && isValidElement<{ children?: ReactNode }>(leading)) {
      lead = (
        <HeaderButtonGroup>
          {inset}
          {Children.toArray(leading.props.children)}
        </HeaderButtonGroup>
      );
    } else {
      lead = (
        <>
          {inset}
          {leading}
        </>
      );
    }
  }
  return (
    <header
      className={[classes.headerBar, className].filter(Boolean).join(' ')}
      data-panel-area={area}
      data-right-inset={rightInset ? 'true' : undefined}
      data-window-inset={windowInset}
      data-drag-region={drag ? 'true' : 'false'}
      data-overlay={overlay || undefined}
      data-nowrap={nowrap || undefined}
      style={{ ['--header-gap' as string]: `${gap}px` }}
    >
      {lead !== undefined && lead !== null && lead !== false && <div className={classes.leading}>{lead}</div>}
      <div className={classes.main}>{children}</div>
      {trailing !== undefined && trailing !== null && trailing !== false && <div className={classes.trailing}>{trailing}</div>}
    </header>
  );
}

export interface SectionCollapse {
  collapsed: boolean;
  onChange: (collapsed: boolean) => void;
  contentId?: string;
}

export interface SectionHeaderProps {
  title: ReactNode;
  icon?: IconName;
  titleFont?: 'ui' | 'body';
  titleAccessory?: ReactNode;
  collapse?: SectionCollapse;
  actions?: ReactNode;
}

/** The header of a floating panel section, with an optional minimise and maximise toggle. */
export function SectionHeader({ title, icon, titleFont = 'ui', titleAccessory, collapse, actions }: SectionHeaderProps) {
  const titleText = typeof title === 'string' ? title : '';
  const hasActions = Boolean(actions) || Boolean(collapse);
  return (
    <div
      className={classes.sectionHeader}
      data-collapsed={collapse?.collapsed || undefined}
      onClick={() => {
        if (collapse?.collapsed) collapse.onChange(false);
      }}
    >
      {icon && <Icon name={icon} size={11} />}
      <span className={classes.sectionTitle} data-font={titleFont}>
        {title}
      </span>
      {titleAccessory && <span onClick={(event: MouseEvent) => event.stopPropagation()}>{titleAccessory}</span>}
      <div className={classes.sectionActions} aria-hidden={hasActions ? undefined : true}>
        {actions}
        {collapse && (
          <PanelHeaderActionIcon
            icon={collapse.collapsed ? 'maximize' : 'minimize'}
            label={`${collapse.collapsed ? 'Maximize' : 'Minimize'} ${titleText}`.trim()}
            aria-controls={collapse.contentId}
            aria-expanded={!collapse.collapsed}
            onClick={(event) => {
              event.stopPropagation();
              collapse.onChange(!collapse.collapsed);
            }}
          />
        )}
      </div>
    </div>
  );
}
