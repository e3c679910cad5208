import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { serializeDocumentFile, type DocumentRecord } from './files';
import { createNodeFs } from './fs';
import { sha256Hex } from './hash';
import { createWorkspaceStorage, type WriteReport } from './storage';
import { ExtractPdfResult, ProvSidecar, type Annotation, type ProjectBrief } from './schemas';
import { validateWith } from './json';

const NOW = '2024-06-01T12:00:00.000Z';
let root: string;
let reports: WriteReport[];
let registered: Array<[string, string | undefined]>;
let extractCalls: string[];
let storage: ReturnType<typeof createWorkspaceStorage>;

const extraction = {
  markdown: '# Paper\n\nThe findings are clear. More text here.',
  page_count: 2,
  blocks: [{ block_index: 0, page_no: 1, bbox: [0.1, 0.1, 0.9, 0.2] }],
  status: 'ok',
  extractor: 'pdfium',
  extractor_version: '1',
};

beforeEach(async () => {
  root = await mkdtemp(join(tmpdir(), 'ws-storage-'));
  reports = [];
  registered = [];
  extractCalls = [];
  storage = createWorkspaceStorage(await createNodeFs(), {
    onWrite: (r) => reports.push(r),
    registerSelfWrite: (path, hash) => registered.push([path, hash]),
    extractPdf: async (path) => {
      extractCalls.push(path);
      return extraction;
    },
    now: () => NOW,
  });
});
afterEach(async () => {
  await rm(root, { recursive: true, force: true });
});

const read = (rel: string): Promise<string> => readFile(join(root, rel), 'utf8');
/** The message of checking `value` whole against `schema`. */
const faultAsWhole = (schema: Parameters<typeof validateWith>[0], value: unknown): string => {
  try {
    validateWith(schema, value);
  } catch (error) {
    return (error as Error).message;
  }
  return '';
};
const put = async (rel: string, text: string | Uint8Array): Promise<void> => {
  await mkdir(join(root, rel, '..'), { recursive: true });
  await writeFile(join(root, rel), text);
};
const summary = (r: WriteReport): string =>
  r.kind === 'rename' ? `rename ${r.from_path} -> ${r.to_path}` : `${r.kind} ${r.path}`;

const doc = (over: Partial<DocumentRecord> = {}): DocumentRecord => ({
  id: 'doc-1a2b3c4d',
  title: 'Hello',
  folder_id: 'f-1',
  created_at: NOW,
  updated_at: NOW,
  last_opened_at: NOW,
  body: 'Body text.',
  ...over,
});

describe('a new workspace', () => {
  it('gets its folders and files, unreported and unregistered, and opens', async () => {
    const opened = await storage.initWorkspace(root);
    expect(opened.folders).toEqual([{ id: expect.stringMatching(/^f-[0-9a-f-]{36}$/u), name: 'Drafts', color: 'amber', sort_order: 0 }]);
    expect(opened.settings.workspace_id).toMatch(/^ws-[0-9a-f-]{36}$/u);
    expect(await read('.tavlin/folders.json')).toBe(
      `{\n  "folders": [\n    {\n      "id": "${opened.folders[0].id}",\n      "name": "Drafts",\n      "color": "amber",\n      "sort_order": 0\n    }\n  ]\n}`,
    );
    expect(await read('.tavlin/settings.json')).toBe(
      `{\n  "workspace_id": "${opened.settings.workspace_id}",\n  "created_at": "${NOW}",\n  "default_folder_id": "${opened.folders[0].id}"\n}`,
    );
    for (const dir of ['.tavlin/states', 'documents/Drafts', 'bits', 'sources']) expect(await readdir(join(root, dir))).toEqual([]);
    expect(reports).toEqual([]);
    expect(registered).toEqual([]);
    expect(await storage.workspaceMetadataExists(root)).toBe(true);
  });

  it('a workspace that lost only folders.json keeps its workspace id', async () => {
    await put('.tavlin/settings.json', JSON.stringify({ workspace_id: 'ws-keep', created_at: 't', default_folder_id: 'f-old', theme: 'x' }));
    const opened = await storage.initWorkspace(root);
    expect(opened.settings).toMatchObject({ workspace_id: 'ws-keep', default_folder_id: 'f-old', theme: 'x' });
    expect(opened.folders[0].id).toBe('f-old');
  });

  it('opening fails on a missing or invalid file', async () => {
    await expect(storage.openWorkspace(root)).rejects.toThrow();
    await put('.tavlin/folders.json', '{"folders":[{"id":"f","name":"A","color":"grey","sort_order":0}]}');
    await put('.tavlin/settings.json', '{"workspace_id":"ws","created_at":"t"}');
    await expect(storage.openWorkspace(root)).rejects.toThrow();
  });
});

