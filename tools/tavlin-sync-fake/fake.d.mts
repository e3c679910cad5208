// Types of the hosted-service fake (fake.mjs), for the tests that start it.
export interface SyncFakeOptions {
  port?: number;
  dropEvery?: number;
  log?: (line: string) => void;
}

export interface SyncFake {
  readonly url: string;
  readonly port: number;
  readonly counters: { requests: number; dropped: number; pushes: number; pulls: number; bodies: number; conflicts: number };
  readonly pushLog: Array<{ device: string | null; count: number }>;
  /** The device id of every poke socket opened, in order. */
  readonly pokeDevices: string[];
  files(workspaceId: string): Map<string, string>;
  body(hash: string): Uint8Array | null;
  log(workspaceId: string): unknown[];
  addMember(workspaceId: string, accountId: string): void;
  tamper(hash: string, bytes: Uint8Array | string): void;
  hide(hash: string): void;
  reveal(hash: string): void;
  dropNext(route: string, when?: 'before' | 'after'): void;
  misbehave(hash: string, mode: 'short' | 'false-length' | 'endless' | null): void;
  pause(): Promise<void>;
  resume(): Promise<void>;
  setDropEvery(n: number): void;
  restart(): Promise<void>;
  close(): Promise<void>;
}

export function fakeToken(sub: string, email?: string): string;
export function startSyncFake(options?: SyncFakeOptions): Promise<SyncFake>;
