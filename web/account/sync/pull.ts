// One pull of one page of the service's change log, read top to bottom: the page, the bodies of
// the changes that will be written, then each change in order through its stages (decide against
// the folder and the writer's version, apply, record), and last the bodies owed from earlier.
import { createLogger, errorMessage, isAbortError } from '../../core';
import { apply, restoreOwnChange, type Applied } from './apply';
import { changedPaths, decide, decideAgainstFolder, type Decision, type PulledBodies, type PulledChange } from './decide';
import { isSyncWritablePath } from './paths';
import { type Mutation, Mutation as MutationSchema, PULL_PAGE_LIMIT } from './protocol';
import { beforeApply, recordApplied, recordPendingApplied, type PullHost } from './record';
import type { RemoteChange, SyncSession } from './session';
import { BodyDownloadError, BodyUnavailableError, fetchBody, fetchSessionBodies, RemoteBody, sessionRemoteBody, type PulledBody } from './state';

const log = createLogger('sync');

/** A page of the change log as the service sent it (used as received, without a schema). */
export interface PulledPage {
  mutations?: unknown;
  latest_server_seq?: string;
}

/**
 * Applies one page, handing every change the app must hear of to `changes` as it goes (a
 * failure part way still leaves the ones applied so far there). Throws when the page is to come
 * again with the next pass: a body whose download failed and whose failure has not lasted.
 */
export async function applyPage(host: PullHost, s: SyncSession, page: PulledPage, changes: RemoteChange[]): Promise<void> {
  const received: unknown[] = Array.isArray(page.mutations) ? page.mutations : [];
  const pulled = readPage(host, s, received);
  const bodies = await fetchPageBodies(host, s, pulled);
  let queueChanged = false;
  for (const change of pulled) if (await pullChange(host, s, change, bodies, changes)) queueChanged = true;
  if (typeof page.latest_server_seq === 'string') s.cursor.last_server_seq = page.latest_server_seq;
  // At the head of the log: what the log went past without its body is fetched again.
  if (received.length < PULL_PAGE_LIMIT && s.cursor.pending_bodies) {
    const before = s.queue;
    await fetchPendingBodies(host, s, changes);
    if (s.queue !== before) queueChanged = true;
  }
  if (queueChanged) await host.persistQueue(s);
  s.lastPulledAt = host.now();
  s.error = null;
  host.showLastingFailures(s);
  await host.flushCursor(s);
  host.report(s);
}

// ---- the page ----

/**
 * The page's changes in order, each marked as this device's own or superseded by a later change
 * of its path in the page. A change this device cannot read is left out, so the ones after it
 * still arrive.
 */
function readPage(host: PullHost, s: SyncSession, received: unknown[]): PulledChange[] {
  const envelopes: Array<{ device_id: unknown; mutation: Mutation }> = [];
  for (const raw of received) {
    const envelope = (raw ?? {}) as { device_id?: unknown; mutation?: unknown };
    const parsed = MutationSchema.safeParse(envelope.mutation);
    if (parsed.success) envelopes.push({ device_id: envelope.device_id, mutation: parsed.data });
    else host.unapplied(s, describeUnreadable(envelope.mutation), 'the change cannot be read');
  }
  // An upsert or delete is superseded by a later upsert or delete of its path; a later rename
  // moves what the earlier upsert wrote, so that upsert is still applied.
  const superseded = new Set<number>();
  const replacedLater = new Set<string>();
  for (let i = envelopes.length - 1; i >= 0; i--) {
    const m = envelopes[i].mutation;
    if (m.kind === 'rename') {
      replacedLater.delete(m.from_path);
      continue;
    }
    if (replacedLater.has(m.path)) superseded.add(i);
    replacedLater.add(m.path);
  }
  // This device's own changes come back in the log too. They are already in the folder and in
  // the cursor (from their acknowledgement); applying them again could only move a file back to
  // an older version of this device's own making.
  return envelopes.map((e, i) => ({ mutation: e.mutation, own: e.device_id === s.cursor.device_id, superseded: superseded.has(i) }));
}

/** Names an unreadable change by the path it gives, when it gives one as text. */
function describeUnreadable(mutation: unknown): string {
  const m = (mutation ?? {}) as { path?: unknown; from_path?: unknown };
  const given = m.path ?? m.from_path;
  return given === undefined || given === null || given === '' ? '(no path)' : String(given);
}

// ---- the bodies ----

/**
 * Downloads the bodies that will be written. A failed body fails the pass before anything of
 * the page is applied, until its failure has lasted; then the page is applied without it.
 */
async function fetchPageBodies(host: PullHost, s: SyncSession, pulled: PulledChange[]): Promise<PulledBodies> {
  const wanted = pulled
    .filter(({ mutation: m, own, superseded }) => m.kind === 'upsert' && !superseded && (!own || s.pulledOver.has(m.path)) && s.cursor.last_synced_hashes[m.path] !== m.body_hash)
    .map((c) => c.mutation);
  const failed = new Map<string, unknown>();
  const bodies = await fetchSessionBodies(s, wanted, failed);
  let failure: { error: unknown } | null = null;
  for (const m of wanted) {
    if (m.kind !== 'upsert' || !failed.has(m.body_hash)) continue;
    if (!host.bodyFailed(s, m.path, m.body_hash, failed.get(m.body_hash))) failure ??= { error: failed.get(m.body_hash) };
  }
  if (failure) throw failure.error;
  return { bodies, failed };
}