describe('documents', () => {
  const path = 'documents/Drafts/hello-1a2b3c4d.md';

  it('save writes the file byte for byte, registers its hash and reports the upsert', async () => {
    await storage.saveDocument(root, path, doc({ updated_at: 'old' }));
    const text = await read(path);
    expect(text).toBe(`---\nid: doc-1a2b3c4d\ntitle: Hello\nfolder_id: f-1\ncreated_at: ${NOW}\nupdated_at: ${NOW}\nlast_opened_at: ${NOW}\n---\n\nBody text.`);
    expect(registered).toEqual([[path, sha256Hex(text)]]);
    expect(reports).toEqual([{ kind: 'upsert', path, hash: sha256Hex(text), bytes: new TextEncoder().encode(text) }]);
    expect(await storage.loadDocument(root, path)).toEqual(doc());
  });

  it('lists documents made by another program, skipping unreadable, reserved and Margin files', async () => {
    await put('documents/Notes/mine.md', serializeDocumentFile(doc({ id: 'doc-hand', title: 'By hand', updated_at: '2024-01-01T00:00:00.000Z' })));
    await put('documents/Notes/Deep/newer.md', serializeDocumentFile(doc({ id: 'doc-new', title: 'Newer', updated_at: '2024-05-01T00:00:00.000Z' })));
    await put('documents/Notes/broken.md', 'no front matter');
    await put('documents/Notes/AGENTS.md', '# brief');
    await put('documents/Notes/mine.margin.md', 'margin');
    await put('documents/Notes/x.txt', 'x');
    expect(await storage.listDocuments(root)).toEqual([
      { id: 'doc-new', title: 'Newer', folder_id: 'f-1', relativePath: 'documents/Notes/Deep/newer.md', updated_at: '2024-05-01T00:00:00.000Z' },
      { id: 'doc-hand', title: 'By hand', folder_id: 'f-1', relativePath: 'documents/Notes/mine.md', updated_at: '2024-01-01T00:00:00.000Z' },
    ]);
    expect(await storage.listDocuments(join(root, 'none'))).toEqual([]);
  });

  it('rename moves the Margin too and reports rename, upsert, rename in that order', async () => {
    await storage.saveDocument(root, path, doc());
    await storage.saveMargin(root, path, 'a note');
    const oldText = await read(path);
    reports = [];
    registered = [];
    const to = 'documents/Drafts/bye-1a2b3c4d.md';
    const renamed = await storage.renameDocument(root, path, to, '  Bye ');
    expect(renamed.title).toBe('Bye');
    expect(reports.map(summary)).toEqual([`rename ${path} -> ${to}`, `upsert ${to}`, 'rename documents/Drafts/hello-1a2b3c4d.margin.md -> documents/Drafts/bye-1a2b3c4d.margin.md']);
    expect(reports[0]).toMatchObject({ hash: sha256Hex(oldText) });
    expect(registered.filter(([, h]) => h === undefined).map(([p]) => p)).toEqual([path, 'documents/Drafts/hello-1a2b3c4d.margin.md']);
    expect((await readdir(join(root, 'documents/Drafts'))).sort()).toEqual(['bye-1a2b3c4d.margin.md', 'bye-1a2b3c4d.md']);
    expect(await storage.loadMargin(root, to)).toBe('a note');
  });

  it('rename and move refuse an existing target before writing anything', async () => {
    await storage.saveDocument(root, path, doc());
    await storage.saveDocument(root, 'documents/Other/hello-1a2b3c4d.md', doc({ folder_id: 'f-2' }));
    reports = [];
    await expect(storage.moveDocument(root, path, 'documents/Other/hello-1a2b3c4d.md', 'f-2')).rejects.toThrow(
      'Cannot move: a file already exists at documents/Other/hello-1a2b3c4d.md',
    );
    await expect(storage.renameDocument(root, path, 'documents/Other/hello-1a2b3c4d.md', 'x')).rejects.toThrow('Cannot rename: a file already exists at');
    await expect(storage.renameDocument(root, path, path, '  ')).rejects.toThrow('Document title is required');
    expect(reports).toEqual([]);
    expect(await storage.loadDocument(root, path)).toMatchObject({ folder_id: 'f-1' });
  });

  it('move sets the folder id; delete removes the Margin and refuses an unreadable document', async () => {
    await storage.saveDocument(root, path, doc());
    await storage.saveMargin(root, path, 'm');
    const to = 'documents/Research/hello-1a2b3c4d.md';
    await storage.moveDocument(root, path, to, 'f-9');
    expect(await storage.loadDocument(root, to)).toMatchObject({ folder_id: 'f-9' });
    reports = [];
    await storage.deleteDocument(root, to);
    expect(reports.map(summary)).toEqual([`delete ${to}`, 'delete documents/Research/hello-1a2b3c4d.margin.md']);
    await put('documents/Drafts/broken.md', 'no front matter');
    await expect(storage.deleteDocument(root, 'documents/Drafts/broken.md')).rejects.toThrow('Document is missing YAML frontmatter');
    expect(await read('documents/Drafts/broken.md')).toBe('no front matter');
  });

  it('editor states are plain files named by a checked id', async () => {
    expect(await storage.loadDocumentState(root, 'doc-1')).toBeNull();
    await storage.saveDocumentState(root, 'doc-1', new Uint8Array([1, 2, 3]));
    expect([...((await storage.loadDocumentState(root, 'doc-1')) ?? [])]).toEqual([1, 2, 3]);
    await expect(storage.saveDocumentState(root, '../escape', new Uint8Array())).rejects.toThrow('Document id cannot contain');
    expect(reports).toEqual([]);
  });
});

