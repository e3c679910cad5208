// The cards that take the prompt bar's place when the assistant waits on the writer: its question,
// the tasks it suggests and the memories it suggests; and the task dialog of the tasks pane.
import { Button, Checkbox, Select, Textarea } from '@mantine/core';
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';

import { createLogger, errorMessage } from '../../core';
import { AppModal } from '../../ui';
import { createTaskFromSuggestion, dismissedState, useDocumentStore, useTasksStore } from '../../editor';

import { nowIso } from '../../workspace';
import type { PendingQuestion } from '../chatStore';
import { MemoryCapError } from '../memoryStore';
import { useChatStore, useMemoryStore, useSkillsStore } from '../stores';
import type { AssistantMessage, ChatMessage } from '../threads';
import classes from './chat.module.css';

const log = createLogger('chat');
const TOGGLE_CARD_MAX_HEIGHT = 360;
const LOW_WINDOW = 540;

export interface ReviewRow {
  id: string;
  body: string;
  selected?: boolean;
  toggleLabel?: string;
  onChoose?: () => void;
}

export interface ReviewCardProps {
  heading: ReactNode;
  closeLabel: string;
  cancelLabel?: string;
  rowVariant?: 'default' | 'toggle';
  rows: readonly ReviewRow[];
  otherInputLabel?: string;
  otherPlaceholder?: string;
  otherValue?: string;
  error?: ReactNode;
  footerRight?: ReactNode;
  children?: ReactNode;
  escapeCloses?: boolean;
  onCancel: () => void;
  onOtherChange?: (value: string) => void;
}

function cardMaxHeight(): number {
  const h = typeof window !== 'undefined' ? window.innerHeight : 1000;
  return h < LOW_WINDOW ? h - 180 : TOGGLE_CARD_MAX_HEIGHT;
}

export function ReviewCard({
  heading,
  closeLabel,
  cancelLabel = 'Cancel',
  rowVariant = 'default',
  rows,
  otherInputLabel,
  otherPlaceholder,
  otherValue = '',
  error,
  footerRight,
  children,
  escapeCloses = true,
  onCancel,
  onOtherChange,
}: ReviewCardProps) {
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape' && escapeCloses) {
      event.stopPropagation();
      onCancel();
    }
  };
  const limited = rowVariant === 'toggle';
  return (
    <div className={classes.reviewCard} role="group" aria-label={typeof heading === 'string' ? heading : undefined} onKeyDown={onKeyDown} tabIndex={-1}>
      <div className={classes.reviewHeader}>
        <div className={classes.reviewHeading}>{heading}</div>
      </div>
      <div className={classes.reviewRows} style={limited ? { maxHeight: cardMaxHeight(), overflowY: 'auto' } : undefined}>
        {rows.map((row, index) =>
          rowVariant === 'toggle' ? (
            <label key={row.id} className={classes.reviewRow} data-variant="toggle">
              <Checkbox
                size="xs"
                checked={row.selected ?? false}
                onChange={() => row.onChoose?.()}
                aria-label={row.toggleLabel ?? `Toggle task: ${row.body}`}
              />
              <span>{row.body}</span>
            </label>
          ) : (
            <button key={row.id} type="button" className={classes.reviewRow} data-variant="default" onClick={() => row.onChoose?.()}>
              <span>{row.body}</span>
              <span className={classes.reviewBadge}>{index + 1}</span>
            </button>
          ),
        )}
        {otherInputLabel && onOtherChange && (
          <Textarea
            aria-label={otherInputLabel}
            placeholder={otherPlaceholder}
            autosize
            minRows={1}
            maxRows={4}
            value={otherValue}
            onChange={(e) => onOtherChange(e.currentTarget.value)}
            size="xs"
          />
        )}
        {children}
      </div>
      {error && <div className={classes.reviewError}>{error}</div>}
      <div className={classes.reviewFooter}>
        <Button variant="subtle" size="xs" onClick={onCancel} aria-label={closeLabel}>
          {cancelLabel}
        </Button>
        {footerRight}
      </div>
    </div>
  );
}

