// The views of a dialogue session: the frame that takes the window over (context panel,
// conversation, session rail), the proposal cards under the assistant's replies, and the
// dialogues pane from which a paused dialogue is resumed.
import { Button, Group, Paper, Popover, Stack, Text, Textarea } from '@mantine/core';
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';

import { createLogger, errorMessage, normalizeModel, notifications, requestNavigation } from '../../app';
import { GlassPanel, ListFilter } from '../../app/layout';
import { createTaskFromSuggestion, documentTaskLink, relativeTime, useDocumentStore, useTasksStore } from '../../editor';
import { useSourcesStore } from '../../sources';
import { ActionIcon, ChipButton, FilterMenu, Icon, PixelSquareLoader, WrappedText } from '../../ui';
import { useWorkspaceStore, type DocumentAnnotation, type SourceAnnotation } from '../../workspace';
import { assistantReaders } from '../hooks';
import { useChatStore } from '../stores';
import { streamDisplayBuffer } from '../streamBuffer';
import type { AssistantMessage, ChatMessage, ChatThread } from '../threads';
import {
  dialoguePosture,
  dialogueSystemPrompt,
  dialogueUpdatesOf,
  latestUpdateField,
  pendingInquiryProposal,
  taskSuggestionsOf,
  type DialogueUpdate,
  type TaskSuggestionRef,
} from './protocol';
import { useDialogueStore, useInquiryLogStore } from './stores';
import classes from './inquiry.module.css';

const log = createLogger('dialogue');

export interface DialogueLayoutParts {
  navbar: ReactNode;
  main: ReactNode;
  aside: ReactNode;
  modals: ReactNode;
}

export interface DialogueFrameProps {
  children: (parts: DialogueLayoutParts) => ReactNode;
  devTools?: ReactNode;
  onOpenSettings: () => void;
  /** The account-and-settings footer of the context panel (the app's sidebar footer). */
  footer?: ReactNode;
}

/** What is shown of a reply while it streams: never a fence half-written. */
export function visibleStreamText(text: string): string {
  const at = text.indexOf('```tavlin-');
  return at < 0 ? text : text.slice(0, at);
}

function useActiveThread(): ChatThread | null {
  const threadId = useDialogueStore((s) => s.threadId);
  return useChatStore((s) => s.threads.find((t) => t.id === threadId) ?? null);
}

/** Builds and sends one dialogue turn: the open document, its sources and comments, the dialogue prompt. */
function useDialogueTurn() {
  const methodBody = useDialogueStore((s) => s.methodBody);
  const inquiry = useDocumentStore((s) => s.document?.inquiry ?? null);
  const systemPrompt = useMemo(() => dialogueSystemPrompt(methodBody ?? '', { posture: dialoguePosture(inquiry) }), [methodBody, inquiry]);
  const options = () => {
    const document = useDocumentStore.getState().document;
    const annotations = assistantReaders().annotations();
    const settings = useWorkspaceStore.getState().workspace?.settings;
    return {
      lens: 'document' as const,
      ...(document
        ? { document: { id: document.id, title: document.title, inquiry: document.inquiry ?? null, body: document.body, folder_id: document.folder_id } }
        : {}),
      sources: assistantReaders().sources(),
      sourceAnnotations: annotations.filter((a): a is SourceAnnotation => a.target_kind === 'source' && !a.deleted_at),
      documentComments: annotations.filter((a): a is DocumentAnnotation => a.target_kind === 'document' && !a.deleted_at && a.target.document_id === document?.id),
      tasks: useTasksStore.getState().allTasks,
      includeBody: true,
      model: normalizeModel(settings?.ai?.default_model),
      surfaceId: 'chat-default',
      systemPrompt,
    };
  };
  return {
    open: (root: string, threadId: string) => useChatStore.getState().openDialogue(root, threadId, options()),
    send: async (root: string, text: string) => {
      const documentId = useDialogueStore.getState().documentId;
      const sent = await useChatStore
        .getState()
        .appendUserMessage(root, text, 'bottom', documentId ? { kind: 'document', id: documentId, includeBody: true } : null);
      if (sent) await useChatStore.getState().streamAssistant(root, options());
    },
  };
}

