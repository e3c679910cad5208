import { mkdir, mkdtemp, readdir, readFile, realpath, rm, symlink, utimes, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { atomicWrite, isTempFileName } from './atomicWrite';
import { createNodeFs, createShellFs, type WorkspaceFs } from './fs';
import { sha256Hex } from './hash';
import { createWorkspaceStore } from './session';
import { createWorkspaceStorage } from './storage';

let root: string;
let fs: WorkspaceFs;
beforeEach(async () => {
  root = await mkdtemp(join(tmpdir(), 'ws-fs-'));
  fs = await createNodeFs();
});
afterEach(async () => {
  await rm(root, { recursive: true, force: true });
});

describe('atomicWrite', () => {
  it('creates the folder, registers a marked write and then writes the whole file in one call', async () => {
    const order: string[] = [];
    const logged: WorkspaceFs = {
      ...fs,
      writeAtomic: async (path, content) => (order.push(`write ${path.slice(root.length)}`), fs.writeAtomic(path, content)),
    };
    const register = vi.fn((path: string, hash?: string) => order.push(`register ${path} ${hash}`));
    const result = await atomicWrite(logged, root, 'documents/Drafts/a.md', 'hello', { mark: true, registerSelfWrite: register });
    expect(result.hash).toBe(sha256Hex('hello'));
    expect(await readFile(join(root, 'documents/Drafts/a.md'), 'utf8')).toBe('hello');
    expect(order).toEqual([`register documents/Drafts/a.md ${sha256Hex('hello')}`, 'write /documents/Drafts/a.md']);
    expect(await readdir(join(root, 'documents/Drafts'))).toEqual(['a.md']);
  });

  it('writes bytes unmarked with a null hash and replaces an existing file', async () => {
    await atomicWrite(fs, root, 'x.bin', new Uint8Array([1, 2]));
    const result = await atomicWrite(fs, root, 'x.bin', new Uint8Array([3]));
    expect(result.hash).toBeNull();
    expect([...(await readFile(join(root, 'x.bin')))]).toEqual([3]);
  });

  it('a failed write leaves the destination as it was and no temporary file', async () => {
    // The rename step fails: a folder stands where the file would go.
    await mkdir(join(root, 'taken/inner'), { recursive: true });
    await expect(atomicWrite(fs, root, 'taken', 'new')).rejects.toThrow();
    expect(await readdir(root)).toEqual(['taken']);
    expect(await readdir(join(root, 'taken'))).toEqual(['inner']);
    // The first step fails: the folder is gone.
    const noMkdir: WorkspaceFs = { ...fs, mkdir: async () => {} };
    await expect(atomicWrite(noMkdir, root, 'gone/a.md', 'new')).rejects.toThrow(/no such file/u);
    expect(await readdir(root)).toEqual(['taken']);
  });
});

describe('temporary file names', () => {
  it.each([
    ['a.md.tavlin-tmp-0b7e4c3a-1f2d-4e5f-8a9b-0c1d2e3f4a5b', true],
    ['.tavlin-tmp-0b7e4c3a-1f2d-4e5f-8a9b-0c1d2e3f4a5b', false],
    ['a.md.tavlin-tmp-1', false],
    ['a.md.tavlin-tmp-0B7E4C3A-1F2D-4E5F-8A9B-0C1D2E3F4A5B', false],
    ['a.md.tmp-0b7e4c3a-1f2d-4e5f-8a9b-0c1d2e3f4a5b', false],
    ['a.md.tavlin-tmp-0b7e4c3a-1f2d-4e5f-8a9b-0c1d2e3f4a5b.md', false],
  ])('%s is ours: %s', (name, ours) => {
    expect(isTempFileName(name)).toBe(ours);
  });
});

describe('the node adapter', () => {
  it('treats missing files as the operations say', async () => {
    await expect(fs.readText(join(root, 'nope'))).rejects.toThrow(/no such file/u);
    await expect(fs.remove(join(root, 'nope'))).resolves.toBeUndefined();
    await expect(fs.removeRecursive(join(root, 'nope'))).resolves.toBeUndefined();
    expect(await fs.exists(join(root, 'nope'))).toBe(false);
    await fs.mkdir(join(root, 'a/b'));
    expect(await fs.listDir(join(root, 'a'))).toEqual([{ name: 'b', isDirectory: true, isFile: false }]);
  });

  it('resolves links in a real path and keeps a tail that does not exist yet', async () => {
    const real = await realpath(root);
    await fs.mkdir(join(root, 'target/inner'));
    await symlink(join(root, 'target'), join(root, 'link'));
    expect(await fs.realPath(join(root, 'link/inner'))).toBe(join(real, 'target/inner'));
    expect(await fs.realPath(join(root, 'link/not/yet.md'))).toBe(join(real, 'target/not/yet.md'));
  });
});

describe('the shell adapter', () => {
  it('calls the file-system plug-in commands with their arguments', async () => {
    const calls: Array<[string, unknown]> = [];
    const fake = async <T,>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
      calls.push([cmd, args]);
      if (cmd === 'plugin:fs|read_dir') return [{ name: 'x.md', isDirectory: false }] as T;
      if (cmd === 'plugin:fs|read_file') return (args?.encoding === 'base64' ? 'aGkA/w==' : [104, 105]) as T;
      if (cmd === 'plugin:fs|remove' && args?.path === '/w/missing') throw new Error('No such file or directory (os error 2)');
      return null as T;
    };
    const shell = createShellFs(fake);
    await shell.writeText('/w/a.md', 'hi');
    await shell.mkdir('/w/d');
    await shell.rename('/w/a', '/w/b');
    await shell.writeAtomic('/w/t.md', 'text');
    await shell.writeAtomic('/w/b.bin', new Uint8Array([0, 255]));
    expect(await shell.listDir('/w')).toEqual([{ name: 'x.md', isDirectory: false, isFile: true }]);
    expect([...(await shell.readBytes('/w/a.pdf'))]).toEqual([104, 105, 0, 255]);
    expect(calls.find(([cmd]) => cmd === 'plugin:fs|read_file')).toEqual(['plugin:fs|read_file', { path: '/w/a.pdf', encoding: 'base64' }]);
    await shell.remove('/w/missing');
    expect(calls.slice(0, 5)).toEqual([
      ['plugin:fs|write_text_file', { path: '/w/a.md', contents: 'hi' }],
      ['plugin:fs|mkdir', { path: '/w/d', options: { recursive: true } }],
      ['plugin:fs|rename', { oldPath: '/w/a', newPath: '/w/b' }],
      ['plugin:fs|write_atomic', { path: '/w/t.md', contents: 'text' }],
      ['plugin:fs|write_atomic', { path: '/w/b.bin', contents: [0, 255] }],
    ]);
  });
});

