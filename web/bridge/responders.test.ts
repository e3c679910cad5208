import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { installFakeShell, type FakeShell } from '../core/testing/fakeShell';
import { createBridgeHandlers, createInstaller, makeBridgeResponder, TEXTS } from '.';
import { fakeWorkspace, makeFakeDeps, request, ROOT } from './testing';

const bit = (id: string, body: string, created_at: string) => ({ id, body, created_at, updated_at: created_at }) as never;
const task = (id: string, created_at: string) =>
  ({ id, description: `Task ${id}`, status: 'open', links: [], created_by: 'user', created_at, updated_at: created_at, project_id: 'f-1', deliverables: [] }) as never;
const comment = (id: string, documentId: string, extra: Record<string, unknown> = {}) =>
  ({
    id,
    target_kind: 'document',
    target: { kind: 'document', document_id: documentId },
    anchor: { state: 'doc-level' },
    author: 'writer',
    body: `Comment ${id}`,
    links: [],
    mentions: [],
    created_at: '2026-01-01T00:00:00Z',
    updated_at: '2026-01-02T00:00:00Z',
    ...extra,
  }) as never;

function setup() {
  const fake = makeFakeDeps();
  const { handlers } = createBridgeHandlers(fake.deps);
  fake.state.documents = [
    { id: 'd-1', title: 'Draft one', folder_id: 'f-1', relativePath: 'documents/Drafts/one.md', updated_at: '2026-01-03T00:00:00Z' },
    { id: 'd-2', title: 'Draft two', folder_id: 'f-1', relativePath: 'documents/Drafts/two.md', updated_at: '2026-01-04T00:00:00Z' },
  ];
  fake.state.files.set('documents/Drafts/two.md', { id: 'd-2', title: 'Draft two', body: 'Two body', folder_id: 'f-1' });
  return { ...fake, handlers };
}

describe('workspace guard', () => {
  const cases: Array<[string, (s: ReturnType<typeof setup>) => void, Record<string, unknown>]> = [
    ['no workspace open', (s) => void (s.state.workspace = null), { code: 'no_workspace_open', message: TEXTS.noWorkspace, retryable: true }],
    [
      'request made for another workspace',
      (s) => void (s.state.workspace = { ...fakeWorkspace(), rootPath: '/elsewhere' }),
      { code: 'no_workspace_open', message: TEXTS.workspaceChanged, retryable: true },
    ],
    [
      'bridge turned off',
      (s) => void (s.state.workspace = fakeWorkspace({ bridge: { enabled: false } })),
      { code: 'bridge_disabled', message: TEXTS.bridgeDisabled, retryable: false },
    ],
  ];
  it.each(cases)('%s: every operation answers the error', async (_name, arrange, expected) => {
    const s = setup();
    arrange(s);
    for (const handler of Object.values(s.handlers)) {
      expect(await handler(request({ limit: 5, query: 'x', providers: ['arxiv'], source_id: 's', title: 't', markdown: 'm' }))).toEqual({
        status: 'error',
        ...expected,
      });
    }
  });

  it('settings without a bridge entry count as on', async () => {
    const s = setup();
    expect((await s.handlers.listDocuments(request())).status).toBe('success');
  });

  it('a workspace switched while the store loaded is caught by the re-check', async () => {
    const s = setup();
    s.state.bits.diskBits = [bit('b1', 'x', '2026-01-01')];
    const original = s.deps.bits;
    s.deps.bits = () => {
      const handle = original();
      return {
        getState: () => ({
          ...handle.getState(),
          refreshBits: async (root: string) => {
            await handle.getState().refreshBits(root);
            s.state.workspace = { ...fakeWorkspace(), rootPath: '/other' };
          },
        }),
      };
    };
    expect(await s.handlers.listBits(request())).toMatchObject({ status: 'error', code: 'no_workspace_open', message: TEXTS.workspaceChanged });
  });
});

