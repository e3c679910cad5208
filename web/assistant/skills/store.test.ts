import { afterEach, describe, expect, it } from 'vitest';

import { createAppEvents } from '../../core';
import type { ThreadsFile, SourceAnnotation } from '../../workspace';
import { createChatStore } from '../chatStore';
import { configureAssistant, resetAssistantConfiguration } from '../hooks';
import { SOCRATIC_INQUIRY_ID } from './socraticInquiry';
import type { SkillFolder } from './manifest';
import { createSkillsStore, subscribeSkillActivity, type InstalledSkillsListing, type SkillsStoreDeps } from './store';
import { call, recordedRun, scriptedStream, skillFolder, skillManifest } from './testing';

afterEach(() => resetAssistantConfiguration());

const folder = (id: string, fields: Record<string, unknown> = {}): SkillFolder => skillFolder(id, skillManifest(id, fields), 'Do it.');
const sourceFolder = (id: string) =>
  folder(id, { execution_mode: 'source_analysis', output_contract: { mode: 'a', editor_mutation: 'none', produces: 'source_annotations' } });

function setup(options: { listing?: InstalledSkillsListing | Error; stream?: ReturnType<typeof scriptedStream>['stream']; saveFails?: boolean } = {}) {
  const saved: ThreadsFile[] = [];
  const chat = createChatStore({
    loadWorkspaceThreads: async () => ({ threads: [], active_thread_id: null }),
    saveWorkspaceThreads: async (_root, file) => {
      if (options.saveFails) throw new Error('disk full');
      saved.push(file);
    },
  });
  const run = recordedRun(options.stream ?? scriptedStream([]).stream);
  const dialogues: string[] = [];
  const reported: string[] = [];
  let busy = 0;
  const deps: SkillsStoreDeps = {
    listInstalledSkills: async () => {
      if (options.listing instanceof Error) throw options.listing;
      return options.listing ?? { root: '/skills', folders: [], errors: [] };
    },
    chat: () => chat,
    runs: run.deps,
    startDialogue: async (skill) => {
      dialogues.push(skill.sourcePath);
      return { ok: true, status: 'complete' };
    },
    warnBusy: () => {
      busy += 1;
    },
    reportError: (title) => reported.push(title),
  };
  const events = createAppEvents();
  const skills = createSkillsStore(deps);
  subscribeSkillActivity(skills, events);
  return { store: skills.store, chat, saved, run, dialogues, reported, events, busy: () => busy };
}

describe('loading the installed skills', () => {
  it('validates the folders and lists the native errors first', async () => {
    const t = setup({
      listing: {
        root: '/skills',
        folders: [folder('zeta'), folder('alpha'), { ...folder('bad'), manifestJson: '{' }],
        errors: [{ folderId: 'gone', sourcePath: '/skills/gone', reason: 'missing SKILL.md' }],
      },
    });
    await t.store.getState().refresh();
    const state = t.store.getState();
    expect(state.skills.map((s) => s.manifest.id)).toEqual(['alpha', 'zeta']);
    expect(state.errors.map((e) => e.folderId)).toEqual(['gone', 'bad']);
    expect(state).toMatchObject({ root: '/skills', loading: false, hasLoaded: true });
  });

  it('keeps the previous skills when loading fails', async () => {
    const t = setup({ listing: { root: '/skills', folders: [folder('alpha')], errors: [] } });
    await t.store.getState().refresh();
    const failing = setup({ listing: new Error('skills dir /x does not exist. Create it or update TAVLIN_SKILLS_DIR.') });
    failing.store.setState({ skills: t.store.getState().skills });
    await failing.store.getState().refresh();
    expect(failing.store.getState().skills.map((s) => s.manifest.id)).toEqual(['alpha']);
    expect(failing.store.getState()).toMatchObject({ loading: false, hasLoaded: true });
    expect(failing.reported).toEqual(['Failed to load skills']);
  });
});

