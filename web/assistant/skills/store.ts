// The skills store: the installed skills of the program and the one entry point for running a
// skill. Dialogue skills go to the dialogue sessions, review and source-analysis skills run here,
// one at a time. Skill runs started outside the chat show as activity entries in the active thread.
import { create } from 'zustand';

import { appEvents, createLogger, errorMessage, invoke, isShell, notifications, registerHookArea, reportError, type AppEventMap, type AppEvents } from '../../core';
import { makeId, nowIso, type Mention } from '../../workspace';
import type { ChatStoreState } from '../chatStore';
import { assistantReaders } from '../hooks';
import { appendThreadMessage, newChatThread, replaceThread, type ActivityMessage, type ChatThread } from '../threads';
import { findSkill, loadSkillFolders, type Skill, type SkillFolder, type SkillLoadError } from './manifest';
import {
  defaultSkillRunDeps,
  runDocumentSkill,
  runSourceAnalysisSkill,
  type SkillRunDeps,
  type SkillRunHost,
  type SkillRunOptions,
  type SkillRunResult,
} from './runs';
import type { SkillResult } from '../contextBuilders';

const log = createLogger('skills-store');

export const WAIT_FOR_SKILL_MESSAGE = 'Wait for the current skill to finish.';

export interface InstalledSkillsListing {
  root: string | null;
  folders: SkillFolder[];
  errors: SkillLoadError[];
}

type ActivityStatus = ActivityMessage['status'];

export interface SkillActivityInput {
  skillId: string;
  status: ActivityStatus;
  origin?: NonNullable<ActivityMessage['origin']>;
  attached?: number;
  orphaned?: number;
  emittedCount?: number;
  target?: ActivityMessage['target'];
  runId?: string;
}

export interface SkillsStoreState {
  skills: Skill[];
  errors: SkillLoadError[];
  root: string | null;
  loading: boolean;
  hasLoaded: boolean;
  isRunningSkill: boolean;
  refresh(): Promise<void>;
  runSkill(id: string, options?: SkillRunOptions): Promise<SkillRunResult>;
  cancelActiveSkill(): void;
  runMentionedSkills(
    message: { skillMentions: readonly { skill_id: string }[]; mentions: readonly Mention[] },
    context: { invokingDocumentId?: string; connectedSourceIds?: readonly string[] },
  ): Promise<SkillResult[]>;
  recordSkillActivity(root: string, input: SkillActivityInput): Promise<void>;
  recordTaskReviewActivity(root: string, input: { taskLabels: readonly string[] }): Promise<void>;
}

interface ChatHandle {
  getState(): ChatStoreState;
  setState(change: Partial<ChatStoreState>): void;
}

export interface SkillsStoreDeps {
  listInstalledSkills(): Promise<InstalledSkillsListing>;
  chat(): ChatHandle;
  runs: SkillRunDeps;
  /** Hands a dialogue skill to the dialogue sessions. */
  startDialogue(skill: Skill, options: SkillRunOptions): Promise<SkillRunResult>;
  warnBusy(): void;
  reportError(title: string, error: unknown): void;
}

// ---- activity entries ----

export function activityDetail(input: Pick<SkillActivityInput, 'attached' | 'orphaned' | 'emittedCount'>): string | undefined {
  if (typeof input.attached === 'number') {
    const orphaned = input.orphaned ?? 0;
    return `${input.attached} attached${orphaned > 0 ? `, ${orphaned} orphaned` : ''}`;
  }
  const emitted = input.emittedCount ?? 0;
  if (emitted > 0) return `${emitted} ${emitted === 1 ? 'comment' : 'comments'}`;
  return undefined;
}

function activityEntry(label: string, fields: Omit<ActivityMessage, 'kind' | 'id' | 'created_at' | 'label'>): ActivityMessage {
  const entry: ActivityMessage = { kind: 'activity', id: makeId('act'), created_at: nowIso(), label, skill_id: fields.skill_id, status: fields.status };
  for (const key of ['detail', 'items', 'target', 'origin', 'run_id'] as const) {
    const value = fields[key];
    if (value !== undefined) (entry as Record<string, unknown>)[key] = value;
  }
  return entry;
}