describe('the shell adapter with the raw-bytes transfer', () => {
  it('sends bytes raw and keeps text on the JSON calls', async () => {
    const calls: Array<[string, unknown]> = [];
    const fake = async <T,>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
      calls.push([cmd, args]);
      return null as T;
    };
    const raw: Array<[string, string, number[] | null, boolean]> = [];
    const stored = new Uint8Array([7, 0, 255]);
    const shell = createShellFs(fake, {
      readFile: async (path) => {
        raw.push(['read', path, null, false]);
        return stored;
      },
      writeFile: async (path, data, options) => {
        raw.push(['write', path, [...data], options?.atomic ?? false]);
      },
    });
    expect(await shell.readBytes('/w/a.pdf')).toBe(stored);
    await shell.writeBytes('/w/b.bin', new Uint8Array([1, 2]));
    await shell.writeAtomic('/w/c.bin', new Uint8Array([3]));
    await shell.writeAtomic('/w/t.md', 'text');
    expect(raw).toEqual([
      ['read', '/w/a.pdf', null, false],
      ['write', '/w/b.bin', [1, 2], false],
      ['write', '/w/c.bin', [3], true],
    ]);
    expect(calls).toEqual([['plugin:fs|write_atomic', { path: '/w/t.md', contents: 'text' }]]);
  });

  it('passes the transfer\'s refusal on unchanged', async () => {
    const refusal = 'Command plugin:fs|read_file not allowed by ACL';
    const shell = createShellFs(async () => null as never, {
      readFile: () => Promise.reject(refusal),
      writeFile: () => Promise.reject('forbidden path: /etc/x'),
    });
    await expect(shell.readBytes('/w/a.pdf')).rejects.toBe(refusal);
    await expect(shell.writeAtomic('/etc/x', new Uint8Array([1]))).rejects.toBe('forbidden path: /etc/x');
  });
});

