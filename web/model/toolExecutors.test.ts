import { mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { isAbortError } from '../core';
import { useSourcesStore } from '../sources';
import {
  createNodeFs,
  createWorkspaceStorage,
  documentPathFor,
  setWorkspaceStorageImpl,
  useWorkspaceStore,
  type Annotation,
  type DocumentRecord,
  type OpenedWorkspace,
  type SourceRecord,
  type WorkspaceStorageImpl,
} from '../workspace';
import type { ToolResultBlock, ToolUseBlock } from './streamClient';
import {
  answerPendingQuestion,
  rejectPendingQuestion,
  runAddMarginNoteTool,
  runAskUserQuestion,
  runFindEvidenceTool,
  runReadTool,
  toolActivityLabel,
  type PendingQuestionShown,
} from './toolExecutors';
import { configureModelTools, resetModelToolHooks } from './toolHooks';

const NOW = '2024-06-01T12:00:00.000Z';

let root: string;
let storage: WorkspaceStorageImpl;
let workspace: OpenedWorkspace;
let doc: DocumentRecord;
let docPath: string;
let source: SourceRecord;

const use = (name: string, input: unknown, id = 'tu-1'): ToolUseBlock => ({ type: 'tool_use', id, name, input });
const content = (block: ToolResultBlock | undefined) => JSON.parse(String(block?.content)) as Record<string, unknown>;

beforeEach(async () => {
  root = await mkdtemp(join(tmpdir(), 'model-tools-'));
  storage = createWorkspaceStorage(await createNodeFs(), { registerSelfWrite: () => {}, now: () => NOW });
  setWorkspaceStorageImpl(storage);
  workspace = await storage.initWorkspace(root);
  const folder = workspace.folders[0];
  source = await storage.createPastedSource(root, { title: 'Urban canopy study', body: 'Canopy cover lowers peaks.' });
  doc = {
    id: 'doc-1',
    title: 'Cities and heat',
    folder_id: folder.id,
    inquiry: 'Do trees cool cities?',
    body: 'Trees shade streets.',
    created_at: NOW,
    updated_at: NOW,
    last_opened_at: NOW,
  } as DocumentRecord;
  docPath = documentPathFor(folder.name, doc.title, doc.id);
  await storage.saveDocument(root, docPath, doc);
  await storage.saveMargin(root, docPath, 'Margin on disk.');
  await storage.saveTasks(root, {
    version: 2,
    tasks: [
      { id: 'task_1', project_id: folder.id, description: 'Find a second study', status: 'open', links: [], deliverables: [], created_by: 'user', created_at: NOW, updated_at: NOW },
      { id: 'task_2', project_id: folder.id, description: 'Done', status: 'done', links: [], deliverables: [], created_by: 'user', created_at: NOW, updated_at: NOW },
    ],
  });
  await storage.saveBit(root, { id: '2024-06-01-1200-abcdef', body: 'Heat kills.', created_at: NOW });
  useWorkspaceStore.setState({ workspace, documents: await storage.listDocuments(root) });
  await useSourcesStore.getState().refreshSources(root);
  const comment: Annotation = {
    id: 'cm-1',
    target_kind: 'document',
    target: { kind: 'document', document_id: 'doc-1' },
    anchor: { state: 'attached', text_snapshot: 'Trees shade streets.', prefix: '', suffix: '' },
    author: 'writer',
    body: 'Cite this.',
    links: [],
    mentions: [{ id: 'm-1', target_kind: 'source', target_source_id: source.id }, { id: 'm-2', target_kind: 'source', target_source_id: 'src-gone' }],
    created_at: NOW,
    updated_at: NOW,
  } as Annotation;
  const resolved = { ...comment, id: 'cm-2', lifecycle: 'resolved', mentions: [] } as Annotation;
  configureModelTools({ annotations: () => [comment, resolved] });
});

afterEach(async () => {
  rejectPendingQuestion(new Error('test over'));
  resetModelToolHooks();
  setWorkspaceStorageImpl(null);
  useWorkspaceStore.setState({ workspace: null, documents: [] });
  useSourcesStore.getState().reset();
  await rm(root, { recursive: true, force: true });
});

describe('the read tools', () => {
  it('reads a document from disk with its comments, linked sources, margin and open tasks', async () => {
    const result = content(await runReadTool(use('tavlin_read_document', { document_id: 'doc-1' }), root));
    expect(Object.keys(result)).toEqual([
      'document_id',
      'document_path',
      'document_title',
      'body',
      'inquiry',
      'project_brief',
      'research_conventions',
      'annotations',
      'linked_sources',
      'inquiry_support',
      'open_tasks',
      'margin',
      'generated_at',
    ]);
    expect(result).toMatchObject({
      document_path: docPath,
      body: 'Trees shade streets.',
      inquiry: { current: 'Do trees cool cities?', departed: [] },
      project_brief: null,
      margin: 'Margin on disk.',
      open_tasks: [{ id: 'task_1', description: 'Find a second study', deliverable_count: 0 }],
      linked_sources: [{ id: source.id, title: 'Urban canopy study', body: 'Canopy cover lowers peaks.' }],
    });
    expect((result.annotations as { id: string }[]).map((a) => a.id)).toEqual(['cm-1']);
  });

  it('reads the open document from memory, with the in-memory Margin', async () => {
    configureModelTools({
      openDocument: () => ({ id: 'doc-1', path: docPath, document: { ...doc, body: 'Unsaved edit.' } }),
      openMargin: () => ({ documentPath: docPath, body: 'Unsaved margin.' }),
    });
    const result = content(await runReadTool(use('tavlin_read_document', { document_id: 'doc-1' }), root));
    expect([result.body, result.margin]).toEqual(['Unsaved edit.', 'Unsaved margin.']);
  });

  it.each([
    ['an empty id', 'tavlin_read_document', { document_id: '' }, 'ROOT', { ok: false, error: 'document_id is required' }],
    ['an unknown document', 'tavlin_read_document', { document_id: 'doc-x' }, 'ROOT', { ok: false, error: 'document not found: doc-x', document_id: 'doc-x' }],
    ['another root', 'tavlin_read_document', { document_id: 'doc-1' }, '/elsewhere', { ok: false, error: 'no workspace open' }],
    ['an unknown source', 'tavlin_read_source', { source_id: 'src-x' }, 'ROOT', { ok: false, error: 'source not found: src-x', source_id: 'src-x' }],
    ['an unknown bit', 'tavlin_read_bit', { bit_id: 'nope' }, 'ROOT', { ok: false, error: 'bit not found: nope', bit_id: 'nope' }],
    ['an unknown folder', 'tavlin_get_project_context', { folder_id: 'f-x' }, 'ROOT', { ok: false, error: 'folder not found: f-x', folder_id: 'f-x' }],
    ['a path where an id belongs', 'tavlin_read_bit', { bit_id: '../../../etc/passwd' }, 'ROOT', { ok: false, error: 'bit not found: ../../../etc/passwd', bit_id: '../../../etc/passwd' }],
    ['an input off the schema', 'tavlin_read_source', { source_id: 'src-x', path: '/etc/passwd' }, 'ROOT', { ok: false, error: 'path is not a known field' }],
    ['a missing field', 'tavlin_read_bit', {}, 'ROOT', { ok: false, error: 'bit_id is required' }],
  ])('answers %s as a tool error', async (_name, tool, input, turnRoot, expected) => {
    const block = await runReadTool(use(tool, input), turnRoot === 'ROOT' ? root : turnRoot);
    expect(block?.is_error).toBe(true);
    expect(content(block)).toEqual(expected);
  });

  it('reads a source body without its front matter', async () => {
    expect(content(await runReadTool(use('tavlin_read_source', { source_id: source.id }), root))).toEqual({
      id: source.id,
      title: 'Urban canopy study',
      body: 'Canopy cover lowers peaks.',
    });
  });

  it('answers a source whose file is gone with the read failure', async () => {
    await rm(join(root, source.path));
    const result = content(await runReadTool(use('tavlin_read_source', { source_id: source.id }), root));
    expect(result.error).toMatch(/^failed to read source: /u);
  });

  describe('files whose real location is outside the workspace', () => {
    let outside: string;
    beforeEach(async () => {
      outside = await mkdtemp(join(tmpdir(), 'model-tools-outside-'));
      await writeFile(join(outside, 'secret.md'), '---\nid: doc-1\n---\nprivate');
    });
    afterEach(() => rm(outside, { recursive: true, force: true }));

    it('refuses a source file that links out', async () => {
      await rm(join(root, source.path));
      await symlink(join(outside, 'secret.md'), join(root, source.path));
      expect(content(await runReadTool(use('tavlin_read_source', { source_id: source.id }), root))).toEqual({
        ok: false,
        error: `failed to read source: ${source.path} is outside the workspace folder`,
        source_id: source.id,
      });
    });

    it('refuses a document whose folder links out', async () => {
      await rm(join(root, 'documents/Drafts'), { recursive: true });
      await symlink(outside, join(root, 'documents/Drafts'));
      const result = content(await runReadTool(use('tavlin_read_document', { document_id: 'doc-1' }), root));
      expect(result).toEqual({ ok: false, error: `failed to read document: ${docPath} is outside the workspace folder`, document_id: 'doc-1' });
    });

    it.each([['../outside.md'], ['/etc/hostname'], ['sources/../../x.md']])('refuses a source record whose path is %j', async (path) => {
      useSourcesStore.setState({ sources: [{ ...source, path }] });
      const result = content(await runReadTool(use('tavlin_read_source', { source_id: source.id }), root));
      expect(result.error).toMatch(/^failed to read source: /u);
    });

    it('leaves a linked source body out of a document read', async () => {
      await rm(join(root, source.path));
      await symlink(join(outside, 'secret.md'), join(root, source.path));
      const result = content(await runReadTool(use('tavlin_read_document', { document_id: 'doc-1' }), root));
      expect(result.linked_sources).toEqual([{ id: source.id, title: 'Urban canopy study', body: '' }]);
    });
  });

  it('finds a bit captured since the last refresh after one refresh', async () => {
    const first = content(await runReadTool(use('tavlin_read_bit', { bit_id: '2024-06-01-1200-abcdef' }), root));
    expect(first).toEqual({ id: '2024-06-01-1200-abcdef', body: 'Heat kills.', created_at: NOW });
  });

  it('reads a folder project context', async () => {
    const folder = workspace.folders[0];
    configureModelTools({ researchConventions: () => 'Cite primary sources.' });
    expect(content(await runReadTool(use('tavlin_get_project_context', { folder_id: folder.id }), root))).toEqual({
      folder_id: folder.id,
      folder_name: folder.name,
      project_brief: null,
      research_conventions: 'Cite primary sources.',
    });
  });

  it('fails the turn when the tasks file cannot be read', async () => {
    await writeFile(join(root, '.tavlin/tasks.json'), '{ broken');
    await expect(runReadTool(use('tavlin_read_document', { document_id: 'doc-1' }), root)).rejects.toThrow();
  });

  it('leaves other tools alone', async () => {
    expect(await runReadTool(use('tavlin_add_margin_note', { markdown: 'x' }), root)).toBeUndefined();
  });
});

describe('the question to the writer', () => {
  const question = { questions: [{ question: 'Which framing?', header: 'Framing', options: [{ body: 'A' }, { body: 'B' }] }] };
  const chat = () => {
    const state: { pendingQuestion: PendingQuestionShown | null } = { pendingQuestion: null };
    return { state, get: () => ({ streamingTarget: { threadId: 'th-1' } }), set: (change: typeof state) => Object.assign(state, change) };
  };

  it('waits for the answer and refuses a second question meanwhile', async () => {
    const c = chat();
    const first = runAskUserQuestion(c.get, c.set, use('tavlin_ask_user_question', question, 'q1'));
    const second = await runAskUserQuestion(c.get, c.set, use('tavlin_ask_user_question', question, 'q2'));
    expect(content(second)).toEqual({ ok: false, error: "A question is already awaiting the writer's answer." });
    expect(c.state.pendingQuestion).toMatchObject({ toolUseId: 'q1', threadId: 'th-1', questions: [{ header: 'Framing' }] });
    answerPendingQuestion({ 'Which framing?': 'B' });
    expect(await first).toEqual({ type: 'tool_result', tool_use_id: 'q1', content: '{"answers":{"Which framing?":"B"}}' });
  });

  it('an abort while it waits rejects the turn and clears the question', async () => {
    const c = chat();
    const abort = new AbortController();
    const waiting = runAskUserQuestion(c.get, c.set, use('tavlin_ask_user_question', question), abort.signal);
    abort.abort();
    const error = await waiting.catch((e: unknown) => e);
    expect(isAbortError(error)).toBe(true);
    expect((error as Error).message).toBe('Question abandoned');
    expect(c.state.pendingQuestion).toBeNull();
  });

  it.each([
    ['an already aborted signal', question, true, 'Stream aborted before question shown'],
  ])('rejects on %s', async (_name, input, aborted, message) => {
    const c = chat();
    const abort = new AbortController();
    if (aborted) abort.abort();
    await expect(runAskUserQuestion(c.get, c.set, use('tavlin_ask_user_question', input), abort.signal)).rejects.toThrow(message);
  });

  it.each([
    ['an unknown key', { questions: [{ question: 'Q', header: 'H', options: [{ body: 'A' }, { body: 'B' }], extra: 1 }] }, 'questions.0.extra is not a known field'],
    ['one option', { questions: [{ question: 'Q', header: 'H', options: [{ body: 'A' }] }] }, 'questions.0.options needs at least 2 items'],
    ['blank options', { questions: [{ question: 'Q', header: 'H', options: [{ body: ' ' }, { body: 'B' }] }] }, 'tavlin_ask_user_question needs at least one question with 2 or more options'],
  ])('answers %s as a tool error without showing anything', async (_name, input, error) => {
    const c = chat();
    expect(content(await runAskUserQuestion(c.get, c.set, use('tavlin_ask_user_question', input)))).toEqual({ ok: false, error });
    expect(c.state.pendingQuestion).toBeNull();
  });
});

describe('find evidence', () => {
  it('answers a blank inquiry without running the skill', async () => {
    const runSkill = vi.fn();
    configureModelTools({ runSkill, openDocument: () => ({ id: 'doc-1', path: docPath, document: { ...doc, inquiry: '  ' } }) });
    const result = content(await runFindEvidenceTool(use('tavlin_find_evidence_for_inquiry', { source_id: source.id }), 'doc-1', root));
    expect(result).toEqual({ ok: false, error: 'active document has no inquiry', source_id: source.id });
    expect(runSkill).not.toHaveBeenCalled();
  });

  it('runs the skill, records the activity and answers the counts', async () => {
    const recordSkillActivity = vi.fn();
    const runSkill = vi.fn(async () => ({ ok: true, status: 'partial', attached: 3 }));
    configureModelTools({ runSkill, recordSkillActivity, openDocument: () => ({ id: 'doc-1', path: docPath, document: doc }) });
    const result = content(await runFindEvidenceTool(use('tavlin_find_evidence_for_inquiry', { source_id: source.id }), 'doc-1', root));
    expect(runSkill).toHaveBeenCalledWith('source-find-evidence-for-inquiry', { targetSourceId: source.id, invokingDocumentId: 'doc-1', origin: 'chat' });
    expect(recordSkillActivity).toHaveBeenCalledWith(root, expect.objectContaining({ status: 'partial', target: { kind: 'source', source_id: source.id } }));
    expect(result).toEqual({ ok: true, status: 'partial', source_id: source.id, source_title: 'Urban canopy study', attached: 3, orphaned: 0 });
  });

  it('answers a failed run with its reason', async () => {
    configureModelTools({ runSkill: async () => ({ ok: false, reason: 'already-running' }), openDocument: () => ({ id: 'doc-1', path: docPath, document: doc }) });
    expect(content(await runFindEvidenceTool(use('tavlin_find_evidence_for_inquiry', { source_id: source.id }), 'doc-1', root))).toEqual({
      ok: false,
      error: 'already-running',
      source_id: source.id,
    });
  });
});

describe('add a margin note', () => {
  it.each([
    ['markdown', { markdown: 'Keep this.' }],
    ['body in place of markdown', { body: 'Keep this.' }],
  ])('saves a note given as %s', async (_name, input) => {
    const append = vi.fn(async (r: string, path: string, entry: { markdown: string }) => {
      await storage.saveMargin(r, path, `${await storage.loadMargin(r, path)}\n\n${entry.markdown}`);
      return true;
    });
    configureModelTools({ appendMarginEntryToDocument: append, openDocument: () => ({ id: 'doc-1', path: docPath, document: doc }) });
    expect(content(await runAddMarginNoteTool(use('tavlin_add_margin_note', input), 'doc-1', root))).toEqual({ saved: true });
    expect(await readFile(join(root, docPath.replace(/\.md$/u, '.margin.md')), 'utf8')).toContain('Keep this.');
  });

  it.each([
    ['a blank note', { markdown: '  ' }, 'doc-1', 'markdown is required'],
    ['another document than the open one', { markdown: 'x' }, 'doc-2', 'the active document is not available; ask the writer which document to use'],
  ])('answers %s as a tool error', async (_name, input, chatDocument, error) => {
    configureModelTools({ openDocument: () => ({ id: 'doc-1', path: docPath, document: doc }) });
    expect(content(await runAddMarginNoteTool(use('tavlin_add_margin_note', input), chatDocument, root))).toEqual({ ok: false, error });
  });

  it('answers a failed save', async () => {
    configureModelTools({ appendMarginEntryToDocument: async () => false, openDocument: () => ({ id: 'doc-1', path: docPath, document: doc }) });
    expect(content(await runAddMarginNoteTool(use('tavlin_add_margin_note', { markdown: 'x' }), 'doc-1', root))).toEqual({
      ok: false,
      error: 'failed to save margin note',
    });
  });
});

describe('activity labels', () => {
  it.each([
    ['tavlin_read_source', () => ({ source_id: source.id }), 'Reading Urban canopy study'],
    ['tavlin_read_source', () => ({ source_id: 'src-x' }), 'Reading a source'],
    ['tavlin_read_document', () => ({ document_id: 'doc-x' }), 'Reading a document'],
    ['tavlin_find_evidence_for_inquiry', () => ({ source_id: source.id }), 'Finding evidence in Urban canopy study'],
    ['tavlin_search_openalex', () => ({}), 'Searching OpenAlex'],
    ['tavlin_import_source', () => ({}), 'Importing source'],
    ['web_search', () => ({}), null],
  ])('%s gives its label', (name, input, label) => {
    expect(toolActivityLabel({ name, input: input() })).toBe(label);
  });
});
