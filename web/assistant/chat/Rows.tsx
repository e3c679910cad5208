// The rows of the message list: the writer's bubbles, the assistant's Markdown answers with
// their citations and thinking, the live row of an answer that is streaming, skill activity and
// failed turns. Rows are memoised on their message record, which the chat store replaces only
// when it changes.
import { memo, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';

import { createLogger, invoke, isRetryableErrorKind, requestNavigation, type NavigationRequest } from '../../core';
import { openableWebUrl } from '../../model';
import { ChipButton, Icon, LabelChip, PixelSquareLoader, WrappedText, type IconName, type RenderText } from '../../ui';
import { selectionChipText } from '../selection';
import { streamDisplayBuffer, type StreamSnapshot } from '../streamBuffer';
import type { ActivityMessage, AssistantMessage, ChatMessage, ContextChip, ErrorMessage, UserMessage } from '../threads';
import classes from './chat.module.css';
import { MentionText, renderMentionPieces } from './MentionText';
import { visibleStreamText } from './mentions';

const log = createLogger('chat:messages');

export const THINKING_ADVANCE_MS = 1400;
export const THINKING_EXIT_MS = 240;
export const LIVE_REGION_MS = 500;
const THINKING_PREVIEW_CHARS = 260;
export const RESPONDING_LABEL = 'Claude is responding';

type Citation = NonNullable<AssistantMessage['citations']>[number];
export type StreamingPlaceholder = { kind: 'streaming'; id: string; created_at: string };
export type ListMessage = ChatMessage | StreamingPlaceholder;

const CITATION_ICONS: Record<Citation['target']['kind'], IconName> = {
  document: 'document',
  comment: 'highlight',
  source: 'book',
  bit: 'note',
  web: 'search',
};
const CHIP_ICONS: Record<ContextChip['kind'], IconName> = {
  selection: 'cursor',
  document: 'document',
  source: 'book',
  bit: 'note',
  comment: 'highlight',
};

export function prefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

/** The navigation request a citation or activity target asks for; null for web addresses. */
export function citationNavigation(target: Citation['target']): NavigationRequest | null {
  switch (target.kind) {
    case 'document':
      return { kind: 'document', id: target.document_id };
    case 'comment':
      return { kind: 'annotation', id: target.comment_id, annotation_owner_kind: 'document', annotation_owner_id: target.document_id };
    case 'source':
      return { kind: 'source', id: target.source_id };
    case 'bit':
      return { kind: 'bit', id: target.bit_id };
    case 'web':
      return null;
  }
}

export function openCitation(target: Citation['target']): void {
  if (target.kind === 'web') {
    const url = openableWebUrl(target.url);
    if (!url) return;
    invoke('plugin:opener|open_url', { url }).catch((error: unknown) => log.warn('chat.web_citation_open_failed', { error: String(error) }));
    return;
  }
  const request = citationNavigation(target);
  if (request) requestNavigation(request);
}

/** Citations grouped by index, in order of first appearance. */
export function citationGroups(citations: readonly Citation[]): Citation[][] {
  const groups = new Map<number, Citation[]>();
  for (const c of citations) {
    const group = groups.get(c.index);
    if (group) group.push(c);
    else groups.set(c.index, [c]);
  }
  return [...groups.values()];
}

function CitationChip({ citation }: { citation: Citation }) {
  return (
    <ChipButton
      label={citation.label}
      sigil={<Icon name={CITATION_ICONS[citation.target.kind]} size={11} />}
      labelMaxWidth={190}
      onClick={() => openCitation(citation.target)}
    />
  );
}

function Citations({ citations }: { citations: readonly Citation[] }) {
  const groups = citationGroups(citations);
  return (
    <section className={classes.citations} aria-label="Citations">
      <div className={classes.citationsTitle}>Citations</div>
      {groups.length === 1 ? (
        <div className={classes.chipRow}>
          {groups[0]!.map((c, i) => (
            <CitationChip key={i} citation={c} />
          ))}
        </div>
      ) : (
        <ol className={classes.citationList}>
          {groups.map((group, i) => (
            <li key={i} className={classes.chipRow}>
              {group.map((c, j) => (
                <CitationChip key={j} citation={c} />
              ))}
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}

const TOKEN = /\[\[(?:document|source|annotation|bit|skill):[A-Za-z0-9_-]+\]\]/u;
const renderTokens: RenderText = (text, key) => (TOKEN.test(text) ? <span key={key}>{renderMentionPieces(text, 'text', key)}</span> : null);

/** Assistant Markdown with item tokens shown as chips, its text inset from the panel's edges as a message's. */
export const AnswerText = memo(function AnswerText({ text }: { text: string }) {
  return <WrappedText text={text} font="ui" textInset renderText={renderTokens} />;
});

/** A thinking block as one short line: its first two sentences, at most 260 characters. */
export function thinkingPreview(block: string): string {
  const text = block.replace(/\s+/gu, ' ').trim();
  const sentences = text.match(/[^.!?]*[.!?]+/gu);
  let out = sentences && sentences.length >= 2 ? (sentences[0]! + sentences[1]!).trim() : text;
  if (out.length > THINKING_PREVIEW_CHARS) out = `${out.slice(0, THINKING_PREVIEW_CHARS - 3).trimEnd()}...`;
  return out;
}

export interface ThinkingProps {
  blocks: readonly string[];
  steps: readonly { id: string; label: string; state: string }[];
  responding: boolean;
  thinkingActive?: boolean;
}

export function ThinkingSection({ blocks, steps, responding, thinkingActive }: ThinkingProps) {
  const visible = blocks.filter((b) => b.trim() !== '');
  const [index, setIndex] = useState(() => (responding && visible.length <= 1 ? 0 : Math.max(0, visible.length - 1)));
  const [exiting, setExiting] = useState<string | null>(null);
  const reduced = prefersReducedMotion();
  const shownIndex = responding ? Math.min(index, Math.max(0, visible.length - 1)) : Math.max(0, visible.length - 1);
  const current = visible[shownIndex];
  const previous = useRef<string | undefined>(current);

  useEffect(() => {
    if (!responding || shownIndex >= visible.length - 1) return;
    const timer = setTimeout(() => setIndex((i) => i + 1), THINKING_ADVANCE_MS);
    return () => clearTimeout(timer);
  }, [responding, shownIndex, visible.length]);

  useEffect(() => {
    const before = previous.current;
    previous.current = current;
    if (before === undefined || before === current || reduced) return;
    setExiting(before);
    const timer = setTimeout(() => setExiting(null), THINKING_EXIT_MS);
    return () => clearTimeout(timer);
  }, [current, reduced]);

  if (visible.length === 0 && steps.length === 0 && !thinkingActive && !responding) return null;
  return (
    <div className={classes.thinking}>
      {responding && visible.length === 0 && (steps.length > 0 || thinkingActive) && <div className={classes.thinkingLabel}>Thinking</div>}
      {steps.length > 0 && (
        <ul className={classes.steps} aria-label="Activity">
          {steps.map((s) => (
            <li key={s.id} className={classes.step}>
              {s.state === 'done' ? <Icon name="check" size={11} /> : <PixelSquareLoader size={10} />}
              <span>{s.label}</span>
            </li>
          ))}
        </ul>
      )}
      {current !== undefined && (
        <div className={classes.thinkingViewport}>
          {exiting !== null && (
            <div className={classes.thinkingLine} data-state="exiting">
              {thinkingPreview(exiting)}
            </div>
          )}
          <div className={classes.thinkingLine} data-state="current">
            {thinkingPreview(current)}
          </div>
        </div>
      )}
      {responding && <PixelSquareLoader label={RESPONDING_LABEL} size={12} />}
    </div>
  );
}

export const AssistantRow = memo(function AssistantRow({ message }: { message: AssistantMessage }) {
  return (
    <div className={classes.assistantRow} data-chat-role="assistant" data-message-id={message.id}>
      {message.text.trim() === '' && <ThinkingSection blocks={message.thinking_blocks ?? []} steps={[]} responding={false} />}
      {message.text.trim() !== '' && <AnswerText text={message.text} />}
      {message.citations && message.citations.length > 0 && <Citations citations={message.citations} />}
      {message.stopped && <div className={classes.stopped}>Stopped by user</div>}
    </div>
  );
});

/** A chip's pill label: a source chip loses a leading "Source:". */
export function chipPillLabel(chip: ContextChip): string {
  return chip.kind === 'source' ? chip.label.replace(/^source:\s*/iu, '') : chip.label;
}

export const UserRow = memo(function UserRow({ message }: { message: UserMessage }) {
  const chips = message.chips ?? [];
  const selections = chips.filter((c) => c.kind === 'selection');
  const others = chips.filter((c) => c.kind !== 'selection');
  return (
    <div className={classes.userRow} data-chat-role="user" data-message-id={message.id}>
      {message.text !== '' && (
        <div className={classes.userBubble}>
          <MentionText body={message.text} mentionAppearance="text" />
        </div>
      )}
      {selections.map((chip) => {
        const text = selectionChipText(chip);
        return text ? (
          <blockquote key={chip.id} className={classes.selectionQuote}>
            {text}
          </blockquote>
        ) : null;
      })}
      {others.length > 0 && (
        <div className={classes.chipRow}>
          {others.map((chip) => (
            <LabelChip key={chip.id} shape="pill" density="compact" label={chipPillLabel(chip)} sigil={<Icon name={CHIP_ICONS[chip.kind]} size={10} />} />
          ))}
        </div>
      )}
    </div>
  );
});

const STATUS_ICONS: Record<string, { icon: IconName; tone: string } | undefined> = {
  complete: { icon: 'check', tone: 'success' },
  partial: { icon: 'check', tone: 'warning' },
  error: { icon: 'xmark', tone: 'error' },
  cancelled: { icon: 'minus', tone: 'tertiary' },
};

export const ActivityRow = memo(function ActivityRow({ message }: { message: ActivityMessage }) {
  const own = message.skill_id === 'task-review';
  const status = STATUS_ICONS[message.status];
  const body: ReactNode = (
    <>
      {!own &&
        (status ? (
          <span className={classes.statusIcon} data-tone={status.tone}>
            <Icon name={status.icon} size={11} />
          </span>
        ) : (
          <PixelSquareLoader size={10} />
        ))}
      <span>{message.label}</span>
      {message.detail && <span className={classes.activityDetail}> · {message.detail}</span>}
    </>
  );
  const target = message.target;
  return (
    <div className={classes.activityRow} data-own={own ? 'true' : undefined} data-message-id={message.id}>
      {target ? (
        <button type="button" className={classes.activityButton} onClick={() => openCitation(target)}>
          {body}
        </button>
      ) : (
        <div className={classes.activityLine}>{body}</div>
      )}
      {own && message.items && message.items.length > 0 && (
        <div className={classes.chipRow}>
          {message.items.map((item, i) => (
            <LabelChip key={i} shape="pill" density="compact" label={item} labelMaxWidth={180} sigil={<Icon name="check" size={10} />} />
          ))}
        </div>
      )}
    </div>
  );
});

export interface ErrorRowProps {
  message: ErrorMessage;
  onRetry?: (id: string) => void;
  onContinue?: (id: string) => void;
}

export const ErrorRow = memo(function ErrorRow({ message, onRetry, onContinue }: ErrorRowProps) {
  const retryable = isRetryableErrorKind(message.error_kind);
  const canContinue = retryable && Boolean(message.partial_text && message.partial_text.trim() !== '');
  return (
    <div className={classes.errorRow} role="alert" data-message-id={message.id}>
      <div>Couldn't reach Claude — {message.reason}</div>
      {(retryable || canContinue) && (
        <div className={classes.errorActions}>
          {retryable && (
            <button type="button" className={classes.textButton} onClick={() => onRetry?.(message.id)}>
              Retry
            </button>
          )}
          {canContinue && (
            <button type="button" className={classes.textButton} onClick={() => onContinue?.(message.id)}>
              Continue
            </button>
          )}
        </div>
      )}
    </div>
  );
});

/** Follows the display buffer's snapshot of one streamed message. */
export function useStreamSnapshot(id: string): StreamSnapshot {
  const subscribe = useMemo(() => (listener: () => void) => streamDisplayBuffer.subscribe(id, listener), [id]);
  return useSyncExternalStore(subscribe, () => streamDisplayBuffer.snapshot(id));
}

/** The visible text, repeated for screen readers at most every half second. */
function useThrottledText(text: string): string {
  const [spoken, setSpoken] = useState(text);
  const last = useRef(0);
  useEffect(() => {
    const wait = Math.max(0, last.current + LIVE_REGION_MS - Date.now());
    const timer = setTimeout(() => {
      last.current = Date.now();
      setSpoken(text);
    }, wait);
    return () => clearTimeout(timer);
  }, [text]);
  return spoken;
}

export function StreamingRow({ id }: { id: string }) {
  const snapshot = useStreamSnapshot(id);
  const text = visibleStreamText(snapshot.text);
  const spoken = useThrottledText(text);
  const hasThinking = snapshot.thinking_blocks.length > 0 || snapshot.steps.length > 0 || snapshot.thinking_active;
  return (
    <div className={classes.streamingRow} data-chat-role="assistant" data-streaming="true" data-message-id={id}>
      {text !== '' ? (
        <div className={classes.assistantRow}>
          <AnswerText text={text} />
        </div>
      ) : hasThinking ? (
        <ThinkingSection blocks={snapshot.thinking_blocks} steps={snapshot.steps} thinkingActive={snapshot.thinking_active} responding />
      ) : (
        <div className={classes.respondingInset}>
          <PixelSquareLoader label={RESPONDING_LABEL} size={12} />
        </div>
      )}
      <div className={classes.visuallyHidden} aria-live="polite">
        {spoken}
      </div>
    </div>
  );
}

export interface MessageRowProps {
  message: ListMessage;
  onRetryError?: (id: string) => void;
  onContinueError?: (id: string) => void;
}

export const MessageRow = memo(function MessageRow({ message, onRetryError, onContinueError }: MessageRowProps) {
  switch (message.kind) {
    case 'user':
      return <UserRow message={message} />;
    case 'assistant':
      return <AssistantRow message={message} />;
    case 'streaming':
      return <StreamingRow id={message.id} />;
    case 'activity':
      return <ActivityRow message={message} />;
    case 'error':
      return <ErrorRow message={message} onRetry={onRetryError} onContinue={onContinueError} />;
  }
});