describe('folders', () => {
  beforeEach(async () => {
    await storage.initWorkspace(root);
  });

  it('create, rename and the refusals of delete', async () => {
    const { folders } = await storage.openWorkspace(root);
    await storage.createFolder(root, { id: 'f-2', name: 'Research', color: 'blue', sort_order: 1 });
    await expect(storage.createFolder(root, { id: 'f-3', name: 'Research', color: 'blue', sort_order: 2 })).rejects.toThrow('Folder "Research" already exists');
    await expect(storage.createFolder(root, { id: 'f-2', name: 'X', color: 'blue', sort_order: 2 })).rejects.toThrow('Folder id "f-2" already exists');
    await expect(storage.createFolder(root, { id: 'f-4', name: '../x', color: 'blue', sort_order: 2 })).rejects.toThrow('Folder name cannot contain');
    await put('documents/Research/a.md', serializeDocumentFile(doc()));
    await storage.renameFolder(root, 'f-2', 'Studies');
    expect(await readdir(join(root, 'documents/Studies'))).toEqual(['a.md']);
    await expect(storage.deleteFolder(root, folders[0].id)).rejects.toThrow('Cannot delete the default folder "Drafts" — change the default folder first');
    await expect(storage.deleteFolder(root, 'f-2')).rejects.toThrow('Folder "Studies" is not empty — move or delete what it holds first: a.md');
  });

  it("a folder rename reports each file it carried as moved, with the moved content's hash", async () => {
    await storage.createFolder(root, { id: 'f-2', name: 'Research', color: 'blue', sort_order: 1 });
    const files = { 'a.md': serializeDocumentFile(doc()), 'a.margin.md': 'A note.\n', 'Deep/b.md': serializeDocumentFile(doc({ id: 'doc-2' })) };
    for (const [rel, text] of Object.entries(files)) await put(`documents/Research/${rel}`, text);
    await put('documents/Research/AGENTS.md', '# x');
    reports = [];
    await storage.renameFolder(root, 'f-2', 'Studies');
    expect(reports.map(summary)).toEqual([
      'upsert .tavlin/folders.json',
      ...['Deep/b.md', 'a.margin.md', 'a.md'].map((rel) => `rename documents/Research/${rel} -> documents/Studies/${rel}`),
    ]);
    for (const r of reports.slice(1)) {
      if (r.kind !== 'rename') continue;
      expect(r.hash).toBe(sha256Hex(files[r.to_path.slice('documents/Studies/'.length) as keyof typeof files]));
    }
  });

  it('a folder holding documents only in a sub-folder, or an AGENTS.md the brief has not taken in, is not empty', async () => {
    await storage.createFolder(root, { id: 'f-2', name: 'Research', color: 'blue', sort_order: 1 });
    await put('documents/Research/Deep/nested.md', serializeDocumentFile(doc()));
    await expect(storage.deleteFolder(root, 'f-2')).rejects.toThrow('is not empty — move or delete what it holds first: Deep/nested.md');
    await rm(join(root, 'documents/Research/Deep'), { recursive: true });
    // Generated from the brief, then extended by an agent: its notes live only in the file.
    const brief = { folder_id: 'f-2', schema_version: 1 as const, description: 'Field work', updated_at: NOW };
    const generated = (await storage.writeAgentsMdForBrief(root, 'Research', brief))!;
    await storage.saveProjects(root, { projects: [{ ...brief, last_generated_sha256: generated }] });
    const text = await read('documents/Research/AGENTS.md');
    await put('documents/Research/AGENTS.md', `${text}\n## Agent notes\nSources checked up to May.\n`);
    await expect(storage.deleteFolder(root, 'f-2')).rejects.toThrow('is not empty — move or delete what it holds first: AGENTS.md');
    // The file as last generated is the program's own.
    await put('documents/Research/AGENTS.md', text);
    await storage.deleteFolder(root, 'f-2');
    expect((await storage.openWorkspace(root)).folders.map((f) => f.name)).toEqual(['Drafts']);
    await expect(storage.deleteFolder(root, (await storage.openWorkspace(root)).folders[0].id)).rejects.toThrow('Cannot delete the last folder');
  });
});

