import { afterEach, describe, expect, it } from 'vitest';

import { useProjectBriefStore } from '../workspace';
import { boundText, BRIEF_TEXT_LIMIT, COMPOSITE_TEXTS, createBridgeHandlers, mergePapersByDoi, tooManyAnnotationsText } from '.';
import { makeFakeDeps, request } from './testing';

const SOURCE_TEXT = 'Ravens cache food.\n\nCrows cache food too. Crows remember faces.';

function setup() {
  const fake = makeFakeDeps();
  const { handlers } = createBridgeHandlers(fake.deps);
  fake.state.documents = [
    { id: 'd-1', title: 'Corvids', folder_id: 'f-1', relativePath: 'documents/Drafts/corvids.md', updated_at: '2026-01-03T00:00:00Z' },
  ];
  fake.state.files.set('documents/Drafts/corvids.md', {
    id: 'd-1',
    title: 'Corvids',
    body: 'Body citing [a paper](morva://source/s-2).',
    folder_id: 'f-1',
    inquiry: 'Do corvids plan?',
  });
  return { ...fake, handlers };
}

const annotation = (count: number, fields: Record<string, unknown> = {}) =>
  Array.from({ length: count }, (_, i) => ({ quote: `q${i}`, body: 'b', kind: 'provenance', why: 'because', ...fields }));

afterEach(() => useProjectBriefStore.setState({ briefs: {} }));

describe('create source', () => {
  const create = (s: ReturnType<typeof setup>, fields: Record<string, unknown>) =>
    s.handlers.createSource(request({ client_request_id: 'r1', title: 'Corvid notes', markdown: SOURCE_TEXT, provenance: 'mcp-paste', agent: 'claude', ...fields }));

  it.each([
    ['eleven annotations', { annotations: annotation(11) }, tooManyAnnotationsText(11)],
    ['a blank why', { annotations: annotation(1, { why: '  ' }) }, COMPOSITE_TEXTS.missingIdentity],
    ['a blank agent', { agent: '', annotations: annotation(1) }, COMPOSITE_TEXTS.missingIdentity],
    ['an unknown provenance', { provenance: 'telepathy' }, expect.stringContaining('Unknown provenance "telepathy"; expected one of: ')],
    ['an unknown annotation kind', { annotations: [...annotation(1), ...annotation(1, { kind: 'evidence' })] }, expect.stringContaining('annotations[1].kind: unknown kind "evidence"')],
  ])('%s is refused before anything is written', async (_name, fields, message) => {
    const s = setup();
    expect(await create(s, fields)).toEqual({ status: 'error', code: 'validation_failed', message, retryable: false });
    expect(s.state.sources.created).toEqual([]);
  });

  it('the too-many text names the maximum and the count', () => {
    expect(tooManyAnnotationsText(11)).toContain('at most 10 annotations per call; received 11.');
  });

  it('without annotations needs no agent and answers an empty list', async () => {
    const s = setup();
    expect(await create(s, { agent: '' })).toEqual({
      status: 'success',
      source_id: 'src-1',
      workspace_id: 'ws-1',
      path: 'sources/Corvid notes.md',
      annotations: [],
    });
  });

  it('anchors each quote: once attached, twice orphaned, nowhere or across paragraphs not found', async () => {
    const s = setup();
    const reply = await create(s, {
      skill_run: 'run-1',
      annotations: [
        { quote: 'Ravens cache', body: 'one', kind: 'provenance', why: 'w1', link: { relation: 'supports', target_kind: 'document', target_document_id: 'd-1' } },
        { quote: 'cache food', body: 'two', kind: 'provenance', why: 'w2' },
        { quote: 'eagles', body: 'three', kind: 'provenance', why: 'w3' },
        { quote: 'food.\n\nCrows', body: 'four', kind: 'provenance', why: 'w4' },
      ],
    });
    expect((reply as unknown as { annotations: unknown }).annotations).toEqual([
      { quote: 'Ravens cache', status: 'attached', annotation_id: 'an-00000001' },
      { quote: 'cache food', status: 'orphaned', annotation_id: 'an-00000002', message: COMPOSITE_TEXTS.quoteAmbiguous },
      { quote: 'eagles', status: 'not_found', message: COMPOSITE_TEXTS.quoteNotFound },
      { quote: 'food.\n\nCrows', status: 'not_found', message: COMPOSITE_TEXTS.quoteNotFound },
    ]);
    expect(s.state.appended).toHaveLength(1);
    const [first, second] = s.state.appended[0];
    expect(first).toMatchObject({
      author: 'ai',
      lifecycle: 'proposed',
      author_provenance: { agent: 'claude', why: 'w1', skill_run: 'run-1' },
      links: [{ relation: 'supports', target_document_id: 'd-1' }],
      anchor: { state: 'attached', text_snapshot: 'Ravens cache', suffix: ' food.' },
      target: { source_id: 'src-1', source_path: 'sources/Corvid notes.md' },
    });
    expect(second.anchor.state).toBe('orphaned');
  });

  it('a failed annotation save still answers success, each found quote marked persistence_failed', async () => {
    const s = setup();
    s.state.appendSucceeds = false;
    const reply = await create(s, { annotations: [annotation(1, { quote: 'Ravens cache' })[0], annotation(1, { quote: 'eagles' })[0]] });
    expect(reply).toMatchObject({
      status: 'success',
      annotations: [
        { quote: 'Ravens cache', status: 'persistence_failed', message: COMPOSITE_TEXTS.annotationsNotSaved },
        { quote: 'eagles', status: 'not_found' },
      ],
    });
  });

  it('a source the store refuses answers its error text, not retryable', async () => {
    const s = setup();
    expect(await create(s, { title: ' ' })).toEqual({ status: 'error', code: 'internal_error', message: 'Source title is required', retryable: false });
  });

  it('attaches the new source to a loaded task, and ignores a task id it does not hold', async () => {
    const s = setup();
    s.state.tasks.rootPath = s.state.workspace!.rootPath;
    s.state.tasks.allTasks = [{ id: 'task_1' }] as never;
    await create(s, { task_id: 'task_1' });
    expect(await create(s, { task_id: 'task_missing' })).toMatchObject({ status: 'success', source_id: 'src-2' });
    expect(s.state.tasks.attached).toEqual([{ id: 'task_1', deliverable: { type: 'source', source_id: 'src-1' } }]);
  });
});