describe('list operations', () => {
  it('lists documents in the store order with their paths', async () => {
    const s = setup();
    expect(await s.handlers.listDocuments(request())).toEqual({
      status: 'success',
      documents: [
        { id: 'd-1', path: 'documents/Drafts/one.md', title: 'Draft one', folder_id: 'f-1', updated_at: '2026-01-03T00:00:00Z' },
        { id: 'd-2', path: 'documents/Drafts/two.md', title: 'Draft two', folder_id: 'f-1', updated_at: '2026-01-04T00:00:00Z' },
      ],
    });
  });

  const many = Array.from({ length: 60 }, (_, i) => bit(`b${i}`, `note ${i}`, `2026-01-01T00:00:${String(i).padStart(2, '0')}Z`));
  it.each([
    [0, 0],
    [500, 50],
    [null, 20],
    [undefined, 20],
    [3, 3],
  ])('list bits with limit %s answers %i bits, newest first', async (limit, count) => {
    const s = setup();
    s.state.bits.diskBits = many;
    const reply = (await s.handlers.listBits(request(limit === undefined ? {} : { limit }))) as unknown as { bits: Array<{ id: string }> };
    expect(reply.bits).toHaveLength(count);
    if (count > 0) expect(reply.bits[0].id).toBe('b59');
  });

  it('list bits filters on the trimmed query in any letter case and loads the bits of the root', async () => {
    const s = setup();
    s.state.bits.diskBits = [bit('a', 'About Ravens', '2026-01-01'), bit('b', 'crows', '2026-01-02'), bit('c', 'RAVEN song', '2026-01-03')];
    expect(await s.handlers.listBits(request({ query: '  RAVEN ' }))).toEqual({
      status: 'success',
      workspace_id: 'ws-1',
      bits: [
        { id: 'c', body_markdown: 'RAVEN song', created_at: '2026-01-03' },
        { id: 'a', body_markdown: 'About Ravens', created_at: '2026-01-01' },
      ],
    });
  });

  it('a store that failed to load and holds nothing answers a retryable internal error', async () => {
    const s = setup();
    s.state.bits.failLoad = 'disk unreadable';
    expect(await s.handlers.listBits(request())).toEqual({ status: 'error', code: 'internal_error', message: 'disk unreadable', retryable: true });
    s.state.tasks.error = 'tasks unreadable';
    s.state.tasks.rootPath = ROOT;
    expect(await s.handlers.listTasks(request())).toMatchObject({ code: 'internal_error', message: 'tasks unreadable', retryable: true });
  });

  it('list tasks loads the root tasks, newest first, limited', async () => {
    const s = setup();
    s.state.tasks.diskTasks = [task('t1', '2026-01-01'), task('t2', '2026-01-03'), task('t3', '2026-01-02')];
    const reply = (await s.handlers.listTasks(request({ limit: 2 }))) as unknown as { tasks: Array<{ id: string }> };
    expect(reply.tasks.map((t) => t.id)).toEqual(['t2', 't3']);
  });

  it('list sources answers every source newest first, without a limit', async () => {
    const s = setup();
    s.state.sources.sources = [
      { id: 's1', title: 'One', path: 'sources/one.md', created_at: '2026-01-01', updated_at: '2026-01-01', metadata: {} },
      { id: 's2', title: 'Two', path: 'sources/two.md', created_at: '2026-01-05', updated_at: '2026-01-05', metadata: { url: 'https://x.org' } },
    ] as never;
    const reply = (await s.handlers.listSources(request())) as unknown as { workspace_id: string; sources: Array<{ id: string; source_url?: string }> };
    expect(reply.workspace_id).toBe('ws-1');
    expect(reply.sources.map((x) => [x.id, x.source_url])).toEqual([
      ['s2', 'https://x.org'],
      ['s1', undefined],
    ]);
  });

  it('find references answers the requested source id even when nothing refers to it', async () => {
    const s = setup();
    s.state.annotations = [
      comment('c1', 'd-1', { links: [{ relation: 'supports', target_kind: 'source', target_source_id: 's1' }], body: 'x'.repeat(500) }),
    ];
    const reply = (await s.handlers.findReferences(request({ source_id: 's1', limit: 50 }))) as unknown as {
      references: Array<{ body: string; document_path: string }>;
      truncated: boolean;
    };
    expect(reply.references).toHaveLength(1);
    expect(reply.references[0].document_path).toBe('documents/Drafts/one.md');
    expect(reply.references[0].body.length).toBeLessThanOrEqual(200);
    expect(await s.handlers.findReferences(request({ source_id: 'nothing', limit: 50 }))).toEqual({
      status: 'success',
      workspace_id: 'ws-1',
      source_id: 'nothing',
      references: [],
      truncated: false,
    });
  });
});

describe('document targets (resolved annotations)', () => {
  it.each([
    [{ document_id: 'd-1', document_path: 'documents/Drafts/one.md' }, 'validation_failed', TEXTS.bothTargets, false],
    [{ document_id: null, document_path: null }, 'no_active_document', TEXTS.noOpenDocument, false],
    [
      { document_id: 'gone' },
      'unknown_document',
      'No document matches document_id=gone in this Morva workspace. Use `list_documents` to discover available ids and paths.',
      false,
    ],
    [
      { document_id: '  ', document_path: 'documents/x.md' },
      'unknown_document',
      'No document matches document_path=documents/x.md in this Morva workspace. Use `list_documents` to discover available ids and paths.',
      false,
    ],
    [{ document_id: 'd-1' }, 'internal_error', 'No such file: documents/Drafts/one.md', true],
  ])('target %j answers %s', async (target, code, message, retryable) => {
    const s = setup();
    expect(await s.handlers.listResolvedAnnotations(request({ ...target, limit: 20 }))).toEqual({ status: 'error', code, message, retryable });
  });

  it('lists the resolved comments of a document from disk and of the open document', async () => {
    const s = setup();
    s.state.annotations = [
      comment('r1', 'd-2', { lifecycle: 'resolved', resolved_at: '2026-02-01T00:00:00Z' }),
      comment('open', 'd-2'),
      comment('r2', 'd-2', { lifecycle: 'resolved' }),
    ];
    const reply = (await s.handlers.listResolvedAnnotations(request({ document_path: 'documents/Drafts/two.md', limit: 20 }))) as Record<string, unknown>;
    expect(reply).toMatchObject({ workspace_id: 'ws-1', document_id: 'd-2', document_path: 'documents/Drafts/two.md', document_title: 'Draft two', truncated: false });
    expect((reply.resolved as Array<{ annotation_id: string }>).map((r) => r.annotation_id)).toEqual(['r1', 'r2']);

    s.state.open = { document: { id: 'd-2', title: 'Live title', body: '', folder_id: 'f-1' }, selectedRelativePath: 'documents/Drafts/two.md' };
    expect(await s.handlers.listResolvedAnnotations(request({ limit: 1 }))).toMatchObject({ document_title: 'Live title', truncated: true });
  });
});