describe('bits', () => {
  const bit = { id: '2024-06-01-1200-abc123', body: 'Idea', created_at: NOW };
  it('save, list newest first skipping unreadable files, delete with a report', async () => {
    await storage.saveBit(root, bit);
    await storage.saveBit(root, { ...bit, id: '2024-06-02-1200-abc123', created_at: '2024-06-02T00:00:00.000Z' });
    await put('bits/bad.md', '---\nid: x\ncreated_at: y\n---\n');
    expect(await read(`bits/${bit.id}.md`)).toBe(`---\nid: ${bit.id}\ncreated_at: ${NOW}\n---\n\nIdea\n`);
    expect((await storage.listBits(root)).map((b) => b.id)).toEqual(['2024-06-02-1200-abc123', bit.id]);
    reports = [];
    await storage.deleteBit(root, bit.id);
    expect(reports).toEqual([{ kind: 'delete', path: `bits/${bit.id}.md` }]);
    await expect(storage.deleteBit(root, '../../.tavlin/settings')).rejects.toThrow('Invalid bit id');
  });

  it('a bit that lists can be opened, saved and deleted; an id that could not name its file is not listed', async () => {
    await put('bits/my-note.md', `---\nid: my-note\ncreated_at: '${NOW}'\n---\n\nHand written\n`);
    await put('bits/escape.md', `---\nid: ../../escape\ncreated_at: '${NOW}'\n---\n\nNope\n`);
    await put('bits/spaced.md', `---\nid: two words\ncreated_at: '${NOW}'\n---\n\nNope\n`);
    const listed = await storage.listBits(root);
    expect(listed.map((b) => b.id)).toEqual(['my-note']);
    expect((await storage.loadBit(root, 'my-note')).body).toBe('Hand written');
    await storage.saveBit(root, { ...listed[0], body: 'Edited' });
    expect((await storage.loadBit(root, 'my-note')).body).toBe('Edited');
    await storage.deleteBit(root, 'my-note');
    expect((await storage.listBits(root)).map((b) => b.id)).toEqual([]);
  });
});

