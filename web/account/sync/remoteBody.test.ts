// Inside the shell, large pulled bodies skip the page: the shell downloads each one into its file
// when it is written. What the page still decides: which bodies go that way, how the shell's
// refusals read, and that it can still get the bytes where it needs them itself.
import { createHash } from 'node:crypto';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import { fakeToken, startSyncFake, type SyncFake } from '../../../tools/tavlin-sync-fake/fake.mjs';
import { refreshShellPresence } from '../../core';
import { BodyDownloadError, BodyUnavailableError, fetchBodies, NATIVE_BODY_MIN_BYTES, RemoteBody, type FetchBodiesOptions } from './state';

const token = fakeToken('writer');
const workspaceId = `ws-${crypto.randomUUID()}`;
const sha = (bytes: Uint8Array) => createHash('sha256').update(bytes).digest('hex');
const small = new TextEncoder().encode('a note');
const large = new Uint8Array(NATIVE_BODY_MIN_BYTES).map((_, i) => (i * 13) % 256);

let fake: SyncFake;
const pulls: string[] = [];
let pullAnswer: (path: string, hash: string) => Promise<number> = () => Promise.resolve(0);

beforeAll(async () => {
  fake = await startSyncFake({});
  const reply = await fetch(`${fake.url}/push`, {
    method: 'POST',
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: JSON.stringify({
      mutations: [small, large].map((bytes, i) => ({
        client_mutation_id: crypto.randomUUID(),
        workspace_id: workspaceId,
        device_id: 'dev-other',
        account_id: 'acct-writer',
        source: 'app',
        mutation: { kind: 'upsert', path: `sources/f${i}.bin`, body_hash: sha(bytes), body_size: bytes.length },
        created_at: new Date().toISOString(),
      })),
      bytes: Object.fromEntries([small, large].map((bytes) => [sha(bytes), Buffer.from(bytes).toString('base64')])),
    }),
  });
  expect(reply.status).toBe(200);
  globalThis.__TAVLIN_IPC__ = {
    windowLabel: 'main',
    invoke: () => Promise.resolve(null),
    listen: () => () => {},
    emit: () => Promise.resolve(),
    channel: () => ({ id: 0, toJSON: () => '__CHANNEL__:0' }),
    pullSyncBody: (path: string, workspace: string, hash: string) => {
      pulls.push(`${path} ${workspace} ${hash}`);
      return pullAnswer(path, hash);
    },
  };
  refreshShellPresence();
});
afterEach(() => {
  pulls.length = 0;
});
afterAll(async () => {
  globalThis.__TAVLIN_IPC__ = undefined;
  refreshShellPresence();
  await fake?.close();
});

const options = (sizes: Array<[Uint8Array, number]>): FetchBodiesOptions => ({
  baseUrl: fake.url,
  token,
  workspace_id: workspaceId,
  mutations: sizes.map(([bytes, size], i) => ({ kind: 'upsert', path: `sources/f${i}.bin`, body_hash: sha(bytes), body_size: size })),
});

describe('large bodies inside the shell', () => {
  it('leaves bodies of 1 MiB and more to the shell and downloads the others', async () => {
    const bodies = await fetchBodies(options([[small, small.length], [large, large.length]]));
    expect(bodies.get(sha(small))).toEqual(small);
    const remote = bodies.get(sha(large));
    expect(remote).toBeInstanceOf(RemoteBody);
    expect(pulls).toEqual([]);

    pullAnswer = () => Promise.resolve(large.length);
    await (remote as RemoteBody).writeTo('/w/sources/f1.bin');
    expect(pulls).toEqual([`/w/sources/f1.bin ${workspaceId} ${sha(large)}`]);
    // Where the page needs the bytes itself, it still downloads them, checked as before.
    expect(await (remote as RemoteBody).bytes()).toEqual(large);
  });

  it('reads the shell refusals: missing or mismatched bodies are unavailable, anything else a failed download', async () => {
    const remote = (await fetchBodies(options([[large, large.length]]))).get(sha(large)) as RemoteBody;
    const cases: Array<[string, typeof BodyUnavailableError | typeof BodyDownloadError]> = [
      [`sync body missing: ${sha(large)}`, BodyUnavailableError],
      [`sync body hash mismatch: ${sha(large)}`, BodyUnavailableError],
      ['Command plugin:fs|write_atomic not allowed by ACL', BodyDownloadError],
      ['downloading the body failed: connection refused', BodyDownloadError],
    ];
    for (const [text, kind] of cases) {
      pullAnswer = () => Promise.reject(text);
      await expect(remote.writeTo('/w/sources/f1.bin')).rejects.toBeInstanceOf(kind);
    }
    // A body the service does not hold, asked for in the page, is unavailable too.
    const lost = new RemoteBody('0'.repeat(64), large.length, options([]), () => Promise.resolve(0));
    await expect(lost.bytes()).rejects.toBeInstanceOf(BodyUnavailableError);
  });
});
