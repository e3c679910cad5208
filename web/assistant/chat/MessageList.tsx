// The message list: a thread's rows in a scroller that sticks to the newest message while the
// writer has not scrolled away. Only the rows near the viewport are mounted; the others are
// stood in for by spacers sized from measured (or estimated) heights, so a long thread opens
// fast, and the streaming row alone follows the stream.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useReducer,
  useRef,
  useState,
  type HTMLAttributes,
  type ReactNode,
  type RefObject,
} from 'react';
import { useStickToBottom } from 'use-stick-to-bottom';

import { Icon } from '../../ui';
import classes from './chat.module.css';
import { MessageRow, prefersReducedMotion, type ListMessage } from './Rows';

export const SCROLL_BUTTON_EXIT_MS = 140;
const OVERSCAN_PX = 800;

export interface MessageListProps {
  messages: readonly ListMessage[];
  suggestions?: readonly string[];
  compact?: boolean;
  scrollFade?: boolean;
  fillContent?: boolean;
  headline?: string;
  emptyState?: ReactNode;
  onSuggestionClick?: (text: string) => void;
  onRetryError?: (messageId: string) => void;
  onContinueError?: (messageId: string) => void;
  renderMessageExtra?: (message: ListMessage) => ReactNode;
  renderMessageActions?: (message: ListMessage) => ReactNode;
  scrollToLatestSurface?: 'default' | 'panel';
  containerProps?: HTMLAttributes<HTMLDivElement>;
}

/**
 * A row's height before it is measured, from its kind and text length. It stays the same for a
 * row until the row is measured, so the spacers do not shift when other rows are.
 */
export function estimateRowHeight(message: ListMessage): number {
  const length = 'text' in message && typeof message.text === 'string' ? message.text.length : 0;
  switch (message.kind) {
    case 'user':
      return 40 + Math.ceil(length / 45) * 20;
    case 'assistant':
      return 36 + Math.ceil(length / 60) * 21 + (message.citations?.length ? 48 : 0);
    case 'streaming':
      return 52;
    default:
      return 44;
  }
}

/** Which rows to mount: indexes [start, end) around the viewport, from heights and estimates. */
export function visibleRange(
  heights: readonly number[],
  viewport: { top: number; height: number; pinnedToBottom: boolean },
  overscan = OVERSCAN_PX,
): { start: number; end: number; before: number; after: number } {
  const total = heights.reduce((sum, h) => sum + h, 0);
  const top = viewport.pinnedToBottom ? Math.max(0, total - viewport.height) : viewport.top;
  const from = top - overscan;
  const to = top + viewport.height + overscan;
  let offset = 0;
  let start = heights.length;
  let end = heights.length;
  let before = 0;
  for (let i = 0; i < heights.length; i += 1) {
    const h = heights[i]!;
    if (start === heights.length && offset + h > from) {
      start = i;
      before = offset;
    }
    if (offset >= to) {
      end = i;
      break;
    }
    offset += h;
  }
  if (start > end) start = end;
  const mounted = heights.slice(start, end).reduce((sum, h) => sum + h, 0);
  return { start, end, before, after: Math.max(0, total - before - mounted) };
}