describe('sources', () => {
  it('a pasted source writes its file and the list; the list sorts newest first', async () => {
    const record = await storage.createPastedSource(root, { title: ' Paper ', body: 'First sentence. Second one. Third.' });
    expect(record).toMatchObject({ title: 'Paper', path: expect.stringMatching(/^sources\/paper-[0-9a-f]{8}\.md$/u), provenance: { kind: 'paste', imported_at: NOW } });
    expect(record.body_excerpt).toBe('First sentence. Second one.');
    const file = await read(record.path);
    expect(file).toContain(`content_hash: ${sha256Hex('First sentence. Second one. Third.')}`);
    expect(file.endsWith('---\n\nFirst sentence. Second one. Third.')).toBe(true);
    expect(await storage.loadSources(root)).toEqual([record]);
    await expect(storage.createPastedSource(root, { title: 'x', body: '  ' })).rejects.toThrow('Source body is required');
    await expect(storage.createPastedSource(root, { title: ' ', body: 'b' })).rejects.toThrow('Source title is required');
  });

  it('a missing sources.json is rebuilt from valid source files and not written back', async () => {
    const a = await storage.createPastedSource(root, { title: 'A', body: 'a text' });
    const b = await storage.createPastedSource(root, { title: 'B', body: 'b text' });
    await put('sources/legacy.md', 'no front matter');
    await rm(join(root, '.tavlin/sources.json'));
    expect((await storage.loadSources(root)).map((s) => s.id).sort()).toEqual([a.id, b.id].sort());
    expect(await storage.workspaceMetadataExists(root)).toBe(false);
    await expect(read('.tavlin/sources.json')).rejects.toThrow();
  });

  it('a PDF import writes three files, reports each, and a second import of the same bytes returns the first record', async () => {
    const pdf = join(root, 'in', 'Study.PDF');
    await put('in/Study.PDF', new Uint8Array([37, 80, 68, 70, 1, 2, 3]));
    const record = await storage.importPdfSource(root, { pdfFilePath: pdf });
    expect(record).toMatchObject({ title: 'Study', format: 'pdf', pdf: { page_count: 2, extraction_status: 'ok', original_filename: 'Study.PDF' } });
    const stem = record.path.slice(0, -3);
    expect(reports.map(summary)).toEqual([`upsert ${record.path}`, `upsert ${stem}.pdf`, `upsert ${stem}.prov.json`, 'upsert .tavlin/sources.json']);
    expect(await read(`${stem}.prov.json`)).toBe(
      '{\n  "extractor": "pdfium",\n  "extractor_version": "1",\n  "page_count": 2,\n  "blocks": [\n    {\n      "block_index": 0,\n      "page_no": 1,\n      "bbox": [\n        0.1,\n        0.1,\n        0.9,\n        0.2\n      ]\n    }\n  ]\n}\n',
    );
    expect(await storage.readSourceProv(root, record.path)).toMatchObject({ page_count: 2 });
    expect(await storage.importPdfSource(root, { pdfFilePath: pdf })).toEqual(record);
    expect(extractCalls).toEqual([pdf]);
  });

  it('a long extraction is checked a slice at a time: its files are as whole, a fault deep in it is named as whole', async () => {
    const blocks = Array.from({ length: 4500 }, (_, i) => ({ block_index: i, page_no: 1 + Math.floor(i / 50), bbox: [0.1, 0.2, 0.3, 0.4] }));
    const long = { ...extraction, page_count: 90, blocks, markdown: blocks.map((b) => `Block ${b.block_index}.`).join('\n\n') };
    const nodeFs = await createNodeFs();
    const importer = (result: unknown) => createWorkspaceStorage(nodeFs, { registerSelfWrite: () => {}, extractPdf: async () => result, now: () => NOW });
    await put('in/long.pdf', new Uint8Array([37, 80, 68, 70, 9]));
    const record = await importer(long).importPdfSource(root, { pdfFilePath: join(root, 'in/long.pdf') });
    expect(JSON.parse(await read(`${record.path.slice(0, -3)}.prov.json`))).toEqual({ extractor: 'pdfium', extractor_version: '1', page_count: 90, blocks });
    expect(record.body_excerpt).toBe('Block 0. Block 1.');
    const faulty = { ...long, blocks: blocks.map((b, i) => (i === 4321 ? { ...b, page_no: 0 } : b)) };
    await put('in/faulty.pdf', new Uint8Array([37, 80, 68, 70, 8]));
    const whole = faultAsWhole(ExtractPdfResult, faulty);
    expect(whole).toContain('4321');
    await expect(importer(faulty).importPdfSource(root, { pdfFilePath: join(root, 'in/faulty.pdf') })).rejects.toThrow(whole);
  });

  it('a long provenance sidecar is read a slice per task, the page getting its turn between; its blocks and a fault deep in it as when read whole', async () => {
    const blocks = Array.from({ length: 4500 }, (_, i) => ({ block_index: i, page_no: 1 + Math.floor(i / 50), bbox: [0.1, 0.2, 0.3, 0.4] }));
    const sidecar = { extractor: 'pdfium', extractor_version: '1', page_count: 90, blocks };
    await put('sources/long.prov.json', JSON.stringify(sidecar));
    // Each turn the reading gives the page is a message posted to itself.
    let turns = 0;
    const Channel = globalThis.MessageChannel;
    vi.stubGlobal('MessageChannel', class extends Channel {
      constructor() {
        super();
        turns += 1;
      }
    });
    try {
      expect(await storage.readSourceProv(root, 'sources/long.md')).toEqual(sidecar);
      expect(turns).toBeGreaterThanOrEqual(2);
    } finally {
      vi.unstubAllGlobals();
    }
    const faulty = { ...sidecar, blocks: blocks.map((b, i) => (i === 4321 ? { ...b, bbox: [0.1, 0.2] } : b)) };
    await put('sources/faulty.prov.json', JSON.stringify(faulty));
    const whole = faultAsWhole(ProvSidecar, faulty);
    expect(whole).toContain('4321');
    await expect(storage.readSourceProv(root, 'sources/faulty.md')).rejects.toThrow(whole);
  });

  it('PDF import refusals: an empty file, no extractor, an invalid extraction result', async () => {
    await put('in/empty.pdf', new Uint8Array());
    await expect(storage.importPdfSource(root, { pdfFilePath: join(root, 'in/empty.pdf') })).rejects.toThrow('PDF file is empty');
    const bare = createWorkspaceStorage(await createNodeFs(), { registerSelfWrite: () => {} });
    await expect(bare.importPdfSource(root, { pdfFilePath: 'x' })).rejects.toThrow('PDF extraction is unavailable in this environment');
    const broken = createWorkspaceStorage(await createNodeFs(), { registerSelfWrite: () => {}, extractPdf: async () => ({ markdown: 1 }) });
    await put('in/a.pdf', new Uint8Array([1]));
    await expect(broken.importPdfSource(root, { pdfFilePath: join(root, 'in/a.pdf') })).rejects.toThrow();
    // A PDF without pages gets a sentence, not the schema's text.
    const pageless = createWorkspaceStorage(await createNodeFs(), { registerSelfWrite: () => {}, extractPdf: async () => ({ ...extraction, page_count: 0, blocks: [] }) });
    await expect(pageless.importPdfSource(root, { pdfFilePath: join(root, 'in/a.pdf') })).rejects.toThrow(/^This PDF has no pages, so there is nothing to import\.$/u);
  });

  it('a PDF import that fails at any step leaves no part of the source behind', async () => {
    await put('in/a.pdf', new Uint8Array([37, 80, 68, 70, 9]));
    const failing = (step: string) =>
      createNodeFs().then((fs) =>
        createWorkspaceStorage(
          step === 'prov' ? { ...fs, writeAtomic: (path, content) => (path.includes('.prov.json') ? Promise.reject(new Error('disk full')) : fs.writeAtomic(path, content)) } : fs,
          {
            registerSelfWrite: () => {},
            extractPdf: async () => {
              if (step === 'extract') throw new Error('PDF format error: file is not a PDF or is damaged');
              return extraction;
            },
          },
        ),
      );
    for (const [step, message] of [['extract', 'PDF format error'], ['prov', 'disk full']] as const) {
      await expect((await failing(step)).importPdfSource(root, { pdfFilePath: join(root, 'in/a.pdf') })).rejects.toThrow(message);
      expect(await readdir(join(root, 'sources')).catch(() => [])).toEqual([]);
      expect(await storage.loadSources(root)).toEqual([]);
    }
  });

  it('re-extraction keeps the current text when the new result is worse', async () => {
    await put('in/a.pdf', new Uint8Array([1, 2]));
    const record = await storage.importPdfSource(root, { pdfFilePath: join(root, 'in/a.pdf') });
    extraction.status = 'needs_enhanced';
    try {
      expect(await storage.reextractSource(root, record.id)).toEqual({ ok: false, reason: 'Re-extraction produced worse text; keeping the current version' });
    } finally {
      extraction.status = 'ok';
    }
    const again = await storage.reextractSource(root, record.id);
    expect(again.ok).toBe(true);
    await expect(storage.reextractSource(root, 'src-none')).rejects.toThrow('Source "src-none" not found');
  });

  it('updating a record merges its metadata; deleting marks it and removes its files', async () => {
    const record = await storage.createPastedSource(root, { title: 'A', body: 'x', metadata: { doi: '10.1/x' } });
    const updated = await storage.updateSourceRecord(root, record.id, { title: 'B', metadata: { url: 'https://x' } });
    expect(updated).toMatchObject({ title: 'B', metadata: { doi: '10.1/x', url: 'https://x' } });
    reports = [];
    await storage.deleteSource(root, record.id);
    expect((await storage.loadSources(root))[0].deleted_at).toBe(NOW);
    expect(reports.map(summary)).toEqual(['upsert .tavlin/sources.json', `delete ${record.path}`]);
  });
});