describe('wrapper and installation', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
  });
  afterEach(() => shell.uninstall());

  it('a handler that throws still answers once, with a non-retryable internal error', async () => {
    shell.handle('bridge_respond_list_bits', () => null);
    await makeBridgeResponder('bridge_respond_list_bits', 'respond_list_bits_failed', async () => {
      throw new Error('boom');
    })(request());
    expect(shell.calls).toEqual([
      {
        cmd: 'bridge_respond_list_bits',
        args: { correlationId: 'c-1', response: { status: 'error', code: 'internal_error', message: 'boom', retryable: false } },
      },
    ]);
  });

  it('a failing respond command is not repeated', async () => {
    await makeBridgeResponder('bridge_respond_list_bits', 'respond_list_bits_failed', async () => ({ status: 'success' }))(request());
    expect(shell.calls).toHaveLength(1);
  });

  it('subscribes the ten events once, answers through them and publishes only changes of the served path', async () => {
    const fake = makeFakeDeps();
    fake.state.workspace = null;
    for (const cmd of ['bridge_set_ready', 'bridge_respond_list_documents']) shell.handle(cmd, () => null);
    const install = createInstaller(fake.deps, () => createBridgeHandlers(fake.deps).handlers);
    install();
    install();
    for (const name of ['create-source', 'list-bits', 'find-papers', 'list-resolved-annotations'])
      expect(shell.listenerCount(`tavlin://bridge/${name}-request`)).toBe(1);

    fake.setWorkspace(fakeWorkspace());
    fake.setWorkspace(fakeWorkspace());
    fake.setWorkspace(fakeWorkspace({ bridge: { enabled: false } }));
    fake.setWorkspace(null);
    const ready = () => shell.calls.filter((c) => c.cmd === 'bridge_set_ready').map((c) => c.args.workspacePath);
    expect(ready()).toEqual([null, ROOT, null]);

    fake.setWorkspace(fakeWorkspace());
    shell.deliver('tavlin://bridge/list-documents-request', request());
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.calls.at(-1)).toEqual({ cmd: 'bridge_respond_list_documents', args: { correlationId: 'c-1', response: { status: 'success', documents: [] } } });
  });
});

describe('the documents listing the bridge keeps', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    for (const cmd of ['bridge_set_ready', 'bridge_documents_changed', 'bridge_respond_list_documents']) shell.handle(cmd, () => null);
  });
  afterEach(() => shell.uninstall());

  it('is told of each new list before any answer built from it, and of nothing else', async () => {
    const fake = makeFakeDeps();
    createInstaller(fake.deps, () => createBridgeHandlers(fake.deps).handlers)();
    const doc = (id: string) => ({ id, title: id, folder_id: 'f-1', relativePath: `documents/Drafts/${id}.md`, updated_at: '2026-01-01T00:00:00Z' });
    const reported = () => shell.calls.filter((c) => c.cmd === 'bridge_documents_changed').length;

    fake.setWorkspace(fakeWorkspace());
    expect(reported()).toBe(0);
    const list = [doc('d-1')];
    fake.setDocuments(list);
    fake.setDocuments(list);
    expect(reported()).toBe(1);
    fake.setDocuments([doc('d-1'), doc('d-2')]);
    shell.deliver('tavlin://bridge/list-documents-request', request());
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.calls.slice(-2).map((c) => c.cmd)).toEqual(['bridge_documents_changed', 'bridge_respond_list_documents']);
    expect(reported()).toBe(2);
  });
});

describe('outside the window shell', () => {
  it('installs nothing and publishes nothing', () => {
    const fake = makeFakeDeps();
    let subscribed = 0;
    fake.deps.workspace.subscribe = () => {
      subscribed += 1;
      return () => {};
    };
    createInstaller(fake.deps, () => createBridgeHandlers(fake.deps).handlers)();
    expect(subscribed).toBe(0);
  });
});