export function DialogueFrame({ children, onOpenSettings, footer }: DialogueFrameProps) {
  const phase = useDialogueStore((s) => s.phase);
  const thread = useActiveThread();
  const root = useWorkspaceStore((s) => s.workspace?.rootPath ?? null);
  const streaming = useChatStore((s) => s.streamAbort !== null);
  const turn = useDialogueTurn();
  const opened = useRef(false);

  useEffect(() => {
    if (phase === 'idle' || !thread || !root || opened.current) return;
    if (thread.messages.length > 0 || streaming) return;
    opened.current = true;
    void turn.open(root, thread.id);
  }, [phase, thread, root, streaming, turn]);

  useEffect(() => {
    if (phase === 'idle') return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (document.querySelector('[role="dialog"]')) return;
      void useDialogueStore.getState().pauseDialogue();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [phase]);

  if (phase === 'idle' || !thread) return null;
  const pause = () => void useDialogueStore.getState().pauseDialogue();
  return (
    <>
      {children({
        navbar: (
          <ContextPanel
            footer={footer}
            onClose={pause}
            onOpenSettings={() => {
              pause();
              onOpenSettings();
            }}
          />
        ),
        main: <Conversation thread={thread} onSend={(text) => (root ? turn.send(root, text) : Promise.resolve())} onEscape={pause} />,
        aside: <SessionRail thread={thread} />,
        modals: null,
      })}
    </>
  );
}

// ---- conversation ----

function Conversation({ thread, onSend, onEscape }: { thread: ChatThread; onSend: (text: string) => Promise<void>; onEscape: () => void }) {
  const [draft, setDraft] = useState('');
  const streaming = useChatStore((s) => s.streamAbort !== null);
  const pending = pendingInquiryProposal(thread.messages);
  const lastActed = useRef<string | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  useEffect(() => {
    scroller.current?.scrollTo({ top: scroller.current.scrollHeight });
  }, [thread.messages.length]);
  const submit = async () => {
    const text = draft.trim();
    if (text === '' || streaming) return;
    setDraft('');
    await onSend(text);
  };
  return (
    <section role="region" aria-label="Dialogue conversation" data-testid="dialogue-conversation" style={{ display: 'flex', flexDirection: 'column', height: '100vh', boxSizing: 'border-box', padding: '48px 24px 16px' }}>
      <div ref={scroller} style={{ flex: 1, overflowY: 'auto', maxWidth: 760, width: '100%', margin: '0 auto' }}>
        {thread.messages.length === 0 && (
          <Group gap="xs" aria-label="Starting the dialogue…">
            <PixelSquareLoader label="Starting dialogue" />
            <Text fw={700}>Starting the dialogue…</Text>
          </Group>
        )}
        <Stack gap="md">
          {thread.messages.map((message) => (
            <MessageRow key={message.id} message={message} pendingKey={pending ? `${pending.messageId}:${pending.updateIndex}` : null} lastActed={lastActed} />
          ))}
        </Stack>
      </div>
      <div style={{ maxWidth: 760, width: '100%', margin: '12px auto 0' }}>
        <Textarea
          aria-label="Respond…"
          placeholder="Respond…"
          autosize
          minRows={1}
          maxRows={8}
          data-autofocus
          autoFocus
          value={draft}
          onChange={(e) => setDraft(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.preventDefault();
              onEscape();
            } else if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              void submit();
            }
          }}
          data-testid="dialogue-prompt"
        />
      </div>
    </section>
  );
}

function StreamingText({ id }: { id: string }) {
  const snapshot = useSyncExternalStore(
    (listener) => streamDisplayBuffer.subscribe(id, listener),
    () => streamDisplayBuffer.snapshot(id),
  );
  return <WrappedText text={visibleStreamText(snapshot.text)} />;
}

function MessageRow({ message, pendingKey, lastActed }: { message: ChatMessage; pendingKey: string | null; lastActed: { current: string | null } }) {
  if (message.kind === 'user')
    return (
      <Paper p="xs" radius="md" withBorder style={{ alignSelf: 'flex-end', maxWidth: '80%' }} data-testid="dialogue-user-message">
        <Text size="sm" style={{ whiteSpace: 'pre-wrap' }}>
          {message.text}
        </Text>
      </Paper>
    );
  if (message.kind === 'streaming') return <StreamingText id={message.id} />;
  if (message.kind === 'error')
    return (
      <Text size="sm" c="red" role="alert">
        {message.reason}
      </Text>
    );
  if (message.kind !== 'assistant') return null;
  return (
    <div data-testid="dialogue-assistant-message">
      <WrappedText text={message.text} />
      {(message.dialogue_updates ?? []).map((update, index) =>
        update.proposed_inquiry === undefined ? null : (
          <ProposalLine key={index} message={message} index={index} update={update} pending={pendingKey === `${message.id}:${index}`} lastActed={lastActed} />
        ),
      )}
    </div>
  );
}