/** One run at a time: a second call while one runs is ignored. */
export function useBusy(): [boolean, (action: () => Promise<void>) => Promise<void>] {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const run = async (action: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await action();
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return [busy, run];
}

export interface ToggleReviewProps {
  heading: string;
  closeLabel: string;
  primaryLabel: string;
  otherInputLabel: string;
  otherPlaceholder: string;
  items: readonly { id: string; body: string; toggleLabel?: string }[];
  error?: ReactNode;
  onCommit(input: { selections: boolean[]; otherText: string | null }): Promise<{ clearOther?: boolean } | void>;
  onDismissAll(): Promise<void>;
}

export function ToggleReview({ heading, closeLabel, primaryLabel, otherInputLabel, otherPlaceholder, items, error, onCommit, onDismissAll }: ToggleReviewProps) {
  const [selected, setSelected] = useState<Record<string, boolean>>({});
  const [other, setOther] = useState('');
  const [busy, run] = useBusy();
  const isSelected = (id: string) => selected[id] ?? true;
  const canCommit = items.some((i) => isSelected(i.id)) || other.trim() !== '';
  return (
    <ReviewCard
      heading={heading}
      closeLabel={closeLabel}
      rowVariant="toggle"
      rows={items.map((item) => ({
        id: item.id,
        body: item.body,
        selected: isSelected(item.id),
        toggleLabel: item.toggleLabel,
        onChoose: () => setSelected((s) => ({ ...s, [item.id]: !(s[item.id] ?? true) })),
      }))}
      otherInputLabel={otherInputLabel}
      otherPlaceholder={otherPlaceholder}
      otherValue={other}
      onOtherChange={setOther}
      error={error}
      onCancel={() => void run(onDismissAll)}
      footerRight={
        <Button
          size="xs"
          className={classes.primaryButton}
          disabled={!canCommit || busy}
          onClick={() =>
            void run(async () => {
              const text = other.trim();
              const result = await onCommit({ selections: items.map((i) => isSelected(i.id)), otherText: text === '' ? null : text });
              if (result && result.clearOther) setOther('');
            })
          }
        >
          {primaryLabel}
        </Button>
      }
    />
  );
}

export function QuestionCard({ question, onAnswer, onCancel }: { question: PendingQuestion; onAnswer: (answers: Record<string, string>) => void; onCancel: () => void }) {
  const first = question.questions[0];
  const [other, setOther] = useState('');
  if (!first) return null;
  const options = Array.isArray(first.options) ? (first.options as { body?: unknown; label?: unknown }[]) : [];
  const answer = (text: string) => onAnswer({ [first.question]: text });
  return (
    <ReviewCard
      heading={first.question}
      closeLabel="Cancel question"
      rows={options.map((o, i) => {
        // The tool's options carry their text as `body`; older requests named it `label`.
        const body = typeof o.body === 'string' ? o.body : typeof o.label === 'string' ? o.label : '';
        return { id: `${i}`, body, onChoose: () => answer(body) };
      })}
      otherInputLabel="Other"
      otherPlaceholder="Other"
      otherValue={other}
      onOtherChange={setOther}
      onCancel={onCancel}
      footerRight={
        <Button size="xs" className={classes.primaryButton} disabled={other.trim() === ''} onClick={() => answer(other.trim())}>
          Answer
        </Button>
      }
    />
  );
}

type TaskSuggestion = NonNullable<AssistantMessage['task_suggestions']>[number];
type MemorySuggestion = NonNullable<AssistantMessage['memory_suggestions']>[number];

/** The last assistant message with undecided suggestions of the kind, with their indexes. */
export function undecided<K extends 'task_suggestions' | 'memory_suggestions'>(
  messages: readonly ChatMessage[],
  key: K,
): { message: AssistantMessage; items: { index: number; suggestion: NonNullable<AssistantMessage[K]>[number] }[] } | null {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    const m = messages[i]!;
    if (m.kind !== 'assistant') continue;
    const list = (m[key] ?? []) as NonNullable<AssistantMessage[K]>;
    const items = list.map((suggestion, index) => ({ index, suggestion })).filter((x) => !x.suggestion.state);
    if (items.length > 0) return { message: m, items: items as { index: number; suggestion: NonNullable<AssistantMessage[K]>[number] }[] };
  }
  return null;
}

