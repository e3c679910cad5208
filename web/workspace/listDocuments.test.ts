import { describe, expect, it, vi } from 'vitest';

const logged = vi.hoisted(() => [] as Array<{ event: string; fields: unknown }>);
vi.mock('../core', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../core')>();
  const quiet = () => {};
  return {
    ...actual,
    createLogger: (scope: string) => ({
      debug: quiet,
      info: quiet,
      error: quiet,
      warn: (event: string, fields?: unknown) => {
        if (scope === 'workspace-storage') logged.push({ event, fields });
      },
    }),
  };
});

import { createShellFs, type DirEntry, type TextRead, type WorkspaceFs } from './fs';
import { frontMatterPart } from './frontMatter';
import { parseDocumentFile, type DocumentListEntry } from './files';
import { createWorkspaceStorage, READ_BATCH_FILES } from './storage';
import { withEntriesAt } from './storage/documentList';

// A workspace folder in memory: folders list their entries in the order they were made, so the
// order of a listing is known; a file given as an Error fails to read with its message.
function memoryFs(files: Record<string, string | Error>, options: { bulk: boolean }): WorkspaceFs & { bulkCalls: number } {
  const read = async (path: string): Promise<string> => {
    const file = files[path];
    if (file === undefined) throw new Error(`failed to open file ${path}: No such file or directory (os error 2)`);
    if (file instanceof Error) throw file;
    return file;
  };
  const fs = {
    bulkCalls: 0,
    readText: read,
    exists: async (path: string) => Object.keys(files).some((p) => p === path || p.startsWith(`${path}/`)),
    // Every file was last changed at the same moment.
    modifiedAt: async (path: string) => (files[path] === undefined ? null : Date.parse(MODIFIED)),
    async listDir(path: string): Promise<DirEntry[]> {
      const names = new Map<string, boolean>();
      for (const p of Object.keys(files)) {
        if (!p.startsWith(`${path}/`)) continue;
        const [name, ...rest] = p.slice(path.length + 1).split('/');
        if (!names.has(name)) names.set(name, rest.length > 0);
      }
      return [...names].map(([name, isDirectory]) => ({ name, isDirectory, isFile: !isDirectory }));
    },
    // As the shell answers: each text cut to its front matter, each failure as its text.
    ...(options.bulk
      ? {
          async readTexts(paths: readonly string[], opts?: { frontMatter?: boolean }): Promise<TextRead[]> {
            fs.bulkCalls += 1;
            return Promise.all(
              paths.map((p) =>
                read(p).then(
                  (text) => ({ text: opts?.frontMatter ? frontMatterPart(text) : text }),
                  (error: Error) => ({ error: error.message }),
                ),
              ),
            );
          },
        }
      : {}),
  };
  return fs as unknown as WorkspaceFs & { bulkCalls: number };
}

// The shell adapter over the same folder, answering its commands as the shell does.
function shellOver(files: Record<string, string | Error>): WorkspaceFs & { bulkCalls: number } {
  const inner = memoryFs(files, { bulk: true });
  const fs = createShellFs(async <T,>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    if (cmd === 'plugin:fs|exists') return (await inner.exists(args.path as string)) as T;
    if (cmd === 'plugin:fs|read_dir') return (await inner.listDir(args.path as string)) as T;
    if (cmd === 'plugin:fs|read_text_file') return (await inner.readText(args.path as string).catch((e: Error) => Promise.reject(e.message))) as T;
    if (cmd === 'plugin:fs|stat') return { mtime: await inner.modifiedAt(args.path as string) } as T;
    if (cmd === 'plugin:fs|read_text_files') return (await inner.readTexts!(args.paths as string[], { frontMatter: args.frontMatter === true })) as T;
    throw new Error(`unexpected ${cmd}`);
  });
  return Object.assign(fs, {
    get bulkCalls() {
      return inner.bulkCalls;
    },
  });
}

const ROOT = '/ws';
const doc = (id: string, updated: string, extra = '') =>
  `---\nid: ${id}\ntitle: Title ${id}\nfolder_id: f-1\ncreated_at: '${updated}'\nupdated_at: '${updated}'\nlast_opened_at: '${updated}'\n${extra}---\n\nBody of ${id}.\n`;
const entry = (id: string, relativePath: string, updated: string): DocumentListEntry => ({
  id,
  title: `Title ${id}`,
  folder_id: 'f-1',
  relativePath,
  updated_at: updated,
});
const parseError = (text: string): string => {
  try {
    parseDocumentFile(text);
  } catch (error) {
    return (error as Error).message;
  }
  throw new Error('parses');
};

