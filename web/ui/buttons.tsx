import {
  ActionIcon as MantineActionIcon,
  Collapse,
  HoverCard,
  Tooltip,
  UnstyledButton,
  type ActionIconProps as MantineActionIconProps,
  type HoverCardProps,
} from '@mantine/core';
import { forwardRef, useEffect, useRef, useState, type ComponentPropsWithoutRef, type ReactElement, type ReactNode } from 'react';

import { Icon } from './icons/Icon';
import type { IconName, IconWeight } from './icons/registry';
import classes from './styles/buttons.module.css';
import mutedClasses from './styles/muted-control.module.css';

export const HOVER_LABEL_OPEN_DELAY_MS = 350;
export const HOVER_LABEL_CLOSE_DELAY_MS = 80;
export const COPIED_FEEDBACK_MS = 1200;

export interface HoverLabelProps {
  label?: ReactNode;
  capitalize?: boolean;
  hoverCardProps?: Partial<HoverCardProps>;
  children: ReactElement;
}

/** Shows a label below the control after a short hover; without a label the control is returned bare. */
export function HoverLabel({ label, capitalize, hoverCardProps, children }: HoverLabelProps) {
  if (label === undefined || label === null || label === false || label === '') return children;
  return (
    <HoverCard
      shadow="md"
      openDelay={HOVER_LABEL_OPEN_DELAY_MS}
      closeDelay={HOVER_LABEL_CLOSE_DELAY_MS}
      position="bottom"
      offset={6}
      withinPortal
      {...hoverCardProps}
    >
      <HoverCard.Target>{children}</HoverCard.Target>
      <HoverCard.Dropdown p={0} className={classes.hoverLabel} data-capitalize={capitalize || undefined}>
        {label}
      </HoverCard.Dropdown>
    </HoverCard>
  );
}

export interface ActionIconProps
  extends Omit<MantineActionIconProps, 'children'>,
    Omit<ComponentPropsWithoutRef<'button'>, keyof MantineActionIconProps | 'children'> {
  icon: IconName;
  iconSize?: number;
  iconWeight?: IconWeight;
  iconStrokeWidth?: number;
  /** Accessible name and hover label. */
  label?: string;
  hoverCardProps?: Partial<HoverCardProps>;
  flipX?: boolean;
}

/** An icon button; its label is both its accessible name and its hover label. */
export const ActionIcon = forwardRef<HTMLButtonElement, ActionIconProps>(function ActionIcon(
  { icon, iconSize = 13, iconWeight, iconStrokeWidth, label, hoverCardProps, flipX, radius = 12, className, ...rest },
  ref,
) {
  const button = (
    <MantineActionIcon
      ref={ref}
      aria-label={label}
      radius={radius}
      className={[classes.actionIcon, className].filter(Boolean).join(' ')}
      {...rest}
    >
      <Icon name={icon} size={iconSize} weight={iconWeight} strokeWidth={iconStrokeWidth} flipX={flipX} />
    </MantineActionIcon>
  );
  return (
    <HoverLabel label={label} capitalize hoverCardProps={hoverCardProps}>
      {button}
    </HoverLabel>
  );
});

export const HeaderActionIcon = forwardRef<HTMLButtonElement, ActionIconProps>(function HeaderActionIcon(
  { size = 35, variant = 'glass', ...rest },
  ref,
) {
  return <ActionIcon ref={ref} size={size} variant={variant} {...rest} />;
});

export const PanelHeaderActionIcon = forwardRef<HTMLButtonElement, ActionIconProps>(function PanelHeaderActionIcon(
  { size = 22, iconSize = 12, radius = 8, variant = 'transparent', className, ...rest },
  ref,
) {
  return (
    <ActionIcon
      ref={ref}
      size={size}
      iconSize={iconSize}
      radius={radius}
      variant={variant}
      className={[mutedClasses.root, className].filter(Boolean).join(' ')}
      {...rest}
    />
  );
});

export interface CopyIconButtonProps extends Omit<ActionIconProps, 'icon' | 'onClick' | 'onCopy'> {
  value: string;
  onCopy?: (value: string) => void;
  /** How the value reaches the clipboard; the browser clipboard by default. */
  writeText?: (value: string) => Promise<unknown> | unknown;
}

function browserWriteText(value: string): Promise<void> {
  return navigator.clipboard ? navigator.clipboard.writeText(value) : Promise.reject(new Error('no clipboard'));
}

/** Copies its value; for a moment afterwards it shows a check and the label "Copied". */
export function CopyIconButton({ value, label = 'Copy', onCopy, writeText = browserWriteText, ...rest }: CopyIconButtonProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await writeText(value);
    } catch {
      return;
    }
    onCopy?.(value);
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_FEEDBACK_MS);
  };
  return (
    <ActionIcon
      icon={copied ? 'check' : 'copy'}
      label={copied ? 'Copied' : label}
      onClick={(event) => {
        event.stopPropagation();
        void copy();
      }}
      {...rest}
    />
  );
}

export function HeaderButtonGroup({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div className={[classes.headerGroup, className].filter(Boolean).join(' ')} data-header-button-group>
      {children}
    </div>
  );
}

export const HeaderButtonGroupItem = forwardRef<HTMLButtonElement, ActionIconProps>(function HeaderButtonGroupItem(
  { variant = 'transparent', size = 31, className, ...rest },
  ref,
) {
  return (
    <ActionIcon
      ref={ref}
      variant={variant}
      size={size}
      className={[classes.headerGroupItem, className].filter(Boolean).join(' ')}
      {...rest}
    />
  );
});

export function CompactButton({ label, onClick, disabled }: { label: ReactNode; onClick?: () => void; disabled?: boolean }) {
  return (
    <UnstyledButton className={classes.compact} onClick={onClick} disabled={disabled} type="button">
      {label}
    </UnstyledButton>
  );
}

export function DimmedNote({ children }: { children: ReactNode }) {
  return <div className={classes.dimmedNote}>{children}</div>;
}

export interface ExpandableSectionProps {
  expanded?: boolean;
  onExpandedChange?: (expanded: boolean) => void;
  collapseLabel?: string;
  expandLabel?: string;
  collapsedTitle?: ReactNode;
  children: ReactNode;
}

/** A section folded behind a toggle; controlled when `expanded` is given. */
export function ExpandableSection({
  expanded,
  onExpandedChange,
  collapseLabel = 'Show less',
  expandLabel = 'Show more',
  collapsedTitle,
  children,
}: ExpandableSectionProps) {
  const [own, setOwn] = useState(false);
  const open = expanded ?? own;
  const toggle = () => {
    if (expanded === undefined) setOwn(!open);
    onExpandedChange?.(!open);
  };
  return (
    <div data-expanded={open || undefined}>
      {!open && collapsedTitle}
      <Collapse in={open}>{children}</Collapse>
      <UnstyledButton className={classes.expandToggle} aria-expanded={open} onClick={toggle} type="button">
        <Icon name={open ? 'chevron-up' : 'chevron-down'} size={10} />
        {open ? collapseLabel : expandLabel}
      </UnstyledButton>
    </div>
  );
}

export const RESIZE_TOOLTIP_OPEN_DELAY_MS = 400;

/** The two-line hint around a resize handle. */
export function ResizeHandleTooltip({ children }: { children: ReactElement }) {
  return (
    <Tooltip
      label={
        <>
          Drag to
          <br />
          resize
        </>
      }
      position="left"
      offset={10}
      openDelay={RESIZE_TOOLTIP_OPEN_DELAY_MS}
      radius="md"
      withinPortal
    >
      {children}
    </Tooltip>
  );
}