describe('annotations', () => {
  const valid = {
    id: 'cm-1',
    target_kind: 'document',
    target: { kind: 'document', document_id: 'doc-1' },
    anchor: { state: 'attached', text_snapshot: 'x', prefix: '', suffix: '' },
    author: 'writer',
    links: [],
    mentions: [],
    body: 'b',
    created_at: 't',
    updated_at: 't',
  };
  const bad = (id: string) => ({ id, target_kind: 'document', mentions: [{ id: 'mn', target_kind: 'document' }] });

  it('a load sets invalid records aside and keeps what earlier loads set aside', async () => {
    await put('.tavlin/annotations.json', JSON.stringify({ annotations: [valid, bad('x1')] }));
    expect(await storage.loadAnnotations(root)).toEqual([valid]);
    await put('.tavlin/annotations.json', JSON.stringify({ annotations: [valid, bad('x2')] }));
    await storage.loadAnnotations(root);
    const quarantine = JSON.parse(await read('.tavlin/annotations.quarantine.json'));
    expect(quarantine).toEqual({ quarantined_at: NOW, dropped: [bad('x1'), bad('x2')] });
    expect(reports).toEqual([]);
  });

  it('a save backs up the previous file byte for byte, and writes no backup the first time', async () => {
    await storage.saveAnnotations(root, [valid as Annotation]);
    await expect(read('.tavlin/annotations.bak.json')).rejects.toThrow();
    const first = await read('.tavlin/annotations.json');
    await storage.saveAnnotations(root, []);
    expect(await read('.tavlin/annotations.bak.json')).toBe(first);
    expect(await read('.tavlin/annotations.json')).toBe('{\n  "annotations": []\n}');
  });
});