const isRunningEntryOf = (runId: string) => (m: ChatThread['messages'][number]): boolean =>
  m.kind === 'activity' && m.status === 'running' && m.run_id === runId;

export function createSkillsStore(deps: SkillsStoreDeps) {
  /** Saves the threads after an activity change; a failure goes into the chat store's error. */
  const save = async (root: string): Promise<void> => {
    try {
      await deps.chat().getState().persistThreads(root);
    } catch (error) {
      deps.chat().setState({ error: errorMessage(error) });
    }
  };

  const store = create<SkillsStoreState>()((set, get) => {
    const host: SkillRunHost = {
      setRunning: (running) => set({ isRunningSkill: running }),
      current: null,
      guards: new Set(),
    };

    const labelOf = (skillId: string): string => get().skills.find((s) => s.manifest.id === skillId)?.manifest.display_name ?? skillId;

    return {
      skills: [],
      errors: [],
      root: null,
      loading: false,
      hasLoaded: false,
      isRunningSkill: false,

      async refresh() {
        set({ loading: true });
        try {
          const listing = await deps.listInstalledSkills();
          const { loaded, errors } = loadSkillFolders(listing.folders);
          set({ skills: loaded, errors: [...listing.errors, ...errors], root: listing.root, loading: false, hasLoaded: true });
        } catch (error) {
          log.error('skills-refresh-failed', { error: errorMessage(error) });
          set({ loading: false, hasLoaded: true });
          deps.reportError('Failed to load skills', error);
        }
      },

      async runSkill(id, options = {}) {
        const skill = findSkill(id, get().skills);
        if (!skill) {
          log.warn('skills-run-unknown-id', { skillId: id });
          return { ok: false, status: 'no-op', reason: 'unknown-skill' };
        }
        const mode = skill.manifest.execution_mode;
        if (mode === 'dialogue') return deps.startDialogue(skill, options);
        if (mode === 'research') return { ok: false, status: 'no-op', reason: 'research-runs-in-chat' };
        if (get().isRunningSkill) {
          deps.warnBusy();
          return { ok: false, status: 'no-op', reason: 'already-running' };
        }
        if (mode === 'source_analysis') return runSourceAnalysisSkill(skill, options, host, deps.runs);
        return runDocumentSkill(skill, skill.manifest.id, host, options, deps.runs);
      },

      cancelActiveSkill() {
        host.current?.abort();
      },

      async runMentionedSkills(message, context) {
        if (message.skillMentions.length === 0) return [];
        const byId = new Map(get().skills.map((s) => [s.manifest.id, s]));
        const skillOf = (id: string): Skill | null => findSkill(id, get().skills) ?? byId.get(id) ?? null;
        const mentionedSources = message.mentions.flatMap((m) => (m.target_kind === 'source' && m.target_source_id ? [m.target_source_id] : []));
        const targets = mentionedSources.length > 0 ? mentionedSources : [...(context.connectedSourceIds ?? [])];

        // What each target source already had, so the results name only the new annotations.
        const before = new Map<string, Set<string>>();
        if (message.skillMentions.some((m) => skillOf(m.skill_id)?.manifest.execution_mode === 'source_analysis')) {
          const annotations = assistantReaders().annotations();
          for (const sourceId of targets)
            before.set(
              sourceId,
              new Set(annotations.filter((a) => a.target_kind === 'source' && a.target.source_id === sourceId).map((a) => a.id)),
            );
        }
        const newIds = (sourceId: string): string[] =>
          assistantReaders()
            .annotations()
            .filter((a) => a.target_kind === 'source' && a.target.source_id === sourceId && !before.get(sourceId)?.has(a.id))
            .map((a) => a.id);
        const thrown = (error: unknown): SkillResult => ({
          skill_id: 'unknown',
          skill_label: 'unknown',
          status: 'error',
          reason: error instanceof Error ? error.message : String(error),
          new_annotation_ids: [],
        });

        const runs: Promise<SkillResult>[] = [];
        for (const mention of message.skillMentions) {
          const id = mention.skill_id;
          const skill = skillOf(id);
          if (!skill) {
            runs.push(Promise.resolve({ skill_id: id, skill_label: id, status: 'error', reason: 'skill not found', new_annotation_ids: [] }));
            continue;
          }
          const label = skill.manifest.display_name;
          if (skill.manifest.execution_mode === 'source_analysis') {
            if (targets.length === 0) {
              runs.push(
                Promise.resolve({ skill_id: id, skill_label: label, status: 'skipped', reason: 'no target source available', new_annotation_ids: [] }),
              );
              continue;
            }
            for (const sourceId of targets)
              runs.push(
                (async (): Promise<SkillResult> => {
                  const run = await get().runSkill(id, { targetSourceId: sourceId, invokingDocumentId: context.invokingDocumentId });
                  return {
                    skill_id: id,
                    skill_label: label,
                    target_source_id: sourceId,
                    status: run.ok ? 'ok' : 'error',
                    ...(run.attached !== undefined ? { attached: run.attached } : {}),
                    ...(run.reason !== undefined ? { reason: run.reason } : {}),
                    new_annotation_ids: newIds(sourceId),
                  } as SkillResult;
                })().catch(thrown),
              );
            continue;
          }
          runs.push(
            (async (): Promise<SkillResult> => {
              const run = await get().runSkill(id, { invokingDocumentId: context.invokingDocumentId });
              return {
                skill_id: id,
                skill_label: label,
                status: run.ok ? 'ok' : 'error',
                ...(run.attached !== undefined ? { attached: run.attached } : {}),
                ...(run.reason !== undefined ? { reason: run.reason } : {}),
                new_annotation_ids: [],
              } as SkillResult;
            })().catch(thrown),
          );
        }
        return Promise.all(runs);
      },

      async recordSkillActivity(root, input) {
        const chat = deps.chat();
        const entry = activityEntry(labelOf(input.skillId), {
          skill_id: input.skillId,
          status: input.status,
          detail: activityDetail(input),
          target: input.target,
          origin: input.origin,
          run_id: input.runId,
        });
        const { threads, activeThreadId } = chat.getState();
        const active = activeThreadId !== null ? threads.find((t) => t.id === activeThreadId) : undefined;
        if (active) chat.setState({ threads: replaceThread(threads, appendThreadMessage(active, entry)) });
        else {
          const thread = appendThreadMessage(newChatThread(), entry);
          chat.setState({ threads: [...threads, thread], activeThreadId: thread.id });
        }
        await save(root);
      },

      async recordTaskReviewActivity(root, { taskLabels }) {
        const chat = deps.chat();
        const { threads, activeThreadId } = chat.getState();
        const active = activeThreadId !== null ? threads.find((t) => t.id === activeThreadId) : undefined;
        if (!active) return;
        const labels = taskLabels.map((l) => l.trim()).filter((l) => l !== '');
        const n = labels.length;
        const entry = activityEntry(n > 0 ? `Added ${n} ${n === 1 ? 'task' : 'tasks'}` : 'No tasks added', {
          skill_id: 'task-review',
          status: 'complete',
          origin: 'chat',
          ...(n > 0 ? { items: labels } : {}),
        });
        chat.setState({ threads: replaceThread(threads, appendThreadMessage(active, entry)) });
        await save(root);
      },
    };
  });

  const onStarted = (event: AppEventMap['skillStarted']): void => {
    if (event.origin === 'chat') return;
    const chat = deps.chat();
    const { threads, activeThreadId } = chat.getState();
    const active = activeThreadId !== null ? threads.find((t) => t.id === activeThreadId) : undefined;
    if (!active) return;
    const label = store.getState().skills.find((s) => s.manifest.id === event.skillId)?.manifest.display_name ?? event.skillId;
    const kept = active.messages.filter((m) => !(m.kind === 'activity' && m.status === 'running'));
    const entry = activityEntry(label, {
      skill_id: event.skillId,
      status: 'running',
      run_id: event.runId,
      origin: event.origin as ActivityMessage['origin'],
    });
    chat.setState({ threads: replaceThread(threads, { ...active, messages: [...kept, entry], updated_at: nowIso() }) });
  };

  const onCompleted = async (event: AppEventMap['skillCompleted']): Promise<void> => {
    if (event.origin === 'chat') return;
    const chat = deps.chat();
    const root = event.workspacePath;
    const { threads } = chat.getState();
    const running = isRunningEntryOf(event.runId);
    const produced = (event.attached ?? 0) > 0 || event.emittedCount > 0;
    if (event.status === 'error' || (event.status === 'cancelled' && !produced)) {
      let removed = false;
      const next = threads.map((t) => {
        if (!t.messages.some(running)) return t;
        removed = true;
        return { ...t, messages: t.messages.filter((m) => !running(m)) };
      });
      if (removed) {
        chat.setState({ threads: next });
        await save(root);
      }
      return;
    }
    const target: ActivityMessage['target'] = event.sourceId
      ? { kind: 'source', source_id: event.sourceId }
      : event.documentId
        ? { kind: 'document', document_id: event.documentId }
        : undefined;
    const status = event.status as ActivityStatus;
    const detail = activityDetail(event);
    const holder = threads.find((t) => t.messages.some(running));
    if (!holder) {
      await store.getState().recordSkillActivity(root, {
        skillId: event.skillId,
        status,
        origin: event.origin as ActivityMessage['origin'],
        attached: event.attached,
        orphaned: event.orphaned,
        emittedCount: event.emittedCount,
        target,
        runId: event.runId,
      });
      return;
    }
    const messages = holder.messages.map((m) => {
      if (!running(m)) return m;
      const done: ActivityMessage = { ...(m as ActivityMessage), status };
      if (detail !== undefined) done.detail = detail;
      if (target) done.target = target;
      return done;
    });
    chat.setState({ threads: replaceThread(threads, { ...holder, messages, updated_at: nowIso() }) });
    await save(root);
  };

  return { store, onStarted, onCompleted };
}