describe('find papers', () => {
  const arxiv = { provider: 'arxiv', externalId: '2401.00001', title: 'Corvid planning', authors: ['A'], doi: 'https://doi.org/10.1/ABC', categories: [] };
  const openalex = {
    provider: 'openalex',
    externalId: 'W1',
    title: 'Corvid planning (OA)',
    authors: ['A', 'B'],
    doi: '10.1/abc',
    year: 2024,
    categories: ['bio'],
    citedByCount: 3,
  };

  it('merges by normalised DOI keeping the arXiv record and filling its gaps', () => {
    expect(mergePapersByDoi(new Map([['openalex', [openalex]], ['arxiv', [arxiv]]]))).toEqual([
      { ...arxiv, year: 2024, citedByCount: 3, categories: ['bio'], venue: undefined, url: undefined, abstractText: undefined, pdfUrl: undefined, oaUrl: undefined },
    ]);
  });

  it('a failed provider becomes a provider error; the others answer', async () => {
    const s = setup();
    s.state.catalogue.set('arxiv', new Error('arXiv timed out'));
    s.state.catalogue.set('openalex', [openalex]);
    s.state.sources.sources = [{ id: 's-9', metadata: { doi: '10.1/ABC' } }] as never;
    expect(await s.handlers.findPapers(request({ query: 'corvids', providers: ['arxiv', 'openalex'], limit: 5 }))).toEqual({
      status: 'success',
      workspace_id: 'ws-1',
      results: [
        {
          provider: 'openalex',
          external_id: 'W1',
          title: 'Corvid planning (OA)',
          authors: ['A', 'B'],
          categories: ['bio'],
          year: 2024,
          doi: '10.1/abc',
          cited_by_count: 3,
          existing_source_id: 's-9',
        },
      ],
      truncated: false,
      provider_errors: [{ provider: 'arxiv', message: 'arXiv timed out' }],
    });
  });

  it('every provider failing is a retryable internal error naming each', async () => {
    const s = setup();
    s.state.catalogue.set('arxiv', new Error('down'));
    s.state.catalogue.set('openalex', new Error('rate limited'));
    expect(await s.handlers.findPapers(request({ query: 'q', providers: ['openalex', 'arxiv'], limit: 5 }))).toEqual({
      status: 'error',
      code: 'internal_error',
      message: 'All providers failed: openalex: rate limited; arxiv: down',
      retryable: true,
    });
  });

  it('cuts the merged list to the limit and says so', async () => {
    const s = setup();
    s.state.catalogue.set('arxiv', Array.from({ length: 14 }, (_, i) => ({ ...arxiv, externalId: `a${i}`, doi: undefined })));
    const reply = (await s.handlers.findPapers(request({ query: 'q', providers: ['arxiv'], limit: 10 }))) as unknown as { results: unknown[]; truncated: boolean };
    expect([reply.results.length, reply.truncated]).toEqual([10, true]);
  });
});

describe('project context', () => {
  const brief = { folder_id: 'f-1', description: 'Birds', audience: 'Biologists', updated_at: '2026-02-02T00:00:00Z' };

  it.each([
    [{ folder_id: 'nope', document_id: 'd-1' }, { exists: false, reason: 'unknown_folder' }],
    [{ document_id: 'gone' }, { exists: false, reason: 'unknown_document' }],
    [{}, { exists: false, reason: 'no_active_document' }],
    [{ folder_id: 'f-1' }, { exists: false, reason: 'no_brief_for_folder' }],
  ])('%j answers %j', async (args, expected) => {
    const s = setup();
    expect(await s.handlers.getProjectContext(request(args))).toEqual({ status: 'success', ...expected });
  });

  it('both document targets are refused', async () => {
    const s = setup();
    expect(await s.handlers.getProjectContext(request({ document_id: 'd-1', document_path: 'x' }))).toEqual({
      status: 'error',
      code: 'validation_failed',
      message: COMPOSITE_TEXTS.projectBothTargets,
      retryable: false,
    });
  });

  it('answers the brief of the document folder with only the fields it has', async () => {
    const s = setup();
    useProjectBriefStore.setState({ briefs: { 'f-1': brief as never } });
    const reply = await s.handlers.getProjectContext(request({ document_path: 'documents/Drafts/corvids.md' }));
    expect(Object.keys(reply)).toEqual(['status', 'exists', 'folder_id', 'description', 'audience', 'research_conventions', 'rendered_markdown', 'updated_at']);
    expect(reply).toMatchObject({ exists: true, folder_id: 'f-1', updated_at: brief.updated_at });
    expect((reply as unknown as { rendered_markdown: string }).rendered_markdown).toContain('# Drafts');
  });
});