// ---- one change ----

/** One change through its stages; answers whether it changed the queue. */
async function pullChange(host: PullHost, s: SyncSession, change: PulledChange, pulled: PulledBodies, changes: RemoteChange[]): Promise<boolean> {
  const m = change.mutation;
  const before = beforeApply(s, m);
  let decision: Decision;
  try {
    decision = await decide(s, change, pulled);
  } catch (error) {
    return leftOutAfterFailure(host, s, m, error);
  }
  // A later change of a path, this device's own included, takes the place of a body the log
  // went past before (one still owed to a file this change moves goes with it).
  if (!change.superseded) for (const p of changedPaths(m)) host.settlePending(s, p);
  switch (decision.kind) {
    case 'own':
      if (decision.restore && (await restoreOwnChange(host, s, m, pulled.bodies)) && m.kind !== 'rename') changes.push({ kind: m.kind, path: m.path });
      return false;
    case 'already-synced':
      return false;
    case 'superseded':
      log.debug('pull: skipping superseded mutation', { path: changedPaths(m)[0] });
      return false;
    // Owed since its failure lasted (see the bodies): fetched again on its own.
    case 'body-failed':
      if (isSyncWritablePath(decision.path)) host.owe(s, decision.path, decision.hash);
      return false;
    case 'body-missing':
      log.warn('pull: skipping upsert without bytes', { path: decision.path });
      // Fetched again after later passes, so the path does not stay behind for good.
      if (isSyncWritablePath(decision.path)) host.owe(s, decision.path, decision.hash);
      return false;
  }
  let applied: Applied;
  try {
    applied = await apply(host, s, decision);
  } catch (error) {
    return leftOutAfterFailure(host, s, m, error);
  }
  return recordApplied(host, s, m, applied, before, pulled.bodies, changes);
}

/**
 * A change whose deciding or applying failed: a cancelled pass ends; a large body downloaded as
 * it is written that the service does not hold is owed as if it had been missing from the
 * download, and a failed download fails the pass as a failed download of the bodies does; any
 * other failure leaves the change out, so one change that cannot be applied here does not hold
 * back every later one. Answers false (the queue did not change) or throws.
 */
function leftOutAfterFailure(host: PullHost, s: SyncSession, m: Mutation, error: unknown): false {
  if (isAbortError(error)) throw error;
  if (error instanceof BodyUnavailableError && m.kind === 'upsert') {
    log.warn('pull: skipping upsert without bytes', { path: m.path });
    if (isSyncWritablePath(m.path)) host.owe(s, m.path, m.body_hash);
    return false;
  }
  if (error instanceof BodyDownloadError && m.kind === 'upsert') {
    if (!host.bodyFailed(s, m.path, m.body_hash, error.cause)) throw error.cause;
    return false;
  }
  const touched = changedPaths(m);
  log.error('pull: failed to apply a change; left out', error, { path: touched[0], kind: m.kind });
  host.unapplied(s, touched.join(' -> '), errorMessage(error));
  return false;
}

// ---- bodies owed from earlier ----

/**
 * Bodies the service holds for paths the log went past without them: each one that arrives
 * goes through the same stages as the upsert it was (a conflict copy when the local file
 * changed meanwhile).
 */
async function fetchPendingBodies(host: PullHost, s: SyncSession, changes: RemoteChange[]): Promise<void> {
  for (const [path, hash] of Object.entries(s.cursor.pending_bodies ?? {})) {
    if (s.cursor.last_synced_hashes[path] === hash) {
      host.settlePending(s, path);
      continue;
    }
    // A body whose download failed waits its turn.
    const retry = s.bodyRetries.get(path);
    if (retry && retry.hash === hash && retry.nextAt > host.now()) continue;
    // Inside the shell the body is downloaded into its file as it is written: a large one then
    // never passes through the page.
    let body: PulledBody | null = sessionRemoteBody(s, hash);
    try {
      body ??= await fetchBody(s, hash);
    } catch (error) {
      if (isAbortError(error)) throw error;
      host.bodyFailed(s, path, hash, error);
      continue;
    }
    if (!body || s.cursor.pending_bodies?.[path] !== hash) continue;
    host.settlePending(s, path);
    const m: Mutation = { kind: 'upsert', path, body_hash: hash, body_size: body instanceof RemoteBody ? 0 : body.length };
    let applied: Applied;
    try {
      applied = await apply(host, s, await decideAgainstFolder(s, m, body));
    } catch (error) {
      if (isAbortError(error)) throw error;
      // Still not to be had: owed as before, fetched again after later passes.
      if (error instanceof BodyDownloadError) {
        host.bodyFailed(s, path, hash, error.cause);
        continue;
      }
      if (error instanceof BodyUnavailableError) {
        host.owe(s, path, hash);
        continue;
      }
      log.error('pull: failed to apply a change; left out', error, { path, kind: 'upsert' });
      host.unapplied(s, path, errorMessage(error));
      continue;
    }
    log.info('pull: pending body applied', { path });
    recordPendingApplied(host, s, path, applied, changes);
  }
}