const T1 = '2024-01-01T00:00:00.000Z';
const T2 = '2024-02-01T00:00:00.000Z';
const T3 = '2024-03-01T00:00:00.000Z';
const MODIFIED = '2024-02-15T00:00:00.000Z';
const noFrontMatter = 'Just a note, no front matter.\n';
const badYaml = '---\nid: [unclosed\n---\nbody\n';
const noTitle = `---\nid: doc-x\nfolder_id: f-1\ncreated_at: '${T1}'\nupdated_at: '${T1}'\nlast_opened_at: '${T1}'\n---\nbody\n`;
const unclosed = `---\nid: doc-u\ntitle: U\n`;
const many = Array.from({ length: 2 * READ_BATCH_FILES + 7 }, (_, i) => i);
const pad = (i: number) => String(i).padStart(4, '0');
const manyFiles: Record<string, string> = Object.fromEntries(many.map((i) => [`/ws/documents/Drafts/n${i}.md`, doc(`doc-${pad(i)}`, i % 3 === 0 ? T2 : T1)]));

const cases: Array<{
  name: string;
  files: Record<string, string | Error>;
  listed: DocumentListEntry[];
  skipped: Array<{ path: string; error: string }>;
}> = [
  { name: 'no documents folder', files: { '/ws/.tavlin/settings.json': '{}' }, listed: [], skipped: [] },
  {
    name: 'newest first, sub-folders entered, equal times in listing order',
    files: {
      '/ws/documents/Drafts/a.md': doc('doc-a', T1),
      '/ws/documents/Drafts/Deep/b.md': doc('doc-b', T3),
      '/ws/documents/Drafts/c.md': doc('doc-c', T1),
      '/ws/documents/Notes/d.md': doc('doc-d', T2),
      '/ws/documents/Notes/e.md': doc('doc-e', 'not a time'),
    },
    listed: [
      entry('doc-b', 'documents/Drafts/Deep/b.md', T3),
      entry('doc-d', 'documents/Notes/d.md', T2),
      entry('doc-a', 'documents/Drafts/a.md', T1),
      entry('doc-c', 'documents/Drafts/c.md', T1),
      entry('doc-e', 'documents/Notes/e.md', 'not a time'),
    ],
    skipped: [],
  },
  {
    name: 'reserved names, Margins and other files are passed over without a word',
    files: {
      '/ws/documents/Drafts/AGENTS.md': '# brief',
      '/ws/documents/Drafts/README.md': '# readme',
      '/ws/documents/Drafts/a.margin.md': 'margin',
      '/ws/documents/Drafts/notes.txt': 'text',
      '/ws/documents/Drafts/a.md': doc('doc-a', T1),
    },
    listed: [entry('doc-a', 'documents/Drafts/a.md', T1)],
    skipped: [],
  },
  {
    name: 'unreadable and unparseable files are skipped with a warning each, in listing order',
    files: {
      '/ws/documents/Drafts/plain.md': noFrontMatter,
      '/ws/documents/Drafts/a.md': doc('doc-a', T2),
      '/ws/documents/Drafts/yaml.md': badYaml,
      '/ws/documents/Drafts/untitled.md': noTitle,
      '/ws/documents/Drafts/unclosed.md': unclosed,
      '/ws/documents/Drafts/bytes.md': new Error('failed to read /ws/documents/Drafts/bytes.md: stream did not contain valid UTF-8'),
      '/ws/documents/Drafts/b.md': doc('doc-b', T3),
    },
    listed: [entry('doc-b', 'documents/Drafts/b.md', T3), entry('doc-a', 'documents/Drafts/a.md', T2)],
    skipped: [
      { path: 'documents/Drafts/plain.md', error: parseError(noFrontMatter) },
      { path: 'documents/Drafts/yaml.md', error: parseError(badYaml) },
      { path: 'documents/Drafts/untitled.md', error: parseError(noTitle) },
      { path: 'documents/Drafts/unclosed.md', error: parseError(unclosed) },
      { path: 'documents/Drafts/bytes.md', error: 'failed to read /ws/documents/Drafts/bytes.md: stream did not contain valid UTF-8' },
    ],
  },
  {
    name: 'files from other editors: a byte-order mark, CRLF line ends, extra keys, a body that looks like front matter',
    files: {
      '/ws/documents/Drafts/bom.md': `\uFEFF${doc('doc-bom', T1)}`,
      '/ws/documents/Drafts/crlf.md': doc('doc-crlf', T2).replace(/\n/gu, '\r\n'),
      '/ws/documents/Drafts/tags.md': doc('doc-tags', T3, 'tags: [a, b]\n'),
      '/ws/documents/Drafts/twice.md': `${doc('doc-twice', T1)}---\nid: other\n---\n`,
    },
    listed: [
      entry('doc-tags', 'documents/Drafts/tags.md', T3),
      entry('doc-crlf', 'documents/Drafts/crlf.md', T2),
      entry('doc-bom', 'documents/Drafts/bom.md', T1),
      entry('doc-twice', 'documents/Drafts/twice.md', T1),
    ],
    skipped: [],
  },
  {
    name: 'front matter written by hand without a time is listed, the missing time being the file\'s modification time',
    files: {
      '/ws/documents/Drafts/opened.md': doc('doc-opened', T1).replace(/last_opened_at: .*\n/u, ''),
      '/ws/documents/Drafts/timeless.md': `---\nid: doc-timeless\ntitle: Title doc-timeless\nfolder_id: f-1\n---\nBy hand.\n`,
      '/ws/documents/Drafts/b.md': doc('doc-b', T3),
    },
    listed: [
      entry('doc-b', 'documents/Drafts/b.md', T3),
      entry('doc-timeless', 'documents/Drafts/timeless.md', MODIFIED),
      entry('doc-opened', 'documents/Drafts/opened.md', T1),
    ],
    skipped: [],
  },
  {
    name: 'more documents than one bulk read carries, equal times by title across reads',
    files: manyFiles,
    listed: [
      ...many.filter((i) => i % 3 === 0).map((i) => entry(`doc-${pad(i)}`, `documents/Drafts/n${i}.md`, T2)),
      ...many.filter((i) => i % 3 !== 0).map((i) => entry(`doc-${pad(i)}`, `documents/Drafts/n${i}.md`, T1)),
    ],
    skipped: [],
  },
  {
    name: 'equal times by title, then by path, whatever order the folder lists them in',
    files: {
      '/ws/documents/Notes/z.md': doc('doc-b', T1),
      '/ws/documents/Drafts/y.md': doc('doc-a', T1),
      '/ws/documents/Archive/x.md': doc('doc-b', T1).replace('id: doc-b', 'id: doc-b2'),
    },
    listed: [
      entry('doc-a', 'documents/Drafts/y.md', T1),
      { ...entry('doc-b2', 'documents/Archive/x.md', T1), title: 'Title doc-b' },
      entry('doc-b', 'documents/Notes/z.md', T1),
    ],
    skipped: [],
  },
];

