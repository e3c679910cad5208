import { mkdtemp, readdir, readFile, realpath, rm, symlink } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { atomicWrite } from './atomicWrite';
import { createNodeFs, createShellFs, type WorkspaceFs } from './fs';
import { sha256Hex } from './hash';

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
  it('creates the folder, writes through a temporary file and registers a marked write before the rename', async () => {
    const order: string[] = [];
    const logged: WorkspaceFs = { ...fs, rename: async (a, b) => (order.push(`rename ${a.split('/').pop()}`), fs.rename(a, b)) };
    const register = vi.fn((path: string, hash?: string) => order.push(`register ${path} ${hash}`));
    const result = await atomicWrite(logged, root, 'documents/Drafts/a.md', 'hello', { mark: true, registerSelfWrite: register, randomId: () => 'u1' });
    expect(result.hash).toBe(sha256Hex('hello'));
    expect(await readFile(join(root, 'documents/Drafts/a.md'), 'utf8')).toBe('hello');
    expect(order).toEqual([`register documents/Drafts/a.md ${sha256Hex('hello')}`, 'rename a.md.tavlin-tmp-u1']);
    expect(await readdir(join(root, 'documents/Drafts'))).toEqual(['a.md']);
  });

  it('writes bytes unmarked with a null hash and replaces an existing file', async () => {
    await atomicWrite(fs, root, 'x.bin', new Uint8Array([1, 2]));
    const result = await atomicWrite(fs, root, 'x.bin', new Uint8Array([3]));
    expect(result.hash).toBeNull();
    expect([...(await readFile(join(root, 'x.bin')))]).toEqual([3]);
  });

  it('a failed rename leaves the destination as it was and removes the temporary file', async () => {
    await atomicWrite(fs, root, 'a.md', 'old');
    const failing: WorkspaceFs = { ...fs, rename: async () => Promise.reject(new Error('disk full')) };
    await expect(atomicWrite(failing, root, 'a.md', 'new')).rejects.toThrow('disk full');
    expect(await readFile(join(root, 'a.md'), 'utf8')).toBe('old');
    expect(await readdir(root)).toEqual(['a.md']);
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
      if (cmd === 'plugin:fs|read_file') return [104, 105] as T;
      if (cmd === 'plugin:fs|remove' && args?.path === '/w/missing') throw new Error('No such file or directory (os error 2)');
      return null as T;
    };
    const shell = createShellFs(fake);
    await shell.writeText('/w/a.md', 'hi');
    await shell.mkdir('/w/d');
    await shell.rename('/w/a', '/w/b');
    expect(await shell.listDir('/w')).toEqual([{ name: 'x.md', isDirectory: false, isFile: true }]);
    expect([...(await shell.readBytes('/w/a.pdf'))]).toEqual([104, 105]);
    await shell.remove('/w/missing');
    expect(calls.slice(0, 3)).toEqual([
      ['plugin:fs|write_text_file', { path: '/w/a.md', contents: 'hi' }],
      ['plugin:fs|mkdir', { path: '/w/d', options: { recursive: true } }],
      ['plugin:fs|rename', { oldPath: '/w/a', newPath: '/w/b' }],
    ]);
  });
});