describe('research brief', () => {
  it('gathers comments, linked sources, tasks, inquiry and Margin of a document from disk', async () => {
    const s = setup();
    s.state.sources.sources = [
      { id: 's-1', title: 'Field notes', path: 'sources/field.md', metadata: { url: 'https://field.org' } },
      { id: 's-2', title: 'Cited paper', path: 'sources/cited.md', metadata: {} },
    ] as never;
    s.state.sourceFiles.set('sources/field.md', 'Field text');
    s.state.margins.set('documents/Drafts/corvids.md', 'Margin note');
    s.state.annotations = [
      {
        id: 'c-1',
        target_kind: 'document',
        target: { kind: 'document', document_id: 'd-1' },
        anchor: { state: 'doc-level' },
        author: 'writer',
        body: 'See the notes',
        links: [{ relation: 'supports', target_kind: 'source', target_source_id: 's-1' }],
        mentions: [{ target_kind: 'source', target_source_id: 's-missing' }],
        created_at: '2026-01-01',
        updated_at: '2026-01-01',
      },
    ] as never;
    s.state.tasks.diskTasks = [
      { id: 'task_1', description: 'Check', status: 'open', project_id: 'f-1', deliverables: [] },
      { id: 'task_2', description: 'Done', status: 'done', project_id: 'f-1', deliverables: [] },
    ] as never;
    const reply = await s.handlers.getResearchBrief(request({ document_id: 'd-1' }));
    expect(Object.keys(reply)).toEqual([
      'status', 'document_id', 'document_path', 'document_title', 'body', 'inquiry', 'project_brief', 'research_conventions',
      'annotations', 'linked_sources', 'inquiry_support', 'open_tasks', 'margin', 'generated_at',
    ]);
    expect(reply).toMatchObject({
      document_path: 'documents/Drafts/corvids.md',
      inquiry: { current: 'Do corvids plan?', departed: [] },
      project_brief: null,
      annotations: [{ id: 'c-1', body: 'See the notes', anchor: { text_snapshot: '' } }],
      linked_sources: [
        { id: 's-1', title: 'Field notes', url: 'https://field.org', body: 'Field text', cited_in_documents: [{ document_id: 'd-1', document_title: 'Corvids' }] },
        { id: 's-2', title: 'Cited paper', body: '' },
      ],
      open_tasks: [{ id: 'task_1', description: 'Check', deliverable_count: 0 }],
      margin: 'Margin note',
      generated_at: '2026-03-01T10:00:00.000Z',
    });
  });

  it('for the open document uses the editor Margin, and notices the open document changing', async () => {
    const s = setup();
    s.state.open = { document: { id: 'd-1', title: 'Corvids', body: 'Live', folder_id: 'f-1' }, selectedRelativePath: 'documents/Drafts/corvids.md' };
    s.state.margin = { documentPath: 'documents/Drafts/other.md', body: 'Other margin' };
    expect(await s.handlers.getResearchBrief(request())).toMatchObject({ body: 'Live', margin: '' });

    s.state.sources.sources = [{ id: 's-2', title: 'Cited', path: 'sources/cited.md', metadata: {} }] as never;
    s.state.open.document!.body = 'Cites [x](morva://source/s-2)';
    const original = s.deps.storage;
    s.deps.storage = () => ({
      ...original(),
      readSourceFile: async () => {
        s.state.open = { document: null, selectedRelativePath: null };
        return 'text';
      },
    });
    expect(await s.handlers.getResearchBrief(request())).toEqual({
      status: 'error',
      code: 'no_active_document',
      message: COMPOSITE_TEXTS.activeDocumentChanged,
      retryable: true,
    });
  });

  it('bounds a huge document body before it reaches the agent', async () => {
    const s = setup();
    s.state.files.set('documents/Drafts/corvids.md', { id: 'd-1', title: 'Corvids', body: 'x'.repeat(BRIEF_TEXT_LIMIT * 3), folder_id: 'f-1' });
    const reply = (await s.handlers.getResearchBrief(request({ document_id: 'd-1' }))) as unknown as { body: string };
    expect(reply.body.length).toBe(BRIEF_TEXT_LIMIT);
    expect(reply.body.endsWith('[… truncated]')).toBe(true);
    expect(boundText('short')).toBe('short');
  });
});
