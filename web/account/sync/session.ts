// One workspace's sync session as the client keeps it, and the records it reports.
import type { WorkspaceFs } from '../../workspace';
import type { SyncConflictRecord } from './conflicts';
import type { MutationEnvelope, RouteClient } from './protocol';
import type { SyncCursor, SyncQueue } from './state';

export type SyncConnection = 'connecting' | 'connected' | 'error';
export type SyncErrorCode = 'generic' | 'unauthorized' | 'not_a_member' | 'wrong_account';

/** What workspace storage reports after each of its writes. */
export type LocalWriteEvent =
  | { kind: 'upsert'; path: string; hash: string; bytes?: Uint8Array }
  | { kind: 'delete'; path: string }
  | { kind: 'rename'; from_path: string; to_path: string; hash: string };

/** One applied remote change, as handed to `onApplied`. */
/** A change from the service that this device left out, and why. */
export interface UnappliedChange {
  path: string;
  reason: string;
  detected_at: string;
}

/** A body the service holds that could not be downloaded yet; it is tried again on its own. */
export interface BodyRetry {
  hash: string;
  attempts: number;
  nextAt: number;
  error: string;
}

/** A file whose new version could not be downloaded, as the status shows it. */
export interface FailedDownload {
  path: string;
  error: string;
  attempts: number;
}

export type RemoteChange = { kind: 'upsert' | 'delete'; path: string } | { kind: 'rename'; path: string; to_path: string };

export interface SyncStateSnapshot {
  workspaceId: string;
  rootPath: string;
  cursor: SyncCursor;
  queue: SyncQueue;
  connection: SyncConnection;
  lastPulledAt: number | null;
  queueDrainedAt: number | null;
  repushLoopDetected: boolean;
  error: string | null;
  errorCode: SyncErrorCode | null;
  ownerEmailHint: string | null;
  recentConflicts: SyncConflictRecord[];
  /** The last changes from the service that could not be applied here (at most ten). */
  unappliedChanges: UnappliedChange[];
  /** Files whose download keeps failing (each is retried alone, with a growing wait). */
  failedDownloads: FailedDownload[];
}

export interface SyncStartOptions {
  workspaceId: string;
  rootPath: string;
  fs: WorkspaceFs;
  serverUrl: string;
  token: string;
  tokenProvider?: () => Promise<string | null>;
  enabled?: boolean;
  onStateChange?: (snapshot: SyncStateSnapshot) => void;
  onConflict?: (record: SyncConflictRecord) => void;
  onApplied?: (changes: RemoteChange[]) => void;
}

type Timer = ReturnType<typeof setTimeout>;

export interface SyncSession {
  workspaceId: string;
  rootPath: string;
  fs: WorkspaceFs;
  cursor: SyncCursor;
  queue: SyncQueue;
  connection: SyncConnection;
  lastPulledAt: number | null;
  queueDrainedAt: number | null;
  error: string | null;
  errorCode: SyncErrorCode | null;
  ownerEmailHint: string | null;
  recentConflicts: SyncConflictRecord[];
  unappliedChanges: UnappliedChange[];
  repushLoopDetected: boolean;
  client: RouteClient;
  serverUrl: string;
  token: string;
  tokenProvider: () => Promise<string | null>;
  socket: WebSocket | null;
  lastFrameAt: number;
  heartbeatTimer: ReturnType<typeof setInterval> | null;
  reconnectTimer: Timer | null;
  wsReconnectAttempt: number;
  pollTimer: ReturnType<typeof setInterval> | null;
  drainDebounceTimer: Timer | null;
  queuePersistTimer: Timer | null;
  pushInFlight: Promise<void> | null;
  pushBackoffAttempt: number;
  pullInFlight: Promise<void> | null;
  pullAgain: boolean;
  /** Write the cursor and queue files, one write of each at a time (the latest state last). */
  writeCursor: () => Promise<void>;
  writeQueue: () => Promise<void>;
  retriedHashMismatch: Set<string>;
  /** Ids of queued entries sent whose answer never came: the service may hold them already. */
  unanswered: Map<string, MutationEnvelope>;
  /** Paths whose confirmed hash a pull last set from another device's change. */
  pulledOver: Set<string>;
  /** Per path, how many local writes were reported: a sync write can tell one made meanwhile. */
  localWrites: Map<string, number>;
  /** Per path, how often a pull changed its confirmed hash; per sent id, that count when it was first sent. */
  pullEpoch: Map<string, number>;
  sentEpoch: Map<string, number>;
  mergeRepushHistory: Map<string, number[]>;
  bodyFetchAbort: AbortController;
  /** Per path, a body whose download failed and when it is tried again. */
  bodyRetries: Map<string, BodyRetry>;
  bodyRetryTimer: Timer | null;
  /** Paths the baseline went past because a queued change touched them: looked at again once it settled. */
  baselineDeferred: Set<string>;
  /** Versions a pull pass put at paths that the app has not been told of yet. */
  unreported: Map<string, { hash: string; bytes: Uint8Array }>;
  /** One exchange with the service at a time: a push and its results, or a pull page and its application. */
  exchange: <T>(task: () => Promise<T>) => Promise<T>;
  onStateChange: (snapshot: SyncStateSnapshot) => void;
  onConflict: (record: SyncConflictRecord) => void;
  onApplied: (changes: RemoteChange[]) => void;
}
