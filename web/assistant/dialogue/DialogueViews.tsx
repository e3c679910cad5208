// The views of a dialogue session: the frame that takes the window over (context panel,
// conversation, session rail), the proposal cards under the assistant's replies, and the
// dialogues pane from which a paused dialogue is resumed.
import { Button, Group, Paper, Popover, Stack, Text, Textarea } from '@mantine/core';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { createLogger, errorMessage, notifications, requestNavigation } from '../../core';
import { createTaskFromSuggestion, documentTaskLink, relativeTime, useDocumentStore, useTasksStore } from '../../editor';
import { useSourcesStore } from '../../sources';
import { ActionIcon, ChipButton, FilterMenu, GlassPanel, Icon, ListFilter, PixelSquareLoader } from '../../ui';
import { useWorkspaceStore } from '../../workspace';
import { MessageList } from '../chat/MessageList';
import { PromptBar } from '../chat/PromptBar';
import { QuestionCard, ReviewCard } from '../chat/ReviewCards';
import { useChatController, type ChatController, type ChatLens } from '../chat/useChatController';
import { useChatStore } from '../stores';
import type { AssistantMessage, ChatThread } from '../threads';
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
import { SidebarFooter } from './SidebarFooter';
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
}

function useActiveThread(): ChatThread | null {
  const threadId = useDialogueStore((s) => s.threadId);
  return useChatStore((s) => s.threads.find((t) => t.id === threadId) ?? null);
}

const DOCUMENT_LENS: ChatLens = { kind: 'document' };

export function DialogueFrame({ children, devTools, onOpenSettings }: DialogueFrameProps) {
  const phase = useDialogueStore((s) => s.phase);
  const methodBody = useDialogueStore((s) => s.methodBody);
  const inquiry = useDocumentStore((s) => s.document?.inquiry ?? null);
  const thread = useActiveThread();
  const systemPrompt = useMemo(() => dialogueSystemPrompt(methodBody ?? '', { posture: dialoguePosture(inquiry) }), [methodBody, inquiry]);
  const chat = useChatController({ active: phase !== 'idle', pendingSurface: 'bottom', lens: DOCUMENT_LENS, forceIncludeActiveDocument: true, systemPrompt });
  const opened = useRef(false);

  // The assistant speaks first: once per mounted frame, into a dialogue thread still empty.
  useEffect(() => {
    if (phase === 'idle' || !thread || opened.current) return;
    if (thread.messages.length > 0 || chat.busy || chat.activeThreadId !== thread.id) return;
    opened.current = true;
    void chat.handleOpenDialogue();
  }, [phase, thread, chat]);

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
            chat={chat}
            footer={
              <SidebarFooter
                devTools={devTools}
                onOpenSettings={() => void useDialogueStore.getState().pauseDialogue().then(onOpenSettings)}
              />
            }
            onClose={pause}
          />
        ),
        main: <Conversation chat={chat} thread={thread} onEscape={pause} />,
        aside: <SessionRail thread={thread} />,
        modals: null,
      })}
    </>
  );
}

// ---- conversation ----

function Conversation({ chat, thread, onEscape }: { chat: ChatController; thread: ChatThread; onEscape: () => void }) {
  const pending = pendingInquiryProposal(thread.messages);
  const pendingKey = pending ? `${pending.messageId}:${pending.updateIndex}` : null;
  const lastActed = useRef<string | null>(null);
  // A question the assistant asks the writer mid-turn takes the prompt bar's place until it is answered.
  const question = chat.pendingQuestion && (chat.pendingQuestion.threadId === null || chat.pendingQuestion.threadId === thread.id) ? chat.pendingQuestion : null;
  return (
    <section
      role="region"
      aria-label="Dialogue conversation"
      data-testid="dialogue-conversation"
      style={{ display: 'flex', flexDirection: 'column', height: '100vh', boxSizing: 'border-box', padding: '40px 24px 16px' }}
    >
      <div style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', maxWidth: 760, width: '100%', margin: '0 auto' }}>
        <MessageList
          messages={chat.messages}
          compact
          fillContent
          headline="Starting the dialogue…"
          emptyState={
            <Group gap="xs">
              <PixelSquareLoader label="Starting dialogue" />
              <Text fw={700}>Starting the dialogue…</Text>
            </Group>
          }
          onRetryError={chat.handleRetryError}
          onContinueError={chat.handleContinueError}
          renderMessageExtra={(message) =>
            message.kind === 'assistant'
              ? (message.dialogue_updates ?? []).map((update, index) =>
                  update.proposed_inquiry === undefined ? null : (
                    <ProposalLine key={index} message={message} index={index} update={update} pending={pendingKey === `${message.id}:${index}`} lastActed={lastActed} />
                  ),
                )
              : null
          }
        />
      </div>
      <div style={{ maxWidth: 760, width: '100%', margin: '12px auto 0' }}>
        {question ? (
          <QuestionCard question={question} onAnswer={chat.answerQuestion} onCancel={chat.abortStream} />
        ) : (
          <PromptBar chat={chat} variant="unwrapped" autoFocus placeholder="Respond…" showActiveContextChip={false} onEscapeKeyDown={onEscape} />
        )}
      </div>
    </section>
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
  const decide = (action: 'confirm' | 'reject') =>
    act(() =>
      action === 'confirm'
        ? useDialogueStore.getState().confirmProposal({ messageId: message.id, updateIndex: index, draft: { inquiry, why } })
        : useDialogueStore.getState().rejectProposal({ messageId: message.id, updateIndex: index }),
    );
  return (
    <div data-testid="proposal-card" style={{ marginTop: 8 }}>
      <ReviewCard
        heading="Commit this inquiry?"
        closeLabel="Reject the proposed inquiry"
        cancelLabel="Reject"
        rows={[]}
        escapeCloses={false}
        onCancel={() => void decide('reject')}
        error={error && lastActed.current === key ? error : undefined}
        footerRight={
          <Button size="xs" loading={working} disabled={working || inquiry.trim() === ''} onClick={() => void decide('confirm')}>
            Confirm
          </Button>
        }
      >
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
      </ReviewCard>
    </div>
  );
}

// ---- context panel ----

function ContextPanel({ chat, footer, onClose }: { chat: ChatController; footer: ReactNode; onClose: () => void }) {
  const document = useDocumentStore((s) => s.document);
  const sources = useSourcesStore((s) => s.sources);
  const [filter, setFilter] = useState<'document' | 'workspace'>('document');
  const [expanded, setExpanded] = useState(false);
  const inquiry = (document?.inquiry ?? '').trim();
  const shown: readonly { id: string; title: string }[] = filter === 'document' ? chat.documentSourceRows : sources;
  return (
    <GlassPanel
      panelProps={{ role: 'region', 'aria-label': 'Dialogue context' }}
      header={
        <Group justify="flex-end" p="xs">
          <ActionIcon icon="xmark" label="Close dialogue" variant="subtle" onClick={onClose} />
        </Group>
      }
      footer={footer}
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