function ProposalLine(props: { message: AssistantMessage; index: number; update: DialogueUpdate; pending: boolean; lastActed: { current: string | null } }) {
  const { update, pending } = props;
  if (update.state) return <div className={classes.stamp}>{update.state.kind === 'committed' ? 'Inquiry committed' : 'Proposal set aside'}</div>;
  if (!pending) return <div className={classes.stamp}>Superseded by a later proposal</div>;
  return <ProposalCard {...props} />;
}

function ProposalCard({ message, index, update, lastActed }: { message: AssistantMessage; index: number; update: DialogueUpdate; lastActed: { current: string | null } }) {
  const [inquiry, setInquiry] = useState(update.proposed_inquiry ?? '');
  const [why, setWhy] = useState(update.why ?? '');
  const [working, setWorking] = useState(false);
  const error = useDialogueStore((s) => s.error);
  const key = `${message.id}:${index}`;
  const act = async (action: () => Promise<void>) => {
    lastActed.current = key;
    setWorking(true);
    try {
      await action();
    } finally {
      setWorking(false);
    }
  };
  return (
    <Paper p="sm" radius="md" withBorder mt="sm" data-testid="proposal-card" onKeyDown={(e) => e.key === 'Escape' && e.stopPropagation()}>
      <Text fw={600} size="sm" mb={6}>
        Commit this inquiry?
      </Text>
      <Textarea aria-label="Proposed inquiry" autosize minRows={2} maxRows={5} value={inquiry} onChange={(e) => setInquiry(e.currentTarget.value)} />
      {inquiry.trim() !== '' && (
        <Textarea
          mt={6}
          aria-label="Why"
          autosize
          minRows={2}
          maxRows={6}
          placeholder="Why this commit — open questions woven in"
          value={why}
          onChange={(e) => setWhy(e.currentTarget.value)}
        />
      )}
      {error && lastActed.current === key && (
        <Text size="xs" c="red" mt={6} role="alert">
          {error}
        </Text>
      )}
      <Group justify="flex-end" gap="xs" mt="xs">
        <Button
          size="xs"
          variant="subtle"
          aria-label="Reject the proposed inquiry"
          disabled={working}
          onClick={() => void act(() => useDialogueStore.getState().rejectProposal({ messageId: message.id, updateIndex: index }))}
        >
          Reject
        </Button>
        <Button
          size="xs"
          loading={working}
          disabled={working || inquiry.trim() === ''}
          onClick={() => void act(() => useDialogueStore.getState().confirmProposal({ messageId: message.id, updateIndex: index, draft: { inquiry, why } }))}
        >
          Confirm
        </Button>
      </Group>
    </Paper>
  );
}

// ---- context panel ----