/** Routes the run events on the bus to the store's activity entries; returns the unsubscribe. */
export function subscribeSkillActivity(
  handlers: Pick<ReturnType<typeof createSkillsStore>, 'onStarted' | 'onCompleted'>,
  events: AppEvents = appEvents,
): () => void {
  const offStarted = events.subscribe('skillStarted', handlers.onStarted);
  const offCompleted = events.subscribe('skillCompleted', handlers.onCompleted);
  return () => {
    offStarted();
    offCompleted();
  };
}

// ---- the app's store ----

const noDialogues: SkillsStoreDeps['startDialogue'] = async () => ({ ok: false, status: 'no-op', reason: 'dialogue-unavailable' });
let dialogueStarter = noDialogues;
registerHookArea('skills', { startDialogue: noDialogues }, () => ({ startDialogue: dialogueStarter }));

/** The dialogue sessions install the starter of dialogue skills here. */
export function configureSkillsStore(next: { startDialogue: SkillsStoreDeps['startDialogue'] }): void {
  dialogueStarter = next.startDialogue;
}

export function defaultSkillsStoreDeps(chat: ChatHandle): SkillsStoreDeps {
  return {
    // A page outside the app window (the browser preview) has no skills folder.
    listInstalledSkills: () =>
      isShell ? invoke<InstalledSkillsListing>('list_installed_skills') : Promise.resolve({ root: null, folders: [], errors: [] }),
    chat: () => chat,
    runs: defaultSkillRunDeps(),
    startDialogue: (skill, options) => dialogueStarter(skill, options),
    warnBusy: () => {
      notifications.notify('warning', WAIT_FOR_SKILL_MESSAGE, 3000);
    },
    reportError: (title, error) => void reportError(title, error),
  };
}
