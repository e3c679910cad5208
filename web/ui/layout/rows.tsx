import { Button, UnstyledButton, type ButtonProps } from '@mantine/core';
import { forwardRef, type ComponentPropsWithoutRef, type CSSProperties, type ReactNode } from 'react';

import { viewChromeClasses } from '../classMaps';

const given = (node: ReactNode) => node !== undefined && node !== null && node !== false;

export interface SlotRowProps {
  leading?: ReactNode;
  children?: ReactNode;
  trailing?: ReactNode;
  mainGrow?: boolean;
  trailingPushed?: boolean;
  gap?: number;
  wrap?: CSSProperties['flexWrap'];
  align?: CSSProperties['alignItems'];
  className?: string;
}

/** A row of up to three parts: a fixed leading part, a main part that takes the room, a fixed trailing part. */
export function SlotRow({ leading, children, trailing, mainGrow = true, trailingPushed = false, gap = 8, wrap = 'nowrap', align = 'center', className }: SlotRowProps) {
  return (
    <div className={className} style={{ display: 'flex', gap, flexWrap: wrap, alignItems: align, minWidth: 0 }}>
      {given(leading) && <div style={{ flexShrink: 0 }}>{leading}</div>}
      {given(children) && <div style={{ flex: mainGrow ? '1 1 auto' : '0 1 auto', minWidth: 0 }}>{children}</div>}
      {given(trailing) && <div style={{ flexShrink: 0, marginLeft: trailingPushed ? 'auto' : undefined }}>{trailing}</div>}
    </div>
  );
}

export interface SidebarRowProps extends Omit<ComponentPropsWithoutRef<'button'>, 'children'> {
  kind?: string;
  selected?: boolean;
  dropTarget?: boolean;
  icon?: ReactNode;
  label: ReactNode;
  action?: ReactNode;
}

export const SidebarRow = forwardRef<HTMLButtonElement, SidebarRowProps>(function SidebarRow(
  { kind, selected, dropTarget, icon, label, action, className, ...rest },
  ref,
) {
  const names = [
    viewChromeClasses.entityRow,
    selected ? viewChromeClasses.entityRowSelected : undefined,
    dropTarget ? viewChromeClasses.entityRowDropTarget : undefined,
    className,
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <UnstyledButton
      ref={ref}
      className={names}
      data-kind={kind}
      data-selected={selected ? 'true' : undefined}
      data-drop-target={dropTarget ? 'true' : undefined}
      {...rest}
    >
      {given(icon) && <span className={viewChromeClasses.entityRowIcon}>{icon}</span>}
      <span className={viewChromeClasses.entityRowText}>{label}</span>
      {given(action) && (
        <span style={{ flexShrink: 0 }} data-entity-row-action>
          {action}
        </span>
      )}
    </UnstyledButton>
  );
});

export function ToolbarSurface({ ariaLabel, children, className }: { ariaLabel: string; children: ReactNode; className?: string }) {
  return (
    <div
      role="group"
      aria-label={ariaLabel}
      className={[viewChromeClasses.toolbarSurface, className].filter(Boolean).join(' ')}
      style={{ flexWrap: 'nowrap' }}
    >
      {children}
    </div>
  );
}

export const ToolbarButton = forwardRef<HTMLButtonElement, ButtonProps & Omit<ComponentPropsWithoutRef<'button'>, keyof ButtonProps>>(
  function ToolbarButton({ className, ...rest }, ref) {
    return (
      <Button
        ref={ref}
        variant="transparent"
        size="compact-xs"
        className={[viewChromeClasses.toolbarButton, className].filter(Boolean).join(' ')}
        {...rest}
      />
    );
  },
);