function ContextPanel({ footer, onClose, onOpenSettings }: { footer?: ReactNode; onClose: () => void; onOpenSettings: () => void }) {
  const document = useDocumentStore((s) => s.document);
  const sources = useSourcesStore((s) => s.sources);
  const annotations = assistantReaders().annotations();
  const [filter, setFilter] = useState<'document' | 'workspace'>('document');
  const [expanded, setExpanded] = useState(false);
  const inquiry = (document?.inquiry ?? '').trim();
  const documentSourceIds = useMemo(() => {
    if (!document) return new Set<string>();
    const ids = new Set<string>();
    for (const a of annotations) {
      if (a.target_kind === 'document' && a.target.document_id === document.id && !a.deleted_at) {
        for (const l of a.links) if (l.target_kind === 'source' && l.target_source_id) ids.add(l.target_source_id);
        for (const m of a.mentions) if (m.target_kind === 'source' && m.target_source_id) ids.add(m.target_source_id);
      }
      if (a.target_kind === 'source' && !a.deleted_at && a.mentions.some((m) => m.target_kind === 'document' && m.target_document_id === document.id))
        ids.add(a.target.source_id);
    }
    return ids;
  }, [annotations, document]);
  const shown = filter === 'document' ? sources.filter((s) => documentSourceIds.has(s.id)) : sources;
  return (
    <GlassPanel
      panelProps={{ role: 'region', 'aria-label': 'Dialogue context' }}
      header={
        <Group justify="flex-end" p="xs">
          <ActionIcon icon="xmark" label="Close dialogue" variant="subtle" onClick={onClose} />
        </Group>
      }
      footer={
        footer ?? (
          <Group p="xs" justify="flex-end">
            <ActionIcon icon="gear" label="Settings" variant="subtle" onClick={onOpenSettings} />
          </Group>
        )
      }
    >
      <Stack gap="md" p="sm">
        <section>
          <Text fw={700} size="sm">
            {document?.title || 'Untitled document'}
          </Text>
          <button
            type="button"
            className={classes.expand}
            aria-label={expanded ? 'Collapse starting inquiry' : 'Expand starting inquiry'}
            onClick={() => setExpanded((e) => !e)}
          >
            <Text size="sm" c={inquiry ? undefined : 'dimmed'} lineClamp={expanded ? undefined : 5}>
              {inquiry || 'No starting inquiry.'}
            </Text>
          </button>
        </section>
        <section>
          <Group justify="space-between">
            <Text fw={700} size="sm">
              Sources
            </Text>
            <FilterMenu
              ariaLabel="Filter sources"
              items={[
                { id: 'document', label: 'Document', active: filter === 'document', onSelect: () => setFilter('document') },
                { id: 'workspace', label: 'Workspace', active: filter === 'workspace', onSelect: () => setFilter('workspace') },
              ]}
            />
          </Group>
          {shown.length === 0 ? (
            <Text size="sm" c="dimmed">
              {filter === 'document' ? 'No sources linked to this document yet.' : 'No sources in this workspace yet.'}
            </Text>
          ) : (
            <div role="tree" aria-label="Dialogue sources">
              {shown.map((s) => (
                <div role="treeitem" aria-selected={false} key={s.id} style={{ display: 'flex', gap: 6, alignItems: 'center', padding: '3px 0' }}>
                  <Icon name="book" size={12} />
                  <Text size="sm" truncate>
                    {s.title}
                  </Text>
                </div>
              ))}
            </div>
          )}
        </section>
      </Stack>
    </GlassPanel>
  );
}

// ---- session rail ----

function RailCard({ icon, title, pill, action, children }: { icon: 'lightbulb' | 'book' | 'check'; title: string; pill?: string; action?: ReactNode; children: ReactNode }) {
  return (
    <Paper p="sm" radius="md" withBorder>
      <Group gap={6} mb={6} wrap="nowrap">
        <Icon name={icon} size={13} />
        <Text fw={600} size="sm" style={{ flex: 1 }}>
          {title}
        </Text>
        {pill && (
          <Text size="xs" c="var(--mantine-primary-color-filled)" fw={600}>
            {pill}
          </Text>
        )}
        {action}
      </Group>
      {children}
    </Paper>
  );
}

function SessionRail({ thread }: { thread: ChatThread }) {
  const documentId = useDialogueStore((s) => s.documentId);
  const pendingReTriage = useInquiryLogStore((s) => (s.pendingReTriage?.documentId === documentId ? s.pendingReTriage : null));
  const sources = useSourcesStore((s) => s.sources);
  const updates = useMemo(() => dialogueUpdatesOf(thread.messages), [thread.messages]);
  const movement = latestUpdateField(updates, 'movement');
  const questions = latestUpdateField(updates, 'open_questions') ?? [];
  const discussed = useMemo(() => {
    const seen = new Map<string, string>();
    for (const m of thread.messages)
      if (m.kind === 'assistant')
        for (const c of m.citations ?? []) if (c.target.kind === 'source' && !seen.has(c.target.source_id)) seen.set(c.target.source_id, c.label);
    return [...seen].map(([id, label]) => ({ id, title: sources.find((s) => s.id === id)?.title ?? label, path: sources.find((s) => s.id === id)?.path }));
  }, [thread.messages, sources]);
  const tasks = taskSuggestionsOf(thread.messages);
  const showChange = movement !== undefined || questions.length > 0 || pendingReTriage !== null;
  return (
    <section role="region" aria-label="Dialogue session" data-testid="dialogue-session" style={{ padding: '48px 12px 12px', display: 'flex', flexDirection: 'column', gap: 10, height: '100%', overflowY: 'auto' }}>
      {showChange && (
        <RailCard icon="lightbulb" title="Inquiry Change" {...(movement !== undefined || pendingReTriage ? { pill: 'Suggested changes' } : {})}>
          {movement !== undefined && <Text size="sm">{movement}</Text>}
          {questions.map((q, i) => (
            <Text key={i} size="sm" c="dimmed">
              {q}
            </Text>
          ))}
          {movement === undefined && pendingReTriage && <Text size="sm">Linked evidence may need review since your question changed.</Text>}
        </RailCard>
      )}
      {discussed.length > 0 && (
        <RailCard icon="book" title="Discussed Sources">
          <div role="list" aria-label="Discussed sources">
            {discussed.map((s) => (
              <div role="listitem" key={s.id}>
                <ChipButton
                  label={s.title}
                  sigil={<Icon name="book" size={11} />}
                  shape="pill"
                  density="compact"
                  onClick={() => requestNavigation({ kind: 'source', id: s.id, ...(s.path ? { source_path: s.path } : {}) })}
                />
              </div>
            ))}
          </div>
        </RailCard>
      )}
      {documentId && (tasks.suggested.length > 0 || tasks.added.length > 0) && <TaskRail thread={thread} suggested={tasks.suggested} added={tasks.added} />}
    </section>
  );
}