const adapters: Array<[string, (files: Record<string, string | Error>) => WorkspaceFs & { bulkCalls: number }]> = [
  ['one file at a time', (files) => memoryFs(files, { bulk: false })],
  ['bulk reads of front matter', (files) => memoryFs(files, { bulk: true })],
  ['the shell adapter', shellOver],
];

describe('listing documents', () => {
  describe.each(adapters)('read %s', (_name, makeFs) => {
    it.each(cases)('$name', async ({ files, listed, skipped }) => {
      logged.length = 0;
      const fs = makeFs(files);
      const progress: DocumentListEntry[][] = [];
      const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
      expect(await storage.listDocuments(ROOT, { onProgress: (entries) => progress.push(entries) })).toEqual(listed);
      expect(logged).toEqual(skipped.map((fields) => ({ event: 'document.unparseable_skipped', fields })));
      // Each file left out is named with its reason, for the writer's notice.
      expect([...storage.unlistedDocuments()]).toEqual(skipped.map(({ path, error }) => [path, error]));
      // What was handed out meanwhile is always part of the list, newest first.
      for (const partial of progress) {
        expect(partial.every((e) => listed.some((l) => l.relativePath === e.relativePath))).toBe(true);
        expect([...partial].sort((a, b) => Date.parse(b.updated_at) - Date.parse(a.updated_at))).toEqual(partial);
      }
    });
  });

  it('reads the heads of documents without a time as it lists them, the time being the file\'s', async () => {
    const files = { '/ws/documents/Drafts/timeless.md': `---\nid: doc-t\ntitle: T\nfolder_id: f-1\n---\nBody.\n`, '/ws/documents/Drafts/a.md': doc('doc-a', T1) };
    const storage = createWorkspaceStorage(memoryFs(files, { bulk: true }), { registerSelfWrite: () => {} });
    const [timeless, dated] = await storage.loadDocumentHeads(ROOT, ['documents/Drafts/timeless.md', 'documents/Drafts/a.md']);
    expect(timeless).toMatchObject({ id: 'doc-t', created_at: MODIFIED, updated_at: MODIFIED, last_opened_at: MODIFIED });
    expect(dated).toMatchObject({ id: 'doc-a', updated_at: T1 });
  });

  it('reads in bulk: one call per batch of files, not one per file', async () => {
    const fs = memoryFs(cases.find((c) => c.files === manyFiles)!.files, { bulk: true });
    const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
    const progress: number[] = [];
    await storage.listDocuments(ROOT, { onProgress: (entries) => progress.push(entries.length) });
    expect(fs.bulkCalls).toBe(Math.ceil(many.length / READ_BATCH_FILES));
    // Told once the files are known, then with the first batch at once, before the last one is read.
    expect(progress.slice(0, 2)).toEqual([0, READ_BATCH_FILES]);
  });
});