describe('assistant and brief files', () => {
  it('missing files read as their empty values', async () => {
    expect(await storage.loadTasks(root)).toEqual({ version: 2, tasks: [] });
    expect(await storage.loadInquiryLog(root)).toEqual({ version: 1, commits: [] });
    expect(await storage.loadMemory(root)).toEqual([]);
    expect(await storage.loadProjects(root)).toBeNull();
    expect(await storage.loadWorkspaceThreads(root)).toEqual({ threads: [], active_thread_id: null });
    expect(await storage.readInquiryObject(root, 'a'.repeat(64))).toBeNull();
  });

  it('inquiry objects are written once and named by a checked hash', async () => {
    const hash = 'b'.repeat(64);
    await storage.saveInquiryObject(root, hash, new Uint8Array([1]));
    await storage.saveInquiryObject(root, hash, new Uint8Array([2]));
    expect([...((await storage.readInquiryObject(root, hash)) ?? [])]).toEqual([1]);
    expect(reports.map(summary)).toEqual([`upsert .tavlin/inquiry-objects/${hash}.bin`]);
    await expect(storage.readInquiryObject(root, '../../x')).rejects.toThrow('Invalid inquiry object hash');
  });

  it('inquiry object hashes from synced files name a path only in their 64-hex form', async () => {
    const bad = ['../../x', 'B'.repeat(64), 'b'.repeat(63), `${'b'.repeat(64)}.bin`, `${'b'.repeat(60)}/../`, ''];
    for (const hash of bad) {
      await expect(storage.saveInquiryObject(root, hash, new Uint8Array([1]))).rejects.toThrow('Invalid inquiry object hash');
      await expect(storage.readInquiryObject(root, hash)).rejects.toThrow('Invalid inquiry object hash');
    }
    expect(reports).toEqual([]);
    expect(await readdir(root)).toEqual([]);
  });

  it('a malformed thread record is kept aside on load and the others load', async () => {
    const good = { id: 'th-good', title: 'Good', messages: [], created_at: NOW, updated_at: NOW };
    const bad = { id: 'th-bad', title: 'Bad', messages: [{ kind: 'user', id: 'm', text: 'x', created_at: NOW, chips: [{ id: 'c', kind: 'selection', label: '' }] }], created_at: NOW, updated_at: NOW };
    await put('.tavlin/chat/threads.json', JSON.stringify({ threads: [bad, good], active_thread_id: 'th-good' }));
    expect(await storage.loadWorkspaceThreads(root)).toEqual({ threads: [good], active_thread_id: 'th-good' });
    const kept = JSON.parse(await readFile(join(root, '.tavlin/chat/threads.quarantine.json'), 'utf8')) as { dropped: unknown[] };
    expect(kept.dropped).toEqual([bad]);
  });

  it('one malformed thread does not block saving the others', async () => {
    const good = { id: 'th-good', title: 'Good', messages: [{ kind: 'user' as const, id: 'm1', text: 'hello', created_at: NOW }], created_at: NOW, updated_at: NOW };
    const bad = { ...good, id: 'th-bad', messages: [{ kind: 'assistant' as const, id: 'm2', text: 'x', created_at: NOW, usage: { input_tokens: 1.5, output_tokens: 0, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 } }] };
    const file = { threads: [good, bad], active_thread_id: 'th-bad' };
    const before = JSON.stringify(file);
    await storage.saveWorkspaceThreads(root, file);
    await storage.saveWorkspaceThreads(root, file);
    expect(JSON.stringify(file)).toBe(before);
    const saved = JSON.parse(await readFile(join(root, '.tavlin/chat/threads.json'), 'utf8')) as { threads: Array<{ id: string }> };
    expect(saved.threads.map((t) => t.id)).toEqual(['th-good']);
    const kept = JSON.parse(await readFile(join(root, '.tavlin/chat/threads.quarantine.json'), 'utf8')) as { dropped: Array<{ id: string }> };
    expect(kept.dropped.map((t) => t.id)).toEqual(['th-bad']);
  });

  it('a corrupted threads file is set aside and an empty list used', async () => {
    await put('.tavlin/chat/threads.json', '{not json');
    expect(await storage.loadWorkspaceThreads(root)).toEqual({ threads: [], active_thread_id: null });
    expect((await readdir(join(root, '.tavlin/chat')))[0]).toMatch(/^threads\.json\.corrupted-\d+$/u);
  });

  it('an unreadable projects file reads as null; AGENTS.md is written registered and unreported, or removed when empty', async () => {
    await put('.tavlin/projects.json', '{"projects":{"folder_id":""}}');
    expect(await storage.loadProjects(root)).toBeNull();
    const brief: ProjectBrief = { folder_id: 'f-1', schema_version: 1, description: 'About', updated_at: NOW };
    const hash = await storage.writeAgentsMdForBrief(root, 'Drafts', brief);
    const text = await read('documents/Drafts/AGENTS.md');
    expect(hash).toBe(sha256Hex(text));
    expect(await storage.readAgentsMd(root, 'Drafts')).toEqual({ body: text, sha: hash });
    expect(reports).toEqual([]);
    expect(await storage.writeAgentsMdForBrief(root, 'Drafts', { ...brief, description: ' ' })).toBeNull();
    expect(await storage.readAgentsMd(root, 'Drafts')).toBeNull();
  });

  it('tasks round-trip through their schema', async () => {
    await storage.saveTasks(root, { version: 2, tasks: [{ id: 'task_1', project_id: 'f', description: ' Do ', status: 'open', links: [], deliverables: [], created_by: 'user', created_at: 't', updated_at: 't' }] });
    expect((await storage.loadTasks(root)).tasks[0].description).toBe('Do');
    await put('.tavlin/tasks.json', '{"version":1,"tasks":[]}');
    await expect(storage.loadTasks(root)).rejects.toThrow();
  });
});
