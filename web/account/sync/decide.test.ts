// What a pulled change does to the file this device holds: the decide stage alone, on a real
// folder, for every state the file can be in.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { createNodeFs, sha256Hex } from '../../workspace';
import { decideAgainstFolder } from './decide';
import type { Mutation } from './protocol';
import type { SyncSession } from './session';
import { freshCursor, type SyncCursor } from './state';

const DOC = 'documents/Drafts/essay.md';
const MOVED = 'documents/Drafts/moved.md';
const h = (text: string) => sha256Hex(text);
const upsert = (text: string, prior?: string): Mutation => ({
  kind: 'upsert',
  path: DOC,
  body_hash: h(text),
  body_size: text.length,
  ...(prior === undefined ? {} : { prior_body_hash: h(prior) }),
});

let root: string;
beforeEach(async () => {
  root = await mkdtemp(join(tmpdir(), 'sync-decide-'));
});
afterEach(async () => {
  await rm(root, { recursive: true, force: true });
});

async function sessionWith(files: Record<string, string>, synced: Record<string, string>, cursor: Partial<SyncCursor> = {}): Promise<SyncSession> {
  for (const [path, text] of Object.entries(files)) {
    await mkdir(dirname(join(root, path)), { recursive: true });
    await writeFile(join(root, path), text);
  }
  const last_synced_hashes = Object.fromEntries(Object.entries(synced).map(([path, text]) => [path, h(text)]));
  return { fs: await createNodeFs(), rootPath: root, cursor: { ...freshCursor(), ...cursor, last_synced_hashes }, pulledOver: new Set() } as unknown as SyncSession;
}

describe('a pulled change against the file here', () => {
  it.each([
    { name: 'an upsert the cursor already holds', files: { [DOC]: 'mine\n' }, synced: { [DOC]: 'theirs\n' }, m: upsert('theirs\n'), kind: 'confirm' },
    { name: 'an upsert of a file not here', files: {}, synced: {}, m: upsert('theirs\n'), kind: 'take' },
    { name: 'an upsert of the version already here', files: { [DOC]: 'theirs\n' }, synced: { [DOC]: 'base\n' }, m: upsert('theirs\n'), kind: 'confirm' },
    { name: 'an upsert over the agreed version', files: { [DOC]: 'base\n' }, synced: { [DOC]: 'base\n' }, m: upsert('theirs\n'), kind: 'take' },
    { name: 'an upsert naming the version here as its base', files: { [DOC]: 'base\n' }, synced: {}, m: upsert('theirs\n', 'base\n'), kind: 'take' },
    { name: 'an upsert over a version the writer made here', files: { [DOC]: 'mine\n' }, synced: { [DOC]: 'base\n' }, m: upsert('theirs\n'), kind: 'writer-version' },
    { name: 'a delete of a file not here', files: {}, synced: { [DOC]: 'base\n' }, m: { kind: 'delete', path: DOC }, kind: 'forget' },
    { name: 'a delete of the agreed version', files: { [DOC]: 'base\n' }, synced: { [DOC]: 'base\n' }, m: { kind: 'delete', path: DOC }, kind: 'remove' },
    { name: 'a delete of a version the writer made here', files: { [DOC]: 'mine\n' }, synced: { [DOC]: 'base\n' }, m: { kind: 'delete', path: DOC }, kind: 'keep-deleted' },
    { name: 'a rename of a file not here', files: {}, synced: {}, m: { kind: 'rename', from_path: DOC, to_path: MOVED, body_hash: h('base\n') }, kind: 'forget-move' },
    { name: 'a rename of the agreed version', files: { [DOC]: 'base\n' }, synced: { [DOC]: 'base\n' }, m: { kind: 'rename', from_path: DOC, to_path: MOVED, body_hash: h('base\n') }, kind: 'move' },
    {
      name: 'a rename of a version the writer made here',
      files: { [DOC]: 'mine\n' },
      synced: { [DOC]: 'base\n' },
      m: { kind: 'rename', from_path: DOC, to_path: MOVED, body_hash: h('base\n') },
      kind: 'move-writer-version',
    },
    {
      name: 'a rename onto a file the service never had',
      files: { [DOC]: 'base\n', [MOVED]: 'only here\n' },
      synced: { [DOC]: 'base\n' },
      m: { kind: 'rename', from_path: DOC, to_path: MOVED, body_hash: h('base\n') },
      kind: 'move',
      keepTarget: true,
    },
    { name: 'an upsert of a path outside the synced set', files: {}, synced: {}, m: { ...upsert('x\n'), path: '.tavlin/sync-cursor.json' }, kind: 'refused' },
    { name: "a delete of the workspace's settings", files: {}, synced: {}, m: { kind: 'delete', path: '.tavlin/settings.json' }, kind: 'refused' },
  ] as Array<{ name: string; files: Record<string, string>; synced: Record<string, string>; m: Mutation; kind: string; keepTarget?: boolean }>)(
    '$name: $kind',
    async ({ files, synced, m, kind, keepTarget }) => {
      const session = await sessionWith(files, synced);
      const decision = await decideAgainstFolder(session, m, m.kind === 'upsert' ? new TextEncoder().encode('body') : undefined);
      expect(decision.kind).toBe(kind);
      if (keepTarget !== undefined) expect(decision).toMatchObject({ keepTarget });
    },
  );

  it('a rename of a file whose first version never arrived here hands the owed body on to the target', async () => {
    const session = await sessionWith({}, {}, { pending_bodies: { [DOC]: h('new\n') } });
    const decision = await decideAgainstFolder(session, { kind: 'rename', from_path: DOC, to_path: MOVED, body_hash: h('new\n') }, undefined);
    expect(decision).toEqual({ kind: 'forget-move', from: DOC, to: MOVED, hash: h('new\n'), owed: h('new\n') });
  });
});