describe('listing again', () => {
  it.each(adapters)('read %s: parses again only what changed, and a file broken since is skipped with its warning', async (_name, makeFs) => {
    const files: Record<string, string | Error> = {
      '/ws/documents/Drafts/a.md': doc('doc-a', T1),
      '/ws/documents/Drafts/b.md': doc('doc-b', T2),
      '/ws/documents/Drafts/c.md': doc('doc-c', T3),
    };
    const storage = createWorkspaceStorage(makeFs(files), { registerSelfWrite: () => {} });
    const first = await storage.listDocuments(ROOT);
    // Retitled in place: the file's length stays the same.
    files['/ws/documents/Drafts/b.md'] = doc('doc-b', T2).replace('title: Title doc-b', 'title: Title doc-B');
    files['/ws/documents/Drafts/c.md'] = noFrontMatter;
    files['/ws/documents/Drafts/d.md'] = doc('doc-d', T1);
    logged.length = 0;
    const second = await storage.listDocuments(ROOT);
    expect(second.map((e) => [e.id, e.title])).toEqual([
      ['doc-b', 'Title doc-B'],
      ['doc-a', 'Title doc-a'],
      ['doc-d', 'Title doc-d'],
    ]);
    // The unchanged document's entry is the one listed before.
    expect(second[1]).toBe(first.find((e) => e.id === 'doc-a'));
    expect(logged).toEqual([{ event: 'document.unparseable_skipped', fields: { path: 'documents/Drafts/c.md', error: parseError(noFrontMatter) } }]);
    // Still broken: skipped and told again.
    logged.length = 0;
    await storage.listDocuments(ROOT);
    expect(logged).toHaveLength(1);
  });
});

describe('front matter cut by the bulk read', () => {
  // Every reader of the front matter reads the cut text as it reads the whole one.
  it.each([
    ['a plain document', doc('doc-a', T1), `---\nid: doc-a\ntitle: Title doc-a\nfolder_id: f-1\ncreated_at: '${T1}'\nupdated_at: '${T1}'\nlast_opened_at: '${T1}'\n---\n`],
    ['a byte-order mark', `\uFEFF---\nid: x\n---\nbody`, '\uFEFF---\nid: x\n---\n'],
    ['CRLF line ends', '---\r\nid: x\r\n---\r\nbody\r\n', '---\r\nid: x\r\n---\r\n'],
    ['a closing line right after the opening one (no block)', '---\n---\nbody', '---\n---\nbody'],
    ['an empty CRLF block', '---\r\n\r\n---\r\nbody', '---\r\n\r\n---\r\n'],
    ['the closing line runs on', '---\nid: x\n---trailing\nbody', '---\nid: x\n---trailing\n'],
    ['a closing line at the very end', '---\nid: x\n---', '---\nid: x\n---'],
    ['no closing line', '---\nid: x\nbody', '---\nid: x\nbody'],
    ['no opening line', 'id: x\n---\nbody', ''],
    ['an opening line with more on it', '---x\nid: x\n---\n', ''],
    ['an opening line with a lone carriage return', '---\r\rid: x\n---\n', ''],
    ['an empty file', '', ''],
  ])('%s', (_name, text, cut) => {
    expect(frontMatterPart(text)).toBe(cut);
    const outcome = (t: string) => {
      try {
        const { body: _body, ...front } = parseDocumentFile(t);
        return front;
      } catch (error) {
        return (error as Error).message;
      }
    };
    expect(outcome(cut)).toEqual(outcome(text));
  });
});

