// The chat controller: binds a chat view to the chat store for one lens (the open document, a
// source or the whole workspace), holds the composer's value and turns the writer's input into
// assistant turns.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';

import { createLogger, effortOptions, invokePlugin, normalizeEffort, normalizeModel, type Effort } from '../../core';
import { useDocumentStore } from '../../editor';
import { useAiReadinessStore } from '../../model';
import { useSourcesStore } from '../../sources';
import { isSourceAnnotation, useSearchIndexStore, useWorkspaceStore, type DocumentRecord, type SourceRecord } from '../../workspace';
import { useChatStore, useSkillsStore } from '../stores';
import type { ComposerSlot } from '../chatStore';
import { buildSourceContext, documentContextPreview, sourceContextText, type SkillResult } from '../contextBuilders';
import { contextContractValues, folderBriefText, liveDocumentComments, type ContextAvailability } from '../contextPrimitives';
import { assistantReaders } from '../hooks';
import { researchSkillPrompt } from '../prompts';
import { computeContextMeter, fromStoredUsage, threadContextMeter, type ContextMeter } from '../requestShaping';
import { BUILT_IN_SKILLS, defaultDialogueSkill, findSkill, installedOnly, skillPickerItems, type Skill, type SkillPickerItem } from '../skills/manifest';
import { activeThreadOf, recentChatThreads, type ChatThread, type ContextChip, type MessageContext, type ThreadFocus } from '../threads';
import { composerHasContent, EMPTY_COMPOSER_VALUE, type ComposerValue, type MentionRecord } from './mentions';
import type { ListMessage } from './Rows';

const log = createLogger('chat');

export type ChatLens = { kind: 'document' } | { kind: 'source'; source: SourceRecord; content?: string } | { kind: 'workspace' };

export type ActiveContext =
  | { kind: 'workspace' }
  | { kind: 'source'; id: string; title: string }
  | { kind: 'document'; id: string; title: string; includeBody: boolean };

export interface ChatControllerOptions {
  active?: boolean;
  pendingSurface?: ComposerSlot;
  defaultSurfaceId?: string;
  resetComposerOnTargetChange?: boolean;
  lens?: ChatLens;
  forceIncludeActiveDocument?: boolean;
  systemPrompt?: string;
}

export interface SkillTriggerContext {
  availability: ContextAvailability;
  hasConnectedSources: boolean;
}

export const SOURCE_SUGGESTIONS = ['Summarize the main claim', 'What does this support or counter?', 'Pull the strongest quote'];
export const DOCUMENT_SUGGESTIONS = ['Find a counter to the hook', 'Tighten the pivot', 'Suggest a missing comment'];
const DOCUMENT_SOURCE_ROWS = 5;
const ZERO_USAGE = { input_tokens: 0, output_tokens: 0, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 };
const SOURCE_TOKEN = /\[\[source:([A-Za-z0-9_-]+)\]\]/gu;

/** The ids of the sources a body names with source tokens, in order, joined by spaces. */
export function bodySourceIds(body: string): string {
  // Asked on every change of the document store, mostly about the same body.
  if (body !== lastScan.body) lastScan = { body, ids: Array.from(body.matchAll(SOURCE_TOKEN), (m) => m[1]).join(' ') };
  return lastScan.ids;
}
let lastScan = { body: '', ids: '' };

/** The open document as the chat follows it: not its body, which changes with every edit. */
export type ChatDocument = Pick<DocumentRecord, 'id' | 'title' | 'folder_id'> & { inquiry: string | null };