describe('running a skill', () => {
  it('dispatches by execution mode and refuses what it cannot run', async () => {
    const t = setup({
      listing: {
        root: '/skills',
        folders: [
          folder(SOCRATIC_INQUIRY_ID, { execution_mode: 'dialogue', output_contract: { mode: 'd', editor_mutation: 'none', produces: 'inquiry_commit' } }),
          folder('scout', {
            execution_mode: 'research',
            permissions: { network: true, filesystem: 'skill_files_only', side_effects: true },
            output_contract: { mode: 'r', editor_mutation: 'none', produces: 'source_imports' },
          }),
          folder('draft-only', { runtime: { kind: 'prompt', status: 'development' } }),
        ],
        errors: [],
      },
      stream: scriptedStream([call(1, 'emit_ai_comment', { body: 'One', anchor_kind: 'doc-level' })]).stream,
    });
    await t.store.getState().refresh();
    const { runSkill } = t.store.getState();
    expect(await runSkill('nope')).toEqual({ ok: false, status: 'no-op', reason: 'unknown-skill' });
    // The built-in inquiry skill wins over an installed one of the same id.
    expect(await runSkill(SOCRATIC_INQUIRY_ID)).toEqual({ ok: true, status: 'complete' });
    expect(t.dialogues).toEqual([`core/${SOCRATIC_INQUIRY_ID}`]);
    expect(await runSkill('scout')).toEqual({ ok: false, status: 'no-op', reason: 'research-runs-in-chat' });
    // A skill still in development is not offered, but a run asked for by id goes ahead.
    expect(await runSkill('draft-only')).toEqual({ ok: true, status: 'complete' });
    expect(t.run.comments).toHaveLength(1);
  });

  it('allows one run at a time and cancels the running one', async () => {
    const t = setup({
      listing: { root: '/skills', folders: [folder('slow')], errors: [] },
      stream: scriptedStream([], { hold: true }).stream,
    });
    await t.store.getState().refresh();
    const first = t.store.getState().runSkill('slow', { origin: 'selection' });
    expect(t.store.getState().isRunningSkill).toBe(true);
    expect(await t.store.getState().runSkill('slow')).toEqual({ ok: false, status: 'no-op', reason: 'already-running' });
    expect(t.busy()).toBe(1);
    await new Promise((r) => setTimeout(r, 0));
    t.store.getState().cancelActiveSkill();
    expect(await first).toMatchObject({ status: 'cancelled', reason: 'stream-cancelled' });
    expect(t.store.getState().isRunningSkill).toBe(false);
  });
});

describe('skills mentioned in a chat message', () => {
  const annotation = (id: string, sourceId: string) =>
    ({ id, target_kind: 'source', target: { kind: 'source', source_id: sourceId, source_path: `sources/${sourceId}.md` } }) as SourceAnnotation;

  it('runs each mention and reports the results in order', async () => {
    const held: SourceAnnotation[] = [annotation('an-old', 'src-1')];
    configureAssistant({ annotations: () => held });
    const t = setup({ listing: { root: '/skills', folders: [sourceFolder('evidence'), folder('review')], errors: [] } });
    await t.store.getState().refresh();
    // The source run adds one annotation to the store as it saves.
    t.run.deps.readSourceFile = async () => 'Tides rise and fall twice a day because the moon pulls the sea. '.repeat(5);
    t.run.deps.appendSourceAnnotations = async () => {
      held.push(annotation('an-new', 'src-1'));
      return true;
    };
    t.run.deps.orchestrate = async (o) => {
      o.callbacks.onSourceAnnotationEmit?.({ quote: 'the moon pulls the sea', body: 'Pull' });
      return { ok: true, emittedCount: 1, truncated: false, errors: [], durationMs: 1 };
    };
    const results = await t.store.getState().runMentionedSkills(
      {
        skillMentions: [{ skill_id: 'missing' }, { skill_id: 'evidence' }, { skill_id: 'review' }],
        mentions: [{ id: 'm1', target_kind: 'source', target_source_id: 'src-1' }],
      },
      { invokingDocumentId: 'doc-1' },
    );
    expect(results).toEqual([
      { skill_id: 'missing', skill_label: 'missing', status: 'error', reason: 'skill not found', new_annotation_ids: [] },
      { skill_id: 'evidence', skill_label: 'Skill evidence', target_source_id: 'src-1', status: 'ok', attached: 1, new_annotation_ids: ['an-new'] },
      // Started together with the source run, the review run finds a run going and is refused.
      { skill_id: 'review', skill_label: 'Skill review', status: 'error', reason: 'already-running', new_annotation_ids: [] },
    ]);
  });

  it('skips a source skill without any target source', async () => {
    const t = setup({ listing: { root: '/skills', folders: [sourceFolder('evidence')], errors: [] } });
    await t.store.getState().refresh();
    expect(await t.store.getState().runMentionedSkills({ skillMentions: [], mentions: [] }, {})).toEqual([]);
    expect(await t.store.getState().runMentionedSkills({ skillMentions: [{ skill_id: 'evidence' }], mentions: [] }, { connectedSourceIds: [] })).toEqual([
      { skill_id: 'evidence', skill_label: 'Skill evidence', status: 'skipped', reason: 'no target source available', new_annotation_ids: [] },
    ]);
  });
});