describe('updating the list at a few paths', () => {
  // What a change reported for some files makes of the list: the same as listing the whole
  // folder again, with only those files read.
  const start: Record<string, string> = {
    '/ws/documents/Drafts/a.md': doc('doc-a', T1),
    '/ws/documents/Drafts/b.md': doc('doc-b', T2),
    '/ws/documents/Notes/c.md': doc('doc-c', T3),
  };
  const T4 = '2024-04-01T00:00:00.000Z';
  const changes: Array<{ name: string; change: Record<string, string | null>; paths: string[]; skipped?: string[] }> = [
    { name: 'a new document, the newest', change: { '/ws/documents/Notes/d.md': doc('doc-d', T4) }, paths: ['documents/Notes/d.md'] },
    { name: 'a new document in a new sub-folder, older than all', change: { '/ws/documents/Notes/Old/e.md': doc('doc-e', '2023-01-01T00:00:00.000Z') }, paths: ['documents/Notes/Old/e.md'] },
    { name: 'a document retitled', change: { '/ws/documents/Drafts/b.md': doc('doc-b', T2).replace('title: Title doc-b', 'title: Renamed') }, paths: ['documents/Drafts/b.md'] },
    { name: 'a document made the newest', change: { '/ws/documents/Drafts/a.md': doc('doc-a', T4) }, paths: ['documents/Drafts/a.md'] },
    { name: 'a document removed', change: { '/ws/documents/Drafts/b.md': null }, paths: ['documents/Drafts/b.md'] },
    { name: 'a document renamed', change: { '/ws/documents/Drafts/b.md': null, '/ws/documents/Drafts/b2.md': doc('doc-b', T2) }, paths: ['documents/Drafts/b.md', 'documents/Drafts/b2.md'] },
    { name: 'a document whose front matter broke', change: { '/ws/documents/Notes/c.md': noFrontMatter }, paths: ['documents/Notes/c.md'], skipped: ['documents/Notes/c.md'] },
    { name: 'a file renamed from text to Markdown', change: { '/ws/documents/Drafts/f.md': doc('doc-f', T2) }, paths: ['documents/Drafts/f.txt', 'documents/Drafts/f.md'] },
    {
      name: 'files the listing never reads: a Margin, a reserved name, a folder brief, a path outside the documents',
      change: {
        '/ws/documents/Drafts/a.margin.md': 'margin',
        '/ws/documents/Drafts/README.md': '# readme',
        '/ws/documents/Drafts/AGENTS.md': '# brief',
        '/ws/sources/s.md': doc('doc-s', T4),
      },
      paths: ['documents/Drafts/a.margin.md', 'documents/Drafts/README.md', 'documents/Drafts/AGENTS.md', 'sources/s.md', 'documents/../x.md'],
    },
  ];

  function counting(files: Record<string, string | Error>) {
    const fs = memoryFs(files, { bulk: true });
    const read: string[] = [];
    let listings = 0;
    const readTexts = fs.readTexts!.bind(fs);
    const listDir = fs.listDir.bind(fs);
    fs.readTexts = (paths, opts) => (read.push(...paths), readTexts(paths, opts));
    fs.listDir = (path) => (listings++, listDir(path));
    return { fs, read, listings: () => listings };
  }

  it.each(changes)('$name', async ({ change, paths, skipped = [] }) => {
    const files: Record<string, string | Error> = { ...start };
    const { fs, read, listings } = counting(files);
    const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
    const before = await storage.listDocuments(ROOT);
    for (const [path, text] of Object.entries(change)) {
      if (text === null) delete files[path];
      else files[path] = text;
    }
    read.length = 0;
    const listedBefore = listings();
    logged.length = 0;
    const after = withEntriesAt(before, await storage.listDocumentsAt(ROOT, paths));
    expect(listings()).toBe(listedBefore);
    expect(read.sort()).toEqual(paths.filter((p) => !p.includes('..') && /^documents\/.*\.md$/u.test(p) && !/(margin\.md|README\.md|AGENTS\.md)$/u.test(p)).map((p) => `${ROOT}/${p}`).sort());
    expect(logged.map((l) => (l.fields as { path: string }).path)).toEqual(skipped);
    // The same list a fresh listing of the whole folder gives.
    const fresh = await createWorkspaceStorage(memoryFs(files, { bulk: true }), { registerSelfWrite: () => {} }).listDocuments(ROOT);
    expect(after).toEqual(fresh);
  });

  it('an entry at a time already listed goes after the entries of that time', async () => {
    const files: Record<string, string | Error> = { ...start, '/ws/documents/Drafts/b2.md': doc('doc-b2', T2) };
    const storage = createWorkspaceStorage(memoryFs(files, { bulk: true }), { registerSelfWrite: () => {} });
    const before = await storage.listDocuments(ROOT);
    files['/ws/documents/Notes/t.md'] = doc('doc-t', T2);
    const after = withEntriesAt(before, await storage.listDocumentsAt(ROOT, ['documents/Notes/t.md']));
    expect(after.map((e) => e.id)).toEqual(['doc-c', 'doc-b', 'doc-b2', 'doc-t', 'doc-a']);
  });
});