function EmptyList({ headline, suggestions, onSuggestionClick }: Pick<MessageListProps, 'headline' | 'suggestions' | 'onSuggestionClick'>) {
  return (
    <div className={classes.emptyList}>
      <div className={classes.emptyHeadline}>{headline}</div>
      {suggestions && suggestions.length > 0 && (
        <div className={classes.suggestions}>
          {suggestions.map((s) => (
            <button key={s} type="button" className={classes.suggestionChip} onClick={() => onSuggestionClick?.(s)}>
              <Icon name="sparkle" size={11} />
              <span>{s}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function ScrollToLatest({ visible, surface, onClick }: { visible: boolean; surface: 'default' | 'panel'; onClick: () => void }) {
  const [phase, setPhase] = useState<'shown' | 'exiting' | 'gone'>(visible ? 'shown' : 'gone');
  useEffect(() => {
    if (visible) {
      setPhase('shown');
      return;
    }
    if (prefersReducedMotion()) {
      setPhase('gone');
      return;
    }
    setPhase((p) => (p === 'gone' ? 'gone' : 'exiting'));
    const timer = setTimeout(() => setPhase('gone'), SCROLL_BUTTON_EXIT_MS);
    return () => clearTimeout(timer);
  }, [visible]);
  if (phase === 'gone') return null;
  return (
    <button type="button" aria-label="Scroll to latest" className={classes.scrollToLatest} data-surface={surface} data-state={phase} onClick={onClick}>
      <Icon name="chevron-down" size={13} />
    </button>
  );
}

interface VirtualRowsProps {
  messages: readonly ListMessage[];
  scrollRef: RefObject<HTMLElement | null>;
  pinned: boolean;
  onRetryError?: (messageId: string) => void;
  onContinueError?: (messageId: string) => void;
  renderMessageExtra?: (message: ListMessage) => ReactNode;
  renderMessageActions?: (message: ListMessage) => ReactNode;
}

const VirtualRows = memo(function VirtualRows({ messages, scrollRef, pinned, onRetryError, onContinueError, renderMessageExtra, renderMessageActions }: VirtualRowsProps) {
  const measured = useRef(new Map<string, number>());
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const rangeKey = useRef('');
  const pinnedRef = useRef(pinned);
  pinnedRef.current = pinned;
  const messagesRef = useRef(messages);
  messagesRef.current = messages;

  const heightsOf = (list: readonly ListMessage[]): number[] => list.map((m) => measured.current.get(m.id) ?? estimateRowHeight(m));
  const viewport = () => {
    const el = scrollRef.current;
    return { top: el?.scrollTop ?? 0, height: el?.clientHeight || 800, pinnedToBottom: pinnedRef.current };
  };

  const range = visibleRange(heightsOf(messages), viewport());
  rangeKey.current = `${range.start}:${range.end}`;

  // Re-range when the writer scrolls (once per frame).
  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    let frame = 0;
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const next = visibleRange(heightsOf(messagesRef.current), viewport());
        if (`${next.start}:${next.end}` !== rangeKey.current) rerender();
      });
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      el.removeEventListener('scroll', onScroll);
      if (frame) cancelAnimationFrame(frame);
    };
    // The scroller element is stable for the list's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scrollRef]);

  // Measure mounted rows; a row above the viewport that changes height moves the view by the
  // same amount, so what the writer reads stays in place.
  const observer = useRef<ResizeObserver | null>(null);
  useLayoutEffect(() => {
    if (typeof ResizeObserver === 'undefined') return;
    observer.current = new ResizeObserver((entries) => {
      const el = scrollRef.current;
      let shift = 0;
      let changed = false;
      for (const entry of entries) {
        const node = entry.target as HTMLElement;
        const id = node.dataset.rowId;
        // An unmounted row reports no size: it keeps the height it had.
        if (!node.isConnected) {
          observer.current?.unobserve(node);
          continue;
        }
        if (!id) continue;
        const height = node.offsetHeight;
        const message = messagesRef.current.find((m) => m.id === id);
        const before = measured.current.get(id) ?? (message ? estimateRowHeight(message) : height);
        if (before === height && measured.current.has(id)) continue;
        measured.current.set(id, height);
        changed = true;
        if (el && !pinnedRef.current && node.offsetTop + before <= el.scrollTop) shift += height - before;
      }
      if (el && shift !== 0) el.scrollTop += shift;
      if (changed) {
        const next = visibleRange(heightsOf(messagesRef.current), viewport());
        if (`${next.start}:${next.end}` !== rangeKey.current) rerender();
      }
    });
    return () => observer.current?.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scrollRef]);

  const observe = useCallback((node: HTMLDivElement | null) => {
    if (node) observer.current?.observe(node);
  }, []);

  return (
    <>
      <div style={{ height: range.before }} aria-hidden="true" />
      {messages.slice(range.start, range.end).map((message) => (
        <div key={message.id} ref={observe} data-row-id={message.id} className={classes.rowSlot}>
          <MessageRow message={message} onRetryError={onRetryError} onContinueError={onContinueError} />
          {renderMessageExtra?.(message)}
          {renderMessageActions && <div className={classes.rowActions}>{renderMessageActions(message)}</div>}
        </div>
      ))}
      <div style={{ height: range.after }} aria-hidden="true" />
    </>
  );
});

export function MessageList({
  messages,
  suggestions,
  compact,
  scrollFade,
  fillContent,
  headline = 'Ask of this document',
  emptyState,
  onSuggestionClick,
  onRetryError,
  onContinueError,
  renderMessageExtra,
  renderMessageActions,
  scrollToLatestSurface = 'default',
  containerProps,
}: MessageListProps) {
  const reduced = prefersReducedMotion();
  const stick = useStickToBottom({ initial: 'instant', resize: reduced ? 'instant' : 'smooth' });
  const empty = messages.length === 0;
  return (
    <div
      {...containerProps}
      className={[classes.listRoot, containerProps?.className].filter(Boolean).join(' ')}
      data-compact={compact ? 'true' : undefined}
      data-fill={fillContent ? 'true' : undefined}
      data-fade={scrollFade ? 'true' : undefined}
    >
      {empty ? (
        (emptyState ?? <EmptyList headline={headline} suggestions={suggestions} onSuggestionClick={onSuggestionClick} />)
      ) : (
        <>
          <div ref={stick.scrollRef} className={classes.scroller} data-testid="chat-scroller">
            <div ref={stick.contentRef} className={classes.content}>
              <VirtualRows
                messages={messages}
                scrollRef={stick.scrollRef}
                pinned={stick.isAtBottom}
                onRetryError={onRetryError}
                onContinueError={onContinueError}
                renderMessageExtra={renderMessageExtra}
                renderMessageActions={renderMessageActions}
              />
            </div>
          </div>
          <div className={classes.floatingLayer}>
            <ScrollToLatest
              visible={!stick.isAtBottom}
              surface={scrollToLatestSurface}
              onClick={() => void stick.scrollToBottom(reduced ? 'instant' : 'smooth')}
            />
          </div>
        </>
      )}
    </div>
  );
}