const TASK_FAILED_TITLE = "Couldn't add the task";
const TASK_FAILED_TEXT = 'Try again — nothing was changed.';

function TaskRail({ thread, suggested, added }: { thread: ChatThread; suggested: TaskSuggestionRef[]; added: TaskSuggestionRef[] }) {
  const root = useWorkspaceStore((s) => s.workspace?.rootPath ?? null);
  const { documentId, projectId } = useDialogueStore();
  useEffect(() => {
    if (root && useTasksStore.getState().rootPath !== root)
      useTasksStore
        .getState()
        .loadTasks(root)
        .catch((error: unknown) => log.warn('dialogue.rail_load_tasks_failed', { error: errorMessage(error) }));
  }, [root]);
  const context = documentId && projectId ? { id: documentId, folder_id: projectId } : null;
  const add = async (ref: TaskSuggestionRef) => {
    if (!root || !context) return;
    try {
      const created = await createTaskFromSuggestion(useTasksStore, {
        suggestion: ref.suggestion,
        contextDocument: context,
        fallbackOrigin: { document_id: context.id, project_id: context.folder_id },
        rootPath: root,
      });
      if (!created) {
        log.warn('dialogue.add_task_unresolved_origin', { messageId: ref.messageId });
        notifications.notifyError(TASK_FAILED_TITLE, TASK_FAILED_TEXT);
        return;
      }
      await useChatStore.getState().setTaskSuggestionState(root, ref.messageId, ref.index, created.state);
    } catch (error) {
      log.warn('dialogue.add_task_failed', { error: errorMessage(error) });
      notifications.notifyError(TASK_FAILED_TITLE, TASK_FAILED_TEXT);
    }
  };
  const dismiss = (ref: TaskSuggestionRef) => {
    if (root) void useChatStore.getState().setTaskSuggestionState(root, ref.messageId, ref.index, { kind: 'dismissed', dismissed_at: new Date().toISOString() });
  };
  const lastAssistant = [...thread.messages].reverse().find((m) => m.kind === 'assistant');
  return (
    <RailCard
      icon="check"
      title="Proposed Tasks"
      action={<AddTaskButton enabled={Boolean(root && lastAssistant && context)} root={root} messageId={lastAssistant?.id ?? null} context={context} />}
    >
      {added.length > 0 && (
        <Stack gap={2} mb={6}>
          <Text size="xs" c="dimmed">
            Added
          </Text>
          {added.map((r) => (
            <Text key={`${r.messageId}:${r.index}`} size="sm" truncate title={r.suggestion.description}>
              {r.suggestion.description}
            </Text>
          ))}
        </Stack>
      )}
      {suggested.length > 0 && (
        <Stack gap={2}>
          <Text size="xs" c="dimmed">
            Suggested
          </Text>
          {suggested.map((r) => (
            <Group key={`${r.messageId}:${r.index}`} gap={4} wrap="nowrap">
              <Text size="sm" truncate style={{ flex: 1 }}>
                {r.suggestion.description}
              </Text>
              <ActionIcon icon="plus" size="sm" variant="subtle" label={`Add to tasks: ${r.suggestion.description}`} onClick={() => void add(r)} />
              <ActionIcon icon="xmark" size="sm" variant="subtle" label={`Dismiss task: ${r.suggestion.description}`} onClick={() => dismiss(r)} />
            </Group>
          ))}
        </Stack>
      )}
    </RailCard>
  );
}

