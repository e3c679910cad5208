// The chat panel on the right of the main window: its header with the thread menu, the message
// list, the card area (question, task and memory reviews, or the prompt bar), the prompt preview
// and the "Add to Margin" menu on assistant text.
import { Button, Textarea } from '@mantine/core';
import { useEffect, useMemo, useState, type MouseEvent } from 'react';

import { createLogger, notifications, shellClipboard } from '../../core';
import { createMarginEntry, parseMarginEntries, relativeTime, useMarginStore, useDocumentStore } from '../../editor';
import { AppModal, ContextMenu, HeaderBar, Icon, type MenuEntry, MenuPopover, PanelHeaderActionIcon } from '../../ui';
import { collapseWhitespace, makeId, truncateText } from '../../workspace';
import { threadTitle, type ChatThread } from '../threads';
import classes from './chat.module.css';
import { mentionPlainText } from './MentionText';
import { MessageList } from './MessageList';
import { DEFAULT_PLACEHOLDER, PromptBar } from './PromptBar';
import { MemoryReviewCard, QuestionCard, TaskReviewCard, undecided } from './ReviewCards';
import { useChatController, type ChatController, type ChatLens } from './useChatController';

const log = createLogger('chat');

const TITLE_CHARS = 40;

/**
 * The title shown for a thread: an automatic title is rebuilt from the first message with its
 * mentions as their labels (the stored one may have cut a token in half); a given one is shown
 * with its tokens as labels.
 */
export function threadDisplayTitle(thread: Pick<ChatThread, 'title' | 'messages'>): string {
  const first = thread.messages.find((m) => m.kind === 'user');
  if (first && first.kind === 'user' && first.text.trim() !== '' && thread.title === threadTitle(thread.messages))
    return truncateText(collapseWhitespace(mentionPlainText(first.text)), TITLE_CHARS);
  return mentionPlainText(thread.title).trim();
}

export interface LensLabels {
  region: string;
  composer: string;
  headline: string;
  placeholder: string;
}

export function lensLabels(lens: ChatLens): LensLabels {
  if (lens.kind === 'source') return { region: 'Source chat', composer: 'Source chat composer', headline: 'Ask of this source', placeholder: 'Ask of this source…' };
  if (lens.kind === 'workspace')
    return { region: 'Workspace chat', composer: 'Workspace chat composer', headline: 'Ask about your workspace', placeholder: 'Ask Claude…' };
  return { region: 'Document chat', composer: 'Document chat composer', headline: 'Ask of this document', placeholder: DEFAULT_PLACEHOLDER };
}

/** The selected text when the selection lies inside one assistant message; null otherwise. */
export function assistantSelectionText(selection: Selection | null): string | null {
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const owner = (node: Node | null) => (node instanceof Element ? node : node?.parentElement)?.closest('[data-chat-role="assistant"]') ?? null;
  const start = owner(selection.anchorNode);
  if (!start || start !== owner(selection.focusNode)) return null;
  const text = selection.toString().trim();
  return text === '' ? null : text;
}

async function addToMargin(root: string, text: string): Promise<void> {
  const documentPath = useDocumentStore.getState().selectedRelativePath;
  if (!documentPath) return;
  const margin = useMarginStore.getState();
  const ok = await margin.appendMarginEntryToDocument(root, documentPath, { markdown: text }).catch(() => false);
  if (!ok) {
    notifications.notifyError("Couldn't add to Margin", new Error('Margin write failed'));
    return;
  }
  const state = useMarginStore.getState();
  const entries = state.documentPath === documentPath ? parseMarginEntries(state.body) : [];
  const entry = [...entries].reverse().find((e) => e.body.trim() === text.trim()) ?? createMarginEntry({ body: text, id: makeId('mg') });
  notifications.notifyUndoableSuccess('Added to Margin', () => {
    void useMarginStore
      .getState()
      .removeMarginEntryFromDocument(root, documentPath, entry)
      .then((removed) => {
        if (removed) return;
        log.warn('chat_margin_undo_refused', { documentPath });
        notifications.showAction({ title: "Couldn't undo", tone: 'error', message: 'Open the Margin to remove the note.' });
      });
  });
}

function PromptPreview({ chat }: { chat: ChatController }) {
  const [text, setText] = useState(chat.previewPrompt ?? '');
  useEffect(() => setText(chat.previewPrompt ?? ''), [chat.previewPrompt]);
  const opened = chat.previewPrompt !== null;
  const canSend = (text.trim() !== '' || chat.previewHasChips) && !chat.busy;
  return (
    <AppModal opened={opened} onClose={() => chat.setPreviewPrompt(null)} title="Prompt preview" size="lg">
      <div className={classes.previewField}>
        <div className={classes.previewLabel}>Context</div>
        <pre className={classes.previewContext} aria-label="Context">
          {chat.previewContextPrompt}
        </pre>
      </div>
      <Textarea label="User prompt" autosize minRows={3} maxRows={8} value={text} onChange={(e) => setText(e.currentTarget.value)} />
      <div className={classes.reviewFooter}>
        <Button variant="subtle" size="xs" onClick={() => chat.setPreviewPrompt(null)}>
          Cancel
        </Button>
        <Button size="xs" className={classes.primaryButton} disabled={!canSend} onClick={() => chat.sendPreviewPrompt(text)}>
          Send
        </Button>
      </div>
    </AppModal>
  );
}

export interface DocumentChatPanelProps {
  active?: boolean;
  chat: ChatController;
  ariaLabel?: string;
  composerAriaLabel?: string;
  headline?: string;
  placeholder?: string;
}

