// A popover floating over a range of text: an editor range, a DOM range or a rectangle. It
// follows the text on every frame, flips and shifts to stay in the window, closes on Escape and
// outside presses, and closes shortly after its text has been scrolled out of view.
import { Popover } from '@mantine/core';
import type { EditorView } from '@tiptap/pm/view';
import { useEffect, useRef, useState, type ReactNode } from 'react';

import { scrollableAncestor } from '../comments/selection';

export const FLOATING_OFFSET = 8;
export const FLOATING_PADDING = 8;
export const SCROLL_CLOSE_DELAY_MS = 200;
export const SCROLL_CLOSE_MARGIN = 2;

export type FloatingAnchor =
  | { kind: 'pm'; view: EditorView; from: number; to: number }
  | { kind: 'range'; range: Range }
  | { kind: 'rect'; rect: () => DOMRect | null; contextElement?: Element | null };

/** The anchor of an editor range captured as a draft. */
export function editorRangeTarget(draft: { view: EditorView; from: number; to: number }): FloatingAnchor {
  return { kind: 'pm', view: draft.view, from: draft.from, to: draft.to };
}

function anchorRect(anchor: FloatingAnchor): DOMRect | null {
  try {
    switch (anchor.kind) {
      case 'pm': {
        if (anchor.view.isDestroyed) return null;
        const start = anchor.view.coordsAtPos(anchor.from);
        const end = anchor.view.coordsAtPos(anchor.to);
        const left = Math.min(start.left, end.left);
        return new DOMRect(left, start.top, Math.max(1, Math.max(start.right, end.right) - left), Math.max(1, end.bottom - start.top));
      }
      case 'range':
        return anchor.range.getBoundingClientRect();
      case 'rect':
        return anchor.rect();
    }
  } catch {
    return null;
  }
}

function anchorElement(anchor: FloatingAnchor): Element | null {
  switch (anchor.kind) {
    case 'pm':
      return anchor.view.dom;
    case 'range': {
      const node = anchor.range.commonAncestorContainer;
      return node instanceof Element ? node : node.parentElement;
    }
    case 'rect':
      return anchor.contextElement ?? null;
  }
}

const empty = (r: DOMRect | null) => !r || (r.width === 0 && r.height === 0);

export interface FloatingPopoverProps {
  anchor: FloatingAnchor;
  opened: boolean;
  onClose: () => void;
  children: ReactNode;
  ariaLabel?: string;
  width?: number;
  /** Presses inside elements this accepts do not close the popover. */
  keepOpenOn?: (target: Element) => boolean;
  dataAttributes?: Record<`data-${string}`, string>;
}

export function FloatingPopover({ anchor, opened, onClose, children, ariaLabel, width = 320, keepOpenOn, dataAttributes }: FloatingPopoverProps) {
  // The anchor is frozen while the popover is open.
  const frozen = useRef(anchor);
  if (!opened) frozen.current = anchor;
  const lastRect = useRef<DOMRect | null>(null);
  const [rect, setRect] = useState<DOMRect | null>(null);
  const dropdown = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useEffect(() => {
    if (!opened) return;
    let frame = 0;
    const follow = () => {
      const next = anchorRect(frozen.current);
      if (!empty(next)) lastRect.current = next;
      const shown = lastRect.current;
      setRect((r) => (shown && r && r.x === shown.x && r.y === shown.y && r.width === shown.width && r.height === shown.height ? r : shown));
      frame = requestAnimationFrame(follow);
    };
    follow();
    return () => cancelAnimationFrame(frame);
  }, [opened]);

  // Escape and outside presses.
  useEffect(() => {
    if (!opened) return;
    const onPress = (event: Event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target || dropdown.current?.contains(target) || target.closest('.mantine-Popover-dropdown, .mantine-Menu-dropdown')) return;
      if (keepOpenOn?.(target)) return;
      onCloseRef.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      onCloseRef.current();
    };
    document.addEventListener('mousedown', onPress, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [opened, keepOpenOn]);

  // Scrolling the text away closes the popover once the scrolling has stopped.
  useEffect(() => {
    if (!opened) return;
    const container = scrollableAncestor(anchorElement(frozen.current));
    if (!container) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onScroll = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        const box = container.getBoundingClientRect();
        const r = anchorRect(frozen.current) ?? lastRect.current;
        if (r && (r.bottom < box.top - SCROLL_CLOSE_MARGIN || r.top > box.bottom + SCROLL_CLOSE_MARGIN)) onCloseRef.current();
      }, SCROLL_CLOSE_DELAY_MS);
    };
    container.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      container.removeEventListener('scroll', onScroll);
      if (timer) clearTimeout(timer);
    };
  }, [opened]);

  if (!opened || !rect) return null;
  return (
    <Popover
      opened
      position="top"
      offset={FLOATING_OFFSET}
      width={width}
      withinPortal
      closeOnClickOutside={false}
      closeOnEscape={false}
      trapFocus={false}
      middlewares={{ flip: true, shift: { padding: FLOATING_PADDING } }}
      radius={14}
      shadow="md"
      zIndex={400}
    >
      <Popover.Target>
        <div aria-hidden="true" style={{ position: 'fixed', left: rect.x, top: rect.y, width: rect.width, height: rect.height, pointerEvents: 'none' }} />
      </Popover.Target>
      <Popover.Dropdown ref={dropdown} role="dialog" aria-label={ariaLabel} {...dataAttributes}>
        {children}
      </Popover.Dropdown>
    </Popover>
  );
}
