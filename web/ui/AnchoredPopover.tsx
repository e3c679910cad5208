import { Popover, type PopoverProps } from '@mantine/core';
import { cloneElement, useEffect, useId, useRef, useState, type MouseEvent, type ReactElement, type ReactNode } from 'react';

import { HeaderActionIcon } from './buttons';
import type { IconName } from './icons/registry';
import classes from './styles/popover.module.css';

// Dropdowns of other overlays: presses inside them belong to those overlays, not outside the tray.
const OVERLAY_DROPDOWNS = '.mantine-Popover-dropdown, .mantine-Menu-dropdown, .mantine-HoverCard-dropdown';
const OTHER_OVERLAYS = `${OVERLAY_DROPDOWNS}, .mantine-Modal-content, .mantine-Spotlight-content`;

export interface AnchoredPopoverProps {
  trigger: ReactElement<{ onClick?: (event: MouseEvent<HTMLElement>) => void }>;
  children: ReactNode;
  ariaLabel?: string;
  opened?: boolean;
  onOpenedChange?: (opened: boolean) => void;
  /** A persistent tray stays open on outside presses and Escape. */
  persistent?: boolean;
  position?: PopoverProps['position'];
  offset?: number;
  width?: PopoverProps['width'];
  maxHeight?: string | number;
  withinPortal?: boolean;
  /** A change of this value closes the tray. */
  resetKey?: unknown;
  disabled?: boolean;
  contentClassName?: string;
  contentSuppressed?: boolean;
  keepMounted?: boolean;
  zIndex?: number;
}

/** An interactive tray anchored to its trigger, closing on outside presses and Escape. */
export function AnchoredPopover({
  trigger,
  children,
  ariaLabel,
  opened,
  onOpenedChange,
  persistent = false,
  position = 'bottom-end',
  offset = 6,
  width,
  maxHeight = 'min(60vh, 460px)',
  withinPortal = true,
  resetKey,
  disabled,
  contentClassName,
  contentSuppressed,
  keepMounted,
  zIndex,
}: AnchoredPopoverProps) {
  const trayId = useId();
  const [own, setOwn] = useState(false);
  const isOpen = opened ?? own;
  const setOpen = (next: boolean) => {
    if (opened === undefined) setOwn(next);
    onOpenedChange?.(next);
  };
  const setOpenRef = useRef(setOpen);
  setOpenRef.current = setOpen;
  const contentRef = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);

  const firstReset = useRef(true);
  useEffect(() => {
    if (firstReset.current) {
      firstReset.current = false;
      return;
    }
    setOpenRef.current(false);
  }, [resetKey]);

  useEffect(() => {
    if (!isOpen || persistent) return;
    const triggerSelector = `[data-interactive-tray-trigger="${CSS.escape(trayId)}"]`;
    const onPress = (event: Event) => {
      if (dragging.current) return;
      const target = event.target instanceof Element ? event.target : null;
      if (target?.closest(triggerSelector) || target?.closest(OVERLAY_DROPDOWNS)) return;
      setOpenRef.current(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || dragging.current) return;
      const target = event.target instanceof Element ? event.target : null;
      const overlay = target?.closest(OTHER_OVERLAYS);
      if (overlay && !(contentRef.current && overlay.contains(contentRef.current))) return;
      event.stopPropagation();
      setOpenRef.current(false);
    };
    const onDragStart = (event: DragEvent) => {
      if (event.target instanceof Node && contentRef.current?.contains(event.target)) dragging.current = true;
    };
    const onDragEnd = () => {
      dragging.current = false;
    };
    document.addEventListener('mousedown', onPress, true);
    document.addEventListener('touchstart', onPress, true);
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('dragstart', onDragStart, true);
    document.addEventListener('dragend', onDragEnd, true);
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      document.removeEventListener('touchstart', onPress, true);
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('dragstart', onDragStart, true);
      document.removeEventListener('dragend', onDragEnd, true);
    };
  }, [isOpen, persistent, trayId]);

  if (disabled) return trigger;

  const anchor = cloneElement(trigger, {
    'data-tray-open': isOpen ? 'true' : undefined,
    'data-interactive-tray-trigger': trayId,
    onClick: (event: MouseEvent<HTMLElement>) => {
      trigger.props.onClick?.(event);
      if (!event.defaultPrevented) setOpen(!isOpen);
    },
  } as Record<string, unknown>);

  return (
    <Popover
      opened={isOpen}
      onChange={setOpen}
      position={position}
      offset={offset}
      width={width}
      withinPortal={withinPortal}
      closeOnClickOutside={false}
      closeOnEscape={false}
      trapFocus={false}
      returnFocus
      radius={14}
      shadow="md"
      keepMounted={keepMounted}
      zIndex={zIndex}
    >
      <Popover.Target>{anchor}</Popover.Target>
      <Popover.Dropdown
        ref={contentRef}
        role={ariaLabel ? 'dialog' : undefined}
        aria-label={ariaLabel}
        className={[classes.actionSurface, contentClassName].filter(Boolean).join(' ')}
        data-suppressed={contentSuppressed || undefined}
        style={{ maxHeight, overflowY: 'auto' }}
      >
        {children}
      </Popover.Dropdown>
    </Popover>
  );
}

export interface ActionPopoverProps extends Omit<AnchoredPopoverProps, 'trigger'> {
  icon?: IconName;
  label?: string;
  trigger?: AnchoredPopoverProps['trigger'];
}

/** A tray opened from a header icon button. */
export function ActionPopover({ icon = 'more-vertical', label, ariaLabel, trigger, width = 220, position = 'bottom-end', ...rest }: ActionPopoverProps) {
  return (
    <AnchoredPopover
      trigger={trigger ?? <HeaderActionIcon icon={icon} label={label} />}
      ariaLabel={ariaLabel ?? label}
      width={width}
      position={position}
      {...rest}
    />
  );
}