describe('temporary files left by a crash', () => {
  const id = '0b7e4c3a-1f2d-4e5f-8a9b-0c1d2e3f4a5b';
  const hourAgo = new Date(Date.now() - 3_600_000);
  const place = async (rel: string, old: boolean): Promise<void> => {
    await mkdir(join(root, rel, '..'), { recursive: true });
    await writeFile(join(root, rel), 'partial');
    if (old) await utimes(join(root, rel), hourAgo, hourAgo);
  };
  const cases: Array<[string, boolean, boolean]> = [
    // path, older than a minute, removed
    [`documents/Drafts/a.md.tavlin-tmp-${id}`, true, true],
    [`documents/Drafts/young.md.tavlin-tmp-${id}`, false, false],
    [`bits/b.md.tavlin-tmp-${id}`, true, true],
    [`sources/s.md.tavlin-tmp-${id}`, true, true],
    [`.tavlin/chat/threads.json.tavlin-tmp-${id}`, true, true],
    [`.tavlin/tasks.json.tavlin-tmp-${id}`, true, true],
    [`top.json.tavlin-tmp-${id}`, true, true],
    ['documents/Drafts/notes.md.tavlin-tmp-1', true, false],
    [`documents/Drafts/kept.md`, true, false],
    [`elsewhere/c.md.tavlin-tmp-${id}`, true, false],
  ];

  it('are removed when a workspace opens: ours only, old ones only, never through a link', async () => {
    const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
    for (const [rel, old] of cases) await place(rel, old);
    const outside = await mkdtemp(join(tmpdir(), 'ws-outside-'));
    try {
      await writeFile(join(outside, `d.md.tavlin-tmp-${id}`), 'theirs');
      await utimes(join(outside, `d.md.tavlin-tmp-${id}`), hourAgo, hourAgo);
      await symlink(outside, join(root, 'documents/linked'));
      const removed = await storage.removeLeftoverTempFiles(root);
      expect(removed.sort()).toEqual(cases.filter(([, , gone]) => gone).map(([rel]) => rel).sort());
      for (const [rel, , gone] of cases) expect(await fs.exists(join(root, rel))).toBe(!gone);
      expect(await readdir(outside)).toEqual([`d.md.tavlin-tmp-${id}`]);
    } finally {
      await rm(outside, { recursive: true, force: true });
    }
  });

  it('are never listed as documents, bits or sources, and opening the workspace cleans them', async () => {
    const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
    await storage.initWorkspace(root);
    for (const [rel, old] of cases) await place(rel, old);
    expect((await storage.listDocuments(root)).map((d) => d.relativePath)).toEqual([]);
    expect(await storage.listBits(root)).toEqual([]);
    expect(await storage.loadSources(root)).toEqual([]);
    const store = createWorkspaceStore({ storage: () => storage, fs: () => fs, isShell: () => false });
    await store.getState().openWorkspaceAt(root);
    expect(store.getState().error).toBeNull();
    expect(await fs.exists(join(root, `bits/b.md.tavlin-tmp-${id}`))).toBe(false);
    expect(await fs.exists(join(root, `documents/Drafts/young.md.tavlin-tmp-${id}`))).toBe(true);
  });
});

describe('a full disk', () => {
  // The shell's answer when the disk fills part way through a write.
  const full = (path: string): Error => new Error(`cannot write ${path}: No space left on device`);

  it('fails the save with the error text, keeps the old file and reports nothing to sync', async () => {
    const reports: unknown[] = [];
    let diskFull = false;
    const filling: WorkspaceFs = {
      ...fs,
      writeAtomic: async (path, content) => {
        if (diskFull) throw full(path);
        return fs.writeAtomic(path, content);
      },
    };
    const storage = createWorkspaceStorage(filling, { registerSelfWrite: () => {}, onWrite: (r) => reports.push(r) });
    await storage.initWorkspace(root);
    await storage.saveMargin(root, 'documents/Drafts/a-1a2b3c4d.md', 'old notes');
    reports.length = 0;
    diskFull = true;
    const margin = join(root, 'documents/Drafts/a-1a2b3c4d.margin.md');
    await expect(storage.saveMargin(root, 'documents/Drafts/a-1a2b3c4d.md', 'new notes')).rejects.toThrow(
      `cannot write ${margin}: No space left on device`,
    );
    await expect(storage.updateTasks(root, (f) => f)).rejects.toThrow('No space left on device');
    expect(await readFile(margin, 'utf8')).toBe('old notes');
    expect(reports).toEqual([]);

    // The workspace view gets the text.
    const store = createWorkspaceStore({ storage: () => storage, fs: () => filling, isShell: () => false });
    diskFull = false;
    await store.getState().openWorkspaceAt(root);
    diskFull = true;
    expect(await store.getState().createDocument({ title: 'Chapter one' })).toBeNull();
    expect(store.getState().error).toMatch(/^cannot write .*chapter-one-[0-9a-f]{8}\.md: No space left on device$/u);
  });
});

describe('a PDF import', () => {
  it('stages its copy under a temporary name that the clean-up on open recognises', async () => {
    const staged: string[] = [];
    const watching: WorkspaceFs = { ...fs, copyFile: (from, to, options) => (staged.push(to), fs.copyFile(from, to, options)) };
    const extraction = { markdown: '# Paper\n\nText.', page_count: 1, blocks: [], status: 'ok', extractor: 'pdfium', extractor_version: '1' };
    const storage = createWorkspaceStorage(watching, { registerSelfWrite: () => {}, extractPdf: async () => extraction });
    await writeFile(join(root, 'paper.pdf'), '%PDF-1.4 body');
    await storage.importPdfSource(root, { pdfFilePath: join(root, 'paper.pdf') });
    expect(staged).toHaveLength(1);
    expect(isTempFileName(staged[0].slice(staged[0].lastIndexOf('/') + 1))).toBe(true);
  });
});