export function TaskReviewCard({ root, message, items }: { root: string; message: AssistantMessage; items: { index: number; suggestion: TaskSuggestion }[] }) {
  useEffect(() => {
    const tasks = useTasksStore.getState();
    if (tasks.rootPath !== root) tasks.loadTasks(root).catch((error: unknown) => log.warn('task_review_load_tasks_failed', { error: errorMessage(error) }));
  }, [root]);
  const fallbackOrigin = items.map((i) => i.suggestion.origin).find((o) => o !== undefined) ?? null;
  return (
    <ToggleReview
      key={message.id}
      heading="Suggested tasks"
      closeLabel="Dismiss suggested tasks"
      primaryLabel="Add selected"
      otherInputLabel="Other task"
      otherPlaceholder="Other task"
      items={items.map((i) => ({ id: `${i.index}`, body: i.suggestion.description }))}
      onCommit={async ({ selections, otherText }) => {
        try {
          const doc = useDocumentStore.getState().document;
          const contextDocument = doc ? { id: doc.id, folder_id: doc.folder_id } : null;
          const changes: { suggestionIndex: number; state: NonNullable<TaskSuggestion['state']> }[] = [];
          const created: string[] = [];
          for (const [n, item] of items.entries()) {
            if (!selections[n]) {
              changes.push({ suggestionIndex: item.index, state: dismissedState() });
              continue;
            }
            const result = await createTaskFromSuggestion(useTasksStore, { rootPath: root, suggestion: item.suggestion, contextDocument, fallbackOrigin });
            changes.push({ suggestionIndex: item.index, state: result?.state ?? dismissedState() });
            if (result?.createdTaskLabel) created.push(result.createdTaskLabel);
          }
          if (otherText && fallbackOrigin) {
            const result = await createTaskFromSuggestion(useTasksStore, {
              rootPath: root,
              suggestion: { description: otherText, links: [] },
              contextDocument: null,
              fallbackOrigin,
            });
            if (result?.createdTaskLabel) created.push(result.createdTaskLabel);
          }
          await useChatStore.getState().setTaskSuggestionStates(root, message.id, changes);
          await useSkillsStore.getState().recordTaskReviewActivity(root, { taskLabels: created });
          return { clearOther: true };
        } catch (error) {
          log.error('task_review_commit_failed', error);
          return {};
        }
      }}
      onDismissAll={async () => {
        try {
          await useChatStore.getState().setTaskSuggestionStates(
            root,
            message.id,
            items.map((i) => ({ suggestionIndex: i.index, state: dismissedState() })),
          );
        } catch (error) {
          log.error('task_review_dismiss_failed', error);
        }
      }}
    />
  );
}