export function DocumentChatPanel({
  chat,
  ariaLabel = 'Document chat',
  composerAriaLabel = 'Document chat composer',
  headline,
  placeholder,
}: DocumentChatPanelProps) {
  const [menuAt, setMenuAt] = useState<{ x: number; y: number; text: string } | null>(null);
  const root = chat.root;
  const thread = chat.activeThread;
  const question = chat.pendingQuestion && (chat.pendingQuestion.threadId === null || chat.pendingQuestion.threadId === thread?.id) ? chat.pendingQuestion : null;
  const taskReview = useMemo(() => (thread ? undecided(thread.messages, 'task_suggestions') : null), [thread]);
  const memoryReview = useMemo(() => (thread ? undecided(thread.messages, 'memory_suggestions') : null), [thread]);
  const hasDocument = useDocumentStore((s) => s.document !== null);
  if (!root) return null;

  const onContextMenu = (event: MouseEvent<HTMLDivElement>) => {
    if (!hasDocument) return;
    const text = assistantSelectionText(window.getSelection());
    if (!text) return;
    event.preventDefault();
    setMenuAt({ x: event.clientX, y: event.clientY, text });
  };
  const menuItems: MenuEntry[] = menuAt
    ? [
        { id: 'margin', label: 'Add to Margin', leftIcon: 'notepad', onSelect: () => void addToMargin(root, menuAt.text) },
        { id: 'copy', label: 'Copy', leftIcon: 'copy', onSelect: () => void shellClipboard().writeText(menuAt.text) },
      ]
    : [];

  let card;
  if (question) card = <QuestionCard question={question} onAnswer={chat.answerQuestion} onCancel={chat.abortStream} />;
  else if (taskReview) card = <TaskReviewCard key={taskReview.message.id} root={root} message={taskReview.message} items={taskReview.items} />;
  else if (memoryReview) card = <MemoryReviewCard key={memoryReview.message.id} root={root} message={memoryReview.message} items={memoryReview.items} />;
  else
    card = (
      <PromptBar
        chat={chat}
        variant="wrapped"
        autoFocus={false}
        focusRequest={chat.chatFocusRequest}
        placeholder={placeholder ?? DEFAULT_PLACEHOLDER}
        ariaLabel={composerAriaLabel}
      />
    );

  return (
    <section className={classes.chatPanel} aria-label={ariaLabel} onContextMenu={onContextMenu}>
      <MessageList
        key={chat.activeThreadId ?? 'none'}
        messages={chat.messages}
        compact
        suggestions={chat.defaultSuggestions}
        headline={headline}
        onSuggestionClick={chat.setComposerBody}
        onRetryError={chat.handleRetryError}
        onContinueError={chat.handleContinueError}
        scrollToLatestSurface="panel"
      />
      <div className={classes.cardArea}>{card}</div>
      <PromptPreview chat={chat} />
      {menuAt && <ContextMenu items={menuItems} position={{ x: menuAt.x, y: menuAt.y }} onClose={() => setMenuAt(null)} />}
    </section>
  );
}

function ThreadMenu({ chat, title }: { chat: ChatController; title: string }) {
  const [opened, setOpened] = useState(false);
  const target = chat.lens.kind === 'source' ? chat.lens.source.id : chat.lens.kind === 'document' ? (chat.document?.id ?? null) : null;
  useEffect(() => setOpened(false), [target]);
  const streaming = chat.busy;
  useEffect(() => {
    if (streaming) setOpened(false);
  }, [streaming]);
  const items: MenuEntry[] = chat.threads.map((t) => ({
    id: t.id,
    label: (
      <span className={classes.threadRow}>
        <span className={classes.threadTitle}>{threadDisplayTitle(t)}</span>
        <span className={classes.threadTime}>{relativeTime(t.updated_at)}</span>
      </span>
    ),
    leftIcon: t.id === chat.activeThreadId ? 'check' : undefined,
    active: t.id === chat.activeThreadId,
    onSelect: () => {
      if (t.id !== chat.activeThreadId) chat.handleSwitchThread(t.id);
    },
  }));
  if (items.length > 0) items.push({ id: 'divider', type: 'divider' });
  items.push({ id: 'new-thread', label: 'New thread', leftIcon: 'plus', disabled: streaming, onSelect: chat.handleNewThread });
  if (chat.dialogueSkill) items.push({ id: 'new-dialogue', label: 'New Dialogue', leftIcon: 'sparkle', disabled: streaming, onSelect: () => void chat.handleStartDialogue() });
  if (streaming) return <span className={classes.headerTitle}>{title}</span>;
  return (
    <MenuPopover
      opened={opened}
      onChange={setOpened}
      position="bottom-start"
      contentWidth="210px"
      items={items}
      target={
        <button type="button" className={classes.headerTitleButton}>
          <span className={classes.headerTitle}>{title}</span>
          <Icon name="chevron-down" size={10} />
        </button>
      }
    />
  );
}

export interface ChatSidePanelProps {
  lens: ChatLens;
  onTogglePanel: () => void;
}

export function ChatSidePanel({ lens, onTogglePanel }: ChatSidePanelProps) {
  const chat = useChatController({ pendingSurface: 'sidePanel', resetComposerOnTargetChange: true, lens });
  const labels = lensLabels(lens);
  const title = (chat.activeThread && threadDisplayTitle(chat.activeThread)) || 'Chat';
  return (
    <div className={classes.sidePanel} data-testid="chat-side-panel" data-lens={lens.kind}>
      <HeaderBar area="right" leading={<ThreadMenu chat={chat} title={title} />} trailing={<PanelHeaderActionIcon icon="sidebar" label="Hide right panel" onClick={onTogglePanel} />} />
      <DocumentChatPanel
        chat={chat}
        ariaLabel={labels.region}
        composerAriaLabel={labels.composer}
        headline={labels.headline}
        placeholder={labels.placeholder}
      />
    </div>
  );
}
