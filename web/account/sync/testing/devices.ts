// Devices for sync tests and the soak script: each one a workspace folder on disk with its own
// sync client, writing the way workspace storage does (atomic write, then the local-write report).
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { atomicWrite, createNodeFs, isTempFileName, sha256Hex, type WorkspaceFs } from '../../../workspace';
import { SyncClient, type SyncTiming } from '../client';
import type { SyncConflictRecord } from '../conflicts';
import type { RemoteChange, SyncStateSnapshot } from '../session';

export interface Device {
  name: string;
  root: string;
  fs: WorkspaceFs;
  client: SyncClient;
  deviceId: string;
  states: SyncStateSnapshot[];
  conflicts: SyncConflictRecord[];
  applied: RemoteChange[][];
  start(): Promise<void>;
  write(path: string, text: string): Promise<void>;
  remove(path: string): Promise<void>;
  rename(from: string, to: string): Promise<void>;
  read(path: string): Promise<string | null>;
  /** Every file under the synced folders, path to text. */
  files(): Promise<Map<string, string>>;
  last(): SyncStateSnapshot | undefined;
  dispose(): Promise<void>;
}

export interface DeviceOptions {
  name: string;
  serverUrl: string;
  token: string | (() => string | null);
  workspaceId: string;
  timing?: Partial<SyncTiming>;
  WebSocket?: typeof WebSocket;
  /** Wraps the device's file system (a test stepping in at a chosen write). */
  wrapFs?: (fs: WorkspaceFs) => WorkspaceFs;
  /** Told of each batch of applied changes, as the app's change routing is. */
  onApplied?: (changes: RemoteChange[]) => void;
}

export async function makeDevice(options: DeviceOptions): Promise<Device> {
  const root = await mkdtemp(join(tmpdir(), `sync-${options.name}-`));
  const nodeFs = await createNodeFs();
  const fs = options.wrapFs ? options.wrapFs(nodeFs) : nodeFs;
  const deviceId = `dev-${crypto.randomUUID()}`;
  const client = new SyncClient({ deviceId: async () => deviceId, timing: options.timing, WebSocket: options.WebSocket });
  const token = () => (typeof options.token === 'function' ? options.token() : options.token);
  const device: Device = {
    name: options.name,
    root,
    fs,
    client,
    deviceId,
    states: [],
    conflicts: [],
    applied: [],
    start: () =>
      client.start({
        workspaceId: options.workspaceId,
        rootPath: root,
        fs,
        serverUrl: options.serverUrl,
        token: token() ?? '',
        tokenProvider: async () => token(),
        onStateChange: (s) => device.states.push(s),
        onConflict: (c) => device.conflicts.push(c),
        onApplied: (c) => {
          device.applied.push(c);
          options.onApplied?.(c);
        },
      }),
    async write(path, text) {
      const bytes = new TextEncoder().encode(text);
      await atomicWrite(fs, root, path, bytes, { registerSelfWrite: () => {} });
      client.recordLocalWrite({ kind: 'upsert', path, hash: sha256Hex(bytes), bytes });
    },
    async remove(path) {
      await fs.remove(`${root}/${path}`);
      client.recordLocalWrite({ kind: 'delete', path });
    },
    async rename(from, to) {
      const bytes = await fs.readBytes(`${root}/${from}`);
      await fs.mkdir(`${root}/${to.slice(0, to.lastIndexOf('/'))}`);
      await fs.rename(`${root}/${from}`, `${root}/${to}`);
      client.recordLocalWrite({ kind: 'rename', from_path: from, to_path: to, hash: sha256Hex(bytes) });
    },
    async read(path) {
      try {
        return await readFile(join(root, path), 'utf8');
      } catch {
        return null;
      }
    },
    async files() {
      const out = new Map<string, string>();
      const walk = async (rel: string): Promise<void> => {
        let entries;
        try {
          entries = await readdir(join(root, rel), { withFileTypes: true });
        } catch {
          return;
        }
        for (const e of entries) {
          const child = `${rel}/${e.name}`;
          if (e.isDirectory()) await walk(child);
          // A write under way is not one of the workspace's files: its temporary file is renamed
          // over its path (or away) between the listing and the reading.
          else if (!isTempFileName(e.name)) out.set(child, await readFile(join(root, child), 'utf8'));
        }
      };
      for (const dir of ['documents', 'bits', 'sources']) await walk(dir);
      return out;
    },
    last: () => device.states[device.states.length - 1],
    async dispose() {
      await client.stop(options.workspaceId);
      // A push or pull under way at the stop may still be writing the cursor: removing the
      // folder is retried until that write is done.
      await rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 50 });
    },
  };
  return device;
}