function AddTaskButton({ enabled, root, messageId, context }: { enabled: boolean; root: string | null; messageId: string | null; context: { id: string; folder_id: string } | null }) {
  const [opened, setOpened] = useState(false);
  const [text, setText] = useState('');
  const close = () => {
    setOpened(false);
    setText('');
  };
  const submit = async () => {
    if (!root || !messageId || !context || text.trim() === '') return;
    const suggestion = { description: text.trim(), links: [documentTaskLink(context.id)], origin: { document_id: context.id, project_id: context.folder_id } };
    try {
      const created = await createTaskFromSuggestion(useTasksStore, { suggestion, contextDocument: context, rootPath: root });
      if (!created) {
        notifications.notifyError(TASK_FAILED_TITLE, TASK_FAILED_TEXT);
        return;
      }
      await useChatStore.getState().appendTaskSuggestion(root, messageId, { ...suggestion, state: created.state });
      close();
    } catch (error) {
      log.warn('dialogue.manual_task_failed', { error: errorMessage(error) });
      notifications.notifyError(TASK_FAILED_TITLE, TASK_FAILED_TEXT);
    }
  };
  return (
    <Popover opened={opened} onChange={(o) => (o ? setOpened(true) : close())} position="left" width={260} withinPortal>
      <Popover.Target>
        <ActionIcon icon="plus" size="sm" variant="subtle" label="Add a task" disabled={!enabled} onClick={() => setOpened((o) => !o)} />
      </Popover.Target>
      <Popover.Dropdown>
        <Textarea
          aria-label="Task description"
          placeholder="Describe the task..."
          minRows={2}
          autosize
          value={text}
          onChange={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              void submit();
            }
          }}
        />
        <Group justify="flex-end" gap="xs" mt="xs">
          <Button size="xs" variant="subtle" onClick={close}>
            Cancel
          </Button>
          <Button size="xs" disabled={text.trim() === ''} onClick={() => void submit()}>
            Add task
          </Button>
        </Group>
      </Popover.Dropdown>
    </Popover>
  );
}

// ---- dialogues pane ----

export interface DialoguesPaneProps {
  leftPanelOpened: boolean;
  onToggleLeftPanel: () => void;
  onResume: (threadId: string) => void;
}

const byUpdatedDesc = (a: ChatThread, b: ChatThread): number => (a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : 0);

export function DialoguesPane({ leftPanelOpened, onToggleLeftPanel, onResume }: DialoguesPaneProps) {
  const root = useWorkspaceStore((s) => s.workspace?.rootPath ?? null);
  const documents = useWorkspaceStore((s) => s.documents);
  const threads = useChatStore((s) => s.threads);
  useEffect(() => {
    if (root && useDialogueStore.getState().phase === 'idle') void useChatStore.getState().loadThreads(root);
  }, [root]);
  const items = useMemo(() => threads.filter((t) => t.dialogue).sort(byUpdatedDesc), [threads]);
  const now = Date.now();
  return (
    <ListFilter
      title="Dialogues"
      leftPanelOpened={leftPanelOpened}
      onToggleLeftPanel={onToggleLeftPanel}
      items={items}
      rowGap={8}
      keyOf={(t) => t.id}
      filterOptions={[
        { value: 'all', label: 'All', apply: (list) => list },
        { value: 'paused', label: 'Paused', apply: (list) => list.filter((t) => t.dialogue?.status === 'paused') },
        { value: 'active', label: 'Active', apply: (list) => list.filter((t) => t.dialogue?.status === 'active') },
      ]}
      initialFilter="all"
      emptyState={<Text c="dimmed">No open dialogues — your inbox of unfinished thinking. Start one from any document's chat.</Text>}
      renderRow={(thread) => {
        const record = thread.dialogue!;
        const doc = documents.find((d) => d.id === record.document_id);
        const status = !doc ? 'Document removed' : record.status === 'paused' ? 'Paused' : 'Active';
        return (
          <Paper p="sm" radius="md" withBorder data-testid="dialogue-row">
            <Group justify="space-between" wrap="nowrap" align="flex-start">
              <Stack gap={2} style={{ minWidth: 0 }}>
                <Text fw={600} size="sm">
                  {doc ? doc.title : 'Document removed'}
                </Text>
                <Text size="xs" c="dimmed">
                  {status} · {relativeTime(thread.updated_at, now)}
                </Text>
                <Text size="sm" lineClamp={3}>
                  {record.original_inquiry.trim() || thread.title}
                </Text>
              </Stack>
              <Button size="xs" variant="light" leftSection={<Icon name="pop-out" size={12} />} disabled={!doc} onClick={() => onResume(thread.id)}>
                {doc ? 'Resume' : "Can't resume"}
              </Button>
            </Group>
          </Paper>
        );
      }}
    />
  );
}