/** The sources a document refers to (its comments' links and mentions, source tokens in its body), at most five. */
export function documentSourceRows(
  document: { id: string; bodySourceIds: string },
  annotations: ReturnType<typeof assistantReaders>['annotations'] extends () => infer A ? A : never,
  sources: readonly SourceRecord[],
): { id: string; title: string; path: string }[] {
  const latest = new Map<string, string>();
  const note = (id: string | undefined, at: string) => {
    if (!id) return;
    const before = latest.get(id);
    if (before === undefined || before < at) latest.set(id, at);
  };
  for (const a of liveDocumentComments(annotations, document.id)) {
    for (const link of a.links) note(link.target_source_id, a.updated_at);
    for (const m of a.mentions) note(m.target_source_id, a.updated_at);
  }
  for (const a of annotations) {
    if (!isSourceAnnotation(a) || a.deleted_at || a.inquiry_relation) continue;
    const refers = a.links.some((l) => l.target_document_id === document.id) || a.mentions.some((m) => m.target_document_id === document.id);
    if (refers) note(a.target.source_id, a.updated_at);
  }
  for (const id of document.bodySourceIds.split(' ')) if (id) note(id, '');
  return [...latest.entries()]
    .sort((a, b) => (a[1] < b[1] ? 1 : a[1] > b[1] ? -1 : 0))
    .map(([id]) => sources.find((s) => s.id === id))
    .filter((s): s is SourceRecord => s !== undefined)
    .slice(0, DOCUMENT_SOURCE_ROWS)
    .map((s) => ({ id: s.id, title: s.title, path: s.path }));
}

/** The text of the source in a source lens: the given content, else the sources view's selection. */
function lensSourceText(lens: Extract<ChatLens, { kind: 'source' }>): string {
  if (lens.content !== undefined) return lens.content;
  const sources = useSourcesStore.getState();
  return sources.selectedSourceId === lens.source.id ? sources.selectedSourceContent : '';
}

// The workspace listing of a request ("Other documents") comes from the search index, built on first use.
function ensureSearchIndex(root: string): Promise<void> {
  return useSearchIndexStore
    .getState()
    .buildIndex(root)
    .catch((error: unknown) => log.warn('chat.search_index_failed', { error: String(error) }));
}