describe('activity entries', () => {
  const started = (runId: string, origin = 'selection') => ({ workspacePath: '/ws', skillId: 'review', origin, runId });
  const completed = (runId: string, fields: Record<string, unknown>) => ({
    workspacePath: '/ws',
    documentId: 'doc-1',
    skillId: 'review',
    origin: 'selection',
    emittedCount: 0,
    durationMs: 5,
    runId,
    status: 'complete',
    ...fields,
  });
  const activity = (t: ReturnType<typeof setup>) =>
    t.chat.getState().threads.flatMap((th) => th.messages).filter((m) => m.kind === 'activity');

  it('shows a run from start to end in the active thread', async () => {
    const t = setup({ listing: { root: '/skills', folders: [folder('review')], errors: [] } });
    await t.store.getState().refresh();
    t.chat.getState().newThread('/ws');
    await t.events.emit('skillStarted', started('run-1'));
    expect(activity(t)).toMatchObject([{ skill_id: 'review', label: 'Skill review', status: 'running', run_id: 'run-1', origin: 'selection' }]);
    expect(activity(t)[0]!.id).toMatch(/^act-.{8}$/);
    expect(t.saved).toEqual([]);
    await t.events.emit('skillStarted', started('run-2'));
    expect(activity(t).map((m) => m.kind === 'activity' && m.run_id)).toEqual(['run-2']);
    await t.events.emit('skillCompleted', completed('run-2', { status: 'partial', emittedCount: 10 }));
    expect(activity(t)).toMatchObject([{ status: 'partial', detail: '10 comments', target: { kind: 'document', document_id: 'doc-1' } }]);
    expect(t.saved).toHaveLength(1);
    // A finished run without a running entry gets a new finished one.
    await t.events.emit('skillCompleted', completed('run-3', { sourceId: 'src-1', attached: 2, orphaned: 1 }));
    expect(activity(t).at(-1)).toMatchObject({ status: 'complete', detail: '2 attached, 1 orphaned', target: { kind: 'source', source_id: 'src-1' } });
    // Chat runs are reported by the chat context instead.
    await t.events.emit('skillStarted', started('run-4', 'chat'));
    expect(activity(t)).toHaveLength(2);
  });

  it('drops the entry of a failed run or a cancelled one that produced nothing', async () => {
    const t = setup();
    t.chat.getState().newThread('/ws');
    const cases: [Record<string, unknown>, boolean][] = [
      [{ status: 'error' }, false],
      [{ status: 'cancelled' }, false],
      [{ status: 'cancelled', sourceId: 'src-1', attached: 2, orphaned: 0, emittedCount: 2 }, true],
    ];
    for (const [i, [fields, kept]] of cases.entries()) {
      await t.events.emit('skillStarted', started(`run-${i}`));
      await t.events.emit('skillCompleted', completed(`run-${i}`, fields));
      const entry = activity(t).find((m) => m.kind === 'activity' && m.run_id === `run-${i}`);
      expect(entry ? { status: entry.status, detail: entry.kind === 'activity' && entry.detail } : null).toEqual(
        kept ? { status: 'cancelled', detail: '2 attached' } : null,
      );
    }
  });

  it('records runs and task reviews, creating a thread only for runs', async () => {
    const t = setup();
    await t.store.getState().recordTaskReviewActivity('/ws', { taskLabels: ['Outline'] });
    expect(t.chat.getState().threads).toEqual([]);
    await t.store.getState().recordSkillActivity('/ws', { skillId: 'find-evidence', status: 'complete', origin: 'chat', attached: 0, target: { kind: 'source', source_id: 's' } });
    const thread = t.chat.getState().threads[0]!;
    expect(t.chat.getState().activeThreadId).toBe(thread.id);
    expect(thread.messages).toMatchObject([{ kind: 'activity', skill_id: 'find-evidence', label: 'find-evidence', detail: '0 attached' }]);
    await t.store.getState().recordTaskReviewActivity('/ws', { taskLabels: ['Outline', '  '] });
    await t.store.getState().recordTaskReviewActivity('/ws', { taskLabels: [] });
    expect(t.chat.getState().threads[0]!.messages.slice(1)).toMatchObject([
      { skill_id: 'task-review', label: 'Added 1 task', status: 'complete', origin: 'chat', items: ['Outline'] },
      { skill_id: 'task-review', label: 'No tasks added' },
    ]);
    expect(t.saved).toHaveLength(3);

    const failing = setup({ saveFails: true });
    await failing.store.getState().recordSkillActivity('/ws', { skillId: 'x', status: 'complete' });
    expect(failing.chat.getState().error).toBe('disk full');
  });
});