describe('listing again with stamps', () => {
  it('reads again only the files whose stamp changed or that have none, and gives the list a fresh listing gives', async () => {
    const files: Record<string, string | Error> = {
      '/ws/documents/Drafts/a.md': doc('doc-a', T1),
      '/ws/documents/Drafts/b.md': doc('doc-b', T2),
      '/ws/documents/Drafts/c.md': doc('doc-c', T3),
      '/ws/documents/Drafts/d.md': doc('doc-d', T1),
      '/ws/documents/Drafts/broken.md': noFrontMatter,
    };
    // A stamp per file as the shell gives it; a file missing here has none (changed just now).
    const stampOf: Record<string, number> = { 'a.md': 11, 'b.md': 21, 'c.md': 31, 'broken.md': 91 };
    const fs = memoryFs(files, { bulk: true });
    const listDir = fs.listDir.bind(fs);
    fs.listDir = async (path, options) => (await listDir(path)).map((e) => (options?.stamps ? { ...e, stamp: stampOf[e.name] ?? null } : e));
    const read: string[] = [];
    const readTexts = fs.readTexts!.bind(fs);
    fs.readTexts = (paths, opts) => (read.push(...paths.map((p) => p.slice('/ws/documents/Drafts/'.length))), readTexts(paths, opts));
    const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
    const first = await storage.listDocuments(ROOT);
    expect(read.sort()).toEqual(['a.md', 'b.md', 'broken.md', 'c.md', 'd.md']);

    // b changed (new stamp), c changed just now (no stamp), e is new; a and d as they were.
    files['/ws/documents/Drafts/b.md'] = doc('doc-b', T2).replace('title: Title doc-b', 'title: B again');
    stampOf['b.md'] = 22;
    files['/ws/documents/Drafts/c.md'] = doc('doc-c', '2024-05-01T00:00:00.000Z');
    delete stampOf['c.md'];
    files['/ws/documents/Drafts/e.md'] = doc('doc-e', T2);
    stampOf['e.md'] = 51;
    read.length = 0;
    logged.length = 0;
    const second = await storage.listDocuments(ROOT);
    // d had no stamp when it was read, so it is read again; the broken file is told of again.
    expect(read.sort()).toEqual(['b.md', 'broken.md', 'c.md', 'd.md', 'e.md']);
    expect(logged.map((l) => (l.fields as { path: string }).path)).toEqual(['documents/Drafts/broken.md']);
    expect(second).toEqual(await createWorkspaceStorage(memoryFs(files, { bulk: true }), { registerSelfWrite: () => {} }).listDocuments(ROOT));
    expect(second.find((e) => e.id === 'doc-a')).toBe(first.find((e) => e.id === 'doc-a'));

    // Nothing changed: only the files without a stamp and the broken one are read.
    stampOf['c.md'] = 32;
    stampOf['d.md'] = 41;
    await storage.listDocuments(ROOT);
    read.length = 0;
    expect(await storage.listDocuments(ROOT)).toEqual(second);
    expect(read).toEqual(['broken.md']);

    // A file read alone after a change is read again by the next listing, whatever its stamp.
    files['/ws/documents/Drafts/a.md'] = doc('doc-a', T1).replace('title: Title doc-a', 'title: A again');
    await storage.listDocumentsAt(ROOT, ['documents/Drafts/a.md']);
    read.length = 0;
    const third = await storage.listDocuments(ROOT);
    expect(read.sort()).toEqual(['a.md', 'broken.md']);
    expect(third.find((e) => e.id === 'doc-a')?.title).toBe('A again');
  });
});