export function useChatController(options: ChatControllerOptions = {}) {
  const {
    active = true,
    pendingSurface = 'sidePanel',
    defaultSurfaceId = 'chat-default',
    resetComposerOnTargetChange = false,
    lens = { kind: 'document' } as ChatLens,
    forceIncludeActiveDocument = false,
    systemPrompt,
  } = options;

  const workspace = useWorkspaceStore((s) => s.workspace);
  const root = workspace?.rootPath ?? null;
  // Only what the chat shows of the open document: the record changes with every edit. The
  // body is read when a request or preview is built.
  const openDocument = useDocumentStore(
    useShallow((s): ChatDocument | null =>
      s.document ? { id: s.document.id, title: s.document.title, folder_id: s.document.folder_id, inquiry: s.document.inquiry ?? null } : null,
    ),
  );
  const openSourceIds = useDocumentStore((s) => (lens.kind === 'document' && s.document ? bodySourceIds(s.document.body) : ''));
  const document = lens.kind === 'document' ? openDocument : null;
  const sources = useSourcesStore((s) => s.sources);
  const backendMode = useAiReadinessStore((s) => s.backendMode);
  const threads = useChatStore((s) => s.threads);
  const activeThreadId = useChatStore((s) => s.activeThreadId);
  const streamAbort = useChatStore((s) => s.streamAbort);
  const streamStatus = useChatStore((s) => s.streamStatus);
  const streamingTarget = useChatStore((s) => s.streamingTarget);
  const pendingQuestion = useChatStore((s) => s.pendingQuestion);
  const pendingSuggestion = useChatStore((s) => s.pending[pendingSurface].suggestion);
  const chatFocusRequest = useChatStore((s) => s.chatFocusRequest);

  const [composerValue, setComposerValue] = useState<ComposerValue>(EMPTY_COMPOSER_VALUE);
  const [pendingSuggestionToFill, setPendingSuggestionToFill] = useState<{ text: string; mentions?: MentionRecord[]; chips?: ContextChip[]; serial: number } | null>(null);
  const [previewPrompt, setPreviewPrompt] = useState<string | null>(null);
  const previewValue = useRef<ComposerValue | null>(null);
  const [attaching, setAttaching] = useState(false);

  const activeThread = useMemo(() => activeThreadOf(threads, activeThreadId), [threads, activeThreadId]);
  const busy = streamAbort !== null;
  const includeBody = forceIncludeActiveDocument
    ? true
    : activeThread?.focus?.kind === 'document'
      ? (activeThread.focus.includeBody ?? true)
      : true;
  const model = normalizeModel(activeThread?.model ?? workspace?.settings.ai?.default_model);
  const effort: Effort = (activeThread?.effort as Effort | undefined) ?? 'medium';
  const normalizedEffort = normalizeEffort({ backendMode, model, effort });

  const messages = useMemo((): ListMessage[] => {
    const list: ListMessage[] = activeThread ? [...activeThread.messages] : [];
    if (active && streamingTarget && activeThread && streamingTarget.threadId === activeThread.id)
      list.push({ kind: 'streaming', id: streamingTarget.messageId, created_at: streamingTarget.created_at });
    return list;
  }, [active, activeThread, streamingTarget]);

  const contextMeter: ContextMeter = useMemo(
    () => (activeThread && threadContextMeter(activeThread.messages, model)) ?? computeContextMeter(fromStoredUsage(ZERO_USAGE), model),
    [activeThread, model],
  );

  const lensTargetId = lens.kind === 'source' ? lens.source.id : lens.kind === 'document' ? (openDocument?.id ?? null) : null;

  const activeContext: ActiveContext | null = useMemo(() => {
    if (lens.kind === 'workspace') return { kind: 'workspace' };
    if (lens.kind === 'source') return { kind: 'source', id: lens.source.id, title: lens.source.title };
    if (!document) return null;
    return { kind: 'document', id: document.id, title: document.title, includeBody };
  }, [lens, document, includeBody]);

  const annotations = assistantReaders().annotations();
  const rows = useMemo(
    () => (document ? documentSourceRows({ id: document.id, bodySourceIds: openSourceIds }, annotations, sources) : []),
    [document, openSourceIds, annotations, sources],
  );

  const installed = useSkillsStore((st) => st.skills);
  const skillList: Skill[] = useMemo(() => [...BUILT_IN_SKILLS, ...installedOnly(installed)], [installed]);

  const skillTriggerContext: SkillTriggerContext | undefined = useMemo(() => {
    if (lens.kind !== 'document' || !document) return undefined;
    return {
      availability: contextContractValues({
        inquiry: (document.inquiry ?? '').trim() !== '',
        comments: liveDocumentComments(annotations, document.id).length > 0,
        margin: false,
        sources: sources.length > 0 || annotations.some(isSourceAnnotation),
        selection: false,
        projectBrief: folderBriefText(workspace, document.folder_id) !== '',
      }),
      hasConnectedSources: rows.length > 0,
    };
  }, [lens.kind, document, annotations, sources, workspace, rows.length]);

  const dialogueSkill =
    lens.kind === 'document' && skillTriggerContext && !activeThread?.dialogue ? defaultDialogueSkill(installed, skillTriggerContext.availability) : null;
  const oneShotSkillCandidates: SkillPickerItem[] = skillTriggerContext
    ? skillPickerItems({ skills: skillList, ...skillTriggerContext }, '', { mode: 'available' })
    : [];

  const defaultSuggestions = lens.kind === 'source' ? SOURCE_SUGGESTIONS : DOCUMENT_SUGGESTIONS;

  const clearComposer = useCallback(() => {
    setComposerValue(EMPTY_COMPOSER_VALUE);
    setPreviewPrompt(null);
    previewValue.current = null;
  }, []);

  // A new lens target (when asked) or, in the side panel, another active thread clears the composer.
  const lastTarget = useRef(lensTargetId);
  useEffect(() => {
    if (lastTarget.current === lensTargetId) return;
    lastTarget.current = lensTargetId;
    if (resetComposerOnTargetChange) clearComposer();
  }, [lensTargetId, resetComposerOnTargetChange, clearComposer]);
  const lastThread = useRef(activeThread?.id ?? null);
  useEffect(() => {
    const id = activeThread?.id ?? null;
    if (lastThread.current === id) return;
    lastThread.current = id;
    if (pendingSurface === 'sidePanel') clearComposer();
  }, [activeThread?.id, pendingSurface, clearComposer]);

  // Threads follow the open workspace, unless a dialogue runs on the one in memory.
  useEffect(() => {
    if (!root || !active) return;
    const state = useChatStore.getState();
    const running = activeThreadOf(state.threads, state.activeThreadId)?.dialogue?.status === 'active';
    if (!running) void state.loadThreads(root);
  }, [root, active]);

  // A suggestion for this surface goes into the composer once.
  useEffect(() => {
    if (pendingSuggestion === null) return;
    const text = useChatStore.getState().consumeSuggestion(pendingSurface);
    if (text !== null) setPendingSuggestionToFill((p) => ({ text, serial: (p?.serial ?? 0) + 1 }));
  }, [pendingSuggestion, pendingSurface]);

  const setComposerBody = useCallback((text: string) => {
    setPendingSuggestionToFill((p) => ({ text, serial: (p?.serial ?? 0) + 1 }));
  }, []);

  const focusFor = useCallback((): ThreadFocus | null => {
    if (lens.kind === 'source') return { kind: 'source', id: lens.source.id };
    if (lens.kind === 'document' && document) return { kind: 'document', id: document.id, includeBody };
    return null;
  }, [lens, document, includeBody]);

  /** The request of a turn for this lens. */
  const buildRequest = useCallback(
    (extra: { skillResults?: SkillResult[]; systemPrompt?: string } = {}): Record<string, unknown> | null => {
      const readers = assistantReaders();
      const allAnnotations = readers.annotations();
      const sourceAnnotations = allAnnotations.filter((a) => isSourceAnnotation(a) && !a.deleted_at);
      const common = { sources: readers.sources(), sourceAnnotations, model, effort: normalizedEffort ?? effort, surfaceId: defaultSurfaceId };
      const prompt = extra.systemPrompt ?? systemPrompt;
      if (lens.kind === 'source') {
        return { lens: 'source', source: { id: lens.source.id, title: lens.source.title, body: lensSourceText(lens) }, ...common };
      }
      if (lens.kind === 'workspace') return { lens: 'workspace', ...common, ...(prompt ? { systemPrompt: prompt } : {}) };
      const doc = useDocumentStore.getState().document;
      if (!doc) return null;
      const brief = folderBriefText(useWorkspaceStore.getState().workspace, doc.folder_id);
      return {
        lens: 'document',
        document: { id: doc.id, title: doc.title, inquiry: doc.inquiry ?? null, body: doc.body, folder_id: doc.folder_id },
        // Chats send no document comments: the document context has no comment section here.
        documentComments: [],
        ...common,
        tasks: [],
        skillResults: extra.skillResults ?? [],
        ...(brief.trim() !== '' ? { projectBrief: brief } : {}),
        includeBody,
        ...(prompt ? { systemPrompt: prompt } : {}),
      };
    },
    [lens, model, normalizedEffort, effort, defaultSurfaceId, systemPrompt, includeBody],
  );

  const submitValue = useCallback(
    async (value: ComposerValue): Promise<boolean> => {
      if (!root) return false;
      if (lens.kind === 'document' && !useDocumentStore.getState().document) return false;
      if (!composerHasContent(value) || useChatStore.getState().streamAbort) return false;
      setComposerValue(EMPTY_COMPOSER_VALUE);
      const context: MessageContext | undefined =
        activeContext && activeContext.kind !== 'workspace' ? { kind: activeContext.kind, id: activeContext.id, title: activeContext.title } : undefined;
      const thread = await useChatStore.getState().appendUserMessage(root, value.body, pendingSurface, focusFor(), context, value.chips);
      if (!thread) {
        // The message was refused (a reply still streams, or saving failed): the writer's words go back.
        setPendingSuggestionToFill((p) => ({ text: value.body, mentions: value.mentions, chips: value.chips, serial: (p?.serial ?? 0) + 1 }));
        setComposerValue(value);
        return false;
      }
      let turnPrompt: string | undefined;
      let skillMentions = value.skillMentions;
      if (lens.kind === 'document') {
        const research = skillMentions.map((m) => findSkill(m.skill_id, installed)).find((s) => s?.manifest.execution_mode === 'research');
        if (research) {
          turnPrompt = researchSkillPrompt(research.procedureBody.trim());
          skillMentions = skillMentions.filter((m) => m.skill_id !== research.manifest.id);
        }
      }
      let skillResults: SkillResult[] = [];
      if (skillMentions.length > 0) {
        try {
          skillResults = await useSkillsStore.getState().runMentionedSkills(
            { skillMentions, mentions: value.mentions },
            { invokingDocumentId: useDocumentStore.getState().document?.id, connectedSourceIds: rows.map((r) => r.id) },
          );
        } catch (error) {
          log.warn('chat.mentioned_skills_failed', { error: String(error) });
        }
      }
      await ensureSearchIndex(root);
      const request = buildRequest({ skillResults, systemPrompt: turnPrompt });
      if (!request) return false;
      await useChatStore.getState().streamAssistant(root, request);
      return true;
    },
    [root, lens.kind, activeContext, pendingSurface, focusFor, installed, rows, buildRequest],
  );

  const handleSubmit = useCallback(() => submitValue(composerValue), [submitValue, composerValue]);

  const previewContextPrompt = useMemo(() => {
    if (previewPrompt === null) return '';
    const readers = assistantReaders();
    if (lens.kind === 'source')
      return sourceContextText(buildSourceContext({ id: lens.source.id, title: lens.source.title, body: lensSourceText(lens) }, readers.annotations()));
    const open = useDocumentStore.getState().document;
    if (lens.kind === 'document' && document && open?.id === document.id)
      return documentContextPreview({ document: open, sources: readers.sources(), annotations: readers.annotations(), tasks: [], includeBody });
    return '';
  }, [previewPrompt, lens, document, includeBody]);

  const handlePreview = useCallback(() => {
    if (!composerHasContent(composerValue) || busy) return;
    previewValue.current = composerValue;
    setPreviewPrompt(composerValue.body.trim());
  }, [composerValue, busy]);

  const sendPreviewPrompt = useCallback(
    (text: string) => {
      const value = previewValue.current;
      setPreviewPrompt(null);
      previewValue.current = null;
      if (value) void submitValue({ ...value, body: text });
    },
    [submitValue],
  );

  const ensureThread = useCallback((): ChatThread | null => {
    if (!root) return null;
    return activeThread ?? useChatStore.getState().newThread(root, focusFor());
  }, [root, activeThread, focusFor]);

  const handleSelectModel = useCallback(
    (next: string) => {
      const thread = ensureThread();
      if (root && thread) void useChatStore.getState().setThreadModel(root, thread.id, next as ChatThread['model'] & string);
    },
    [root, ensureThread],
  );
  const handleSelectEffort = useCallback(
    (next: Effort) => {
      const thread = ensureThread();
      if (root && thread) void useChatStore.getState().setThreadEffort(root, thread.id, next as NonNullable<ChatThread['effort']>);
    },
    [root, ensureThread],
  );

  const handleNewThread = useCallback(() => {
    if (!root) return;
    useChatStore.getState().newThread(root, focusFor());
    clearComposer();
  }, [root, focusFor, clearComposer]);

  const handleSwitchThread = useCallback(
    (id: string) => {
      if (!root) return;
      void useChatStore.getState().switchThread(root, id);
      clearComposer();
    },
    [root, clearComposer],
  );

  const handleToggleIncludeActiveDocument = useCallback(() => {
    if (!root || lens.kind !== 'document' || !document) return;
    void useChatStore.getState().setActiveDocumentIncluded(root, document.id, !includeBody);
  }, [root, lens.kind, document, includeBody]);

  // A retry or a continuation is a turn like any other: its request lists the other documents,
  // from the search index, also when no message of this session went out before it.
  const handleRetryError = useCallback(
    async (messageId: string) => {
      if (!root) return;
      await ensureSearchIndex(root);
      const request = buildRequest();
      if (request) await useChatStore.getState().retryErrorMessage(root, messageId, request);
    },
    [root, buildRequest],
  );
  const handleContinueError = useCallback(
    async (messageId: string) => {
      if (!root) return;
      await ensureSearchIndex(root);
      const request = buildRequest();
      if (request) await useChatStore.getState().continueErrorMessage(root, messageId, request);
    },
    [root, buildRequest],
  );

  const handleOpenDialogue = useCallback(async () => {
    if (!root || !activeThread || (lens.kind === 'document' && !document)) return false;
    // The opening turn lists the other documents too.
    await ensureSearchIndex(root);
    const request = buildRequest();
    if (!request) return false;
    return useChatStore.getState().openDialogue(root, activeThread.id, request);
  }, [root, activeThread, lens.kind, document, buildRequest]);

  const handleStartDialogue = useCallback(async () => {
    if (!root || !dialogueSkill) return;
    await useSkillsStore.getState().runSkill(dialogueSkill.manifest.id, { origin: 'chat' });
  }, [root, dialogueSkill]);

  const handleAttachPdf = useCallback(async (): Promise<{ id: string; title: string; path: string } | null> => {
    if (!root || lens.kind !== 'document') return null;
    setAttaching(true);
    try {
      const path = await chooseFile([{ name: 'PDF', extensions: ['pdf'] }]);
      if (!path) return null;
      const source = await useSourcesStore.getState().importPdfSource(root, path);
      return source ? { id: source.id, title: source.title, path: source.path } : null;
    } catch (error) {
      log.warn('chat.attach_pdf_failed', { error: String(error) });
      return null;
    } finally {
      setAttaching(false);
    }
  }, [root, lens.kind]);

  return {
    activeThread,
    activeThreadId: activeThread?.id ?? null,
    activeContext,
    attaching,
    busy,
    chatFocusRequest,
    contextMeter,
    composerValue,
    pendingSuggestionToFill,
    defaultSuggestions,
    document,
    handleAttachPdf,
    handleContinueError,
    handleNewThread,
    handlePreview,
    handleRetryError,
    handleSubmit,
    handleSwitchThread,
    handleSelectModel,
    handleSelectEffort,
    handleToggleIncludeActiveDocument,
    model,
    effort: normalizedEffort ?? effort,
    effortChoices: effortOptions({ backendMode, model }),
    backendMode,
    handleStartDialogue,
    handleOpenDialogue,
    dialogueSkill,
    oneShotSkillCandidates,
    documentSourceRows: rows,
    messages,
    pendingQuestion,
    answerQuestion: (answers: Record<string, string>) => useChatStore.getState().answerQuestion(answers),
    abortStream: () => useChatStore.getState().abortStream(),
    previewContextPrompt,
    previewHasChips: (previewValue.current?.chips.length ?? 0) > 0,
    previewPrompt,
    sendPreviewPrompt,
    setComposerValue,
    setComposerBody,
    setPreviewPrompt,
    skillTriggerContext,
    skills: skillList,
    streamStatus,
    threads: recentChatThreads(threads),
    workspace,
    root,
    lens,
  };
}

export type ChatController = ReturnType<typeof useChatController>;

/** The shell's file chooser for one file; null when cancelled. */
async function chooseFile(filters: { name: string; extensions: string[] }[]): Promise<string | null> {
  const chosen = await invokePlugin<string | string[] | null>('dialog', 'open', { options: { multiple: false, directory: false, filters } });
  return Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
}