export function MemoryReviewCard({ root, message, items }: { root: string; message: AssistantMessage; items: { index: number; suggestion: MemorySuggestion }[] }) {
  const [full, setFull] = useState(false);
  return (
    <ToggleReview
      key={message.id}
      heading="Remember about you"
      closeLabel="Dismiss suggested memories"
      primaryLabel="Remember selected"
      otherInputLabel="Other memory"
      otherPlaceholder="Other memory"
      items={items.map((i) => ({ id: `${i.index}`, body: i.suggestion.body, toggleLabel: `Toggle memory: ${i.suggestion.body}` }))}
      error={
        full ? (
          <>
            <strong>Memory is full</strong> Remove an entry in Settings → Memory to keep more.
          </>
        ) : undefined
      }
      onCommit={async ({ selections, otherText }) => {
        const threadId = useChatStore.getState().activeThreadId;
        const changes: { suggestionIndex: number; state: NonNullable<MemorySuggestion['state']> }[] = [];
        let capped = false;
        let otherCreated = false;
        try {
          for (const [n, item] of items.entries()) {
            if (!selections[n]) {
              changes.push({ suggestionIndex: item.index, state: { kind: 'dismissed', dismissed_at: nowIso() } });
              continue;
            }
            if (capped) continue;
            try {
              const memory = await useMemoryStore.getState().createMemory({
                text: item.suggestion.body,
                ...(item.suggestion.kind ? { kind: item.suggestion.kind } : {}),
                author: 'ai',
                ...(threadId ? { provenance: { thread_id: threadId } } : {}),
              });
              changes.push({ suggestionIndex: item.index, state: { kind: 'accepted', memory_id: memory.id, accepted_at: nowIso() } });
            } catch (error) {
              if (error instanceof MemoryCapError) capped = true;
              else throw error;
            }
          }
          if (otherText && !capped) {
            try {
              await useMemoryStore.getState().createMemory({ text: otherText, author: 'writer' });
              otherCreated = true;
            } catch (error) {
              if (error instanceof MemoryCapError) capped = true;
              else throw error;
            }
          }
        } catch (error) {
          log.error('memory_review_commit_failed', error);
        }
        if (changes.length > 0) await useChatStore.getState().setMemorySuggestionStates(root, message.id, changes);
        setFull(capped);
        return { clearOther: otherCreated };
      }}
      onDismissAll={async () => {
        try {
          await useChatStore.getState().setMemorySuggestionStates(
            root,
            message.id,
            items.map((i) => ({ suggestionIndex: i.index, state: { kind: 'dismissed', dismissed_at: nowIso() } })),
          );
        } catch (error) {
          log.error('memory_review_dismiss_failed', error);
        }
      }}
    />
  );
}

export interface TaskDialogProps {
  opened: boolean;
  title: string;
  primaryLabel: string;
  initialDescription?: string;
  initialProjectId?: string | null;
  folders: readonly { id: string; name: string }[];
  lockProject?: boolean;
  onClose: () => void;
  onSubmit: (input: { description: string; projectId: string }) => void;
}

export function TaskDialog({ opened, title, primaryLabel, initialDescription = '', initialProjectId, folders, lockProject = false, onClose, onSubmit }: TaskDialogProps) {
  const [description, setDescription] = useState(initialDescription);
  const [projectId, setProjectId] = useState<string | null>(initialProjectId ?? folders[0]?.id ?? null);
  useEffect(() => {
    if (!opened) return;
    setDescription(initialDescription);
    setProjectId(initialProjectId ?? folders[0]?.id ?? null);
    // Each opening starts from the given values.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [opened]);
  const disabled = description.trim() === '' || !projectId;
  return (
    <AppModal opened={opened} onClose={onClose} title={title}>
      {!lockProject && (
        <Select label="Project" data={folders.map((f) => ({ value: f.id, label: f.name }))} value={projectId} onChange={setProjectId} allowDeselect={false} mb="xs" />
      )}
      <Textarea
        label="Task"
        minRows={3}
        autosize
        placeholder="What does the project need?"
        value={description}
        onChange={(e) => setDescription(e.currentTarget.value)}
      />
      <div className={classes.reviewFooter}>
        <Button variant="subtle" size="xs" onClick={onClose}>
          Cancel
        </Button>
        <Button size="xs" className={classes.primaryButton} disabled={disabled} onClick={() => projectId && onSubmit({ description, projectId })}>
          {primaryLabel}
        </Button>
      </div>
    </AppModal>
  );
}

