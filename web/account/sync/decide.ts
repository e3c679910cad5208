// Second stage of a pull, for one remote change: decide what it does here, against what the page
// and the download gave, the file this device holds and the writer's own version of it. Nothing
// is written here; the decision is a plain record the apply stage carries out.
import { conflictCopyPath, sha256Hex } from '../../workspace';
import { isSyncWritablePath, WORKSPACE_IDENTITY_FILES } from './paths';
import type { Mutation } from './protocol';
import type { SyncSession } from './session';
import { matchesSyncBase, readLocalBytes, type PulledBody } from './state';

/** One change of a pulled page, as the page stage hands it on. */
export interface PulledChange {
  mutation: Mutation;
  /** Made by this device: already in the folder and in the cursor. */
  own: boolean;
  /** A later upsert or delete of the same path in the page takes its place. */
  superseded: boolean;
}

/** What the download stage gave: the bodies that arrived and those whose download failed. */
export interface PulledBodies {
  bodies: Map<string, PulledBody>;
  failed: Map<string, unknown>;
}

/**
 * What a remote change does here: left out without looking at the folder (`LeftOut`), or what
 * the folder and the cursor get (`FolderDecision`).
 */
export type Decision = LeftOut | FolderDecision;

export type LeftOut =
  // The page or the download left the change out.
  | { kind: 'superseded' }
  | { kind: 'already-synced' }
  | { kind: 'body-failed'; path: string; hash: string }
  | { kind: 'body-missing'; path: string; hash: string }
  // This device's own change, brought back by the log: applied again only over a pull's doing.
  | { kind: 'own'; restore: boolean };

export type FolderDecision =
  // Sync may not do this here.
  | { kind: 'refused'; path: string; reason: string; event: string }
  // Upserts.
  | { kind: 'take'; path: string; hash: string; body: PulledBody; localHash: string | null }
  | { kind: 'confirm'; path: string; hash: string }
  | { kind: 'writer-version'; path: string; hash: string; body: PulledBody; local: Uint8Array; localHash: string }
  // Deletes.
  | { kind: 'forget'; path: string }
  | { kind: 'remove'; path: string }
  | { kind: 'keep-deleted'; path: string; localHash: string }
  // Renames. `keepTarget`: the target holds a file the service never had, kept in a copy first.
  // The source is not here. `owed`: the body of the source the service holds and this device
  // never got, which the target is owed instead.
  | { kind: 'forget-move'; from: string; to: string; hash: string; owed: string | undefined }
  | { kind: 'move'; from: string; to: string; hash: string; keepTarget: boolean }
  | { kind: 'move-writer-version'; from: string; to: string; hash: string; local: Uint8Array; localHash: string; keepTarget: boolean };

/** The paths a change names (both of a rename). */
export function changedPaths(m: Mutation): string[] {
  return m.kind === 'rename' ? [m.from_path, m.to_path] : [m.path];
}

/**
 * The decision for one change of a page. A change the page or the download left out is decided
 * first; the others are decided against the folder by `decideAgainstFolder`.
 */
export async function decide(session: SyncSession, change: PulledChange, pulled: PulledBodies): Promise<Decision> {
  const { mutation: m, own, superseded } = change;
  if (own) return { kind: 'own', restore: !superseded && m.kind !== 'rename' && session.pulledOver.has(m.path) };
  if (m.kind === 'upsert' && session.cursor.last_synced_hashes[m.path] === m.body_hash && !superseded) return { kind: 'already-synced' };
  if (superseded) return { kind: 'superseded' };
  if (m.kind === 'upsert' && pulled.failed.has(m.body_hash)) return { kind: 'body-failed', path: m.path, hash: m.body_hash };
  const body = m.kind === 'upsert' ? pulled.bodies.get(m.body_hash) : undefined;
  if (m.kind === 'upsert' && !body) return { kind: 'body-missing', path: m.path, hash: m.body_hash };
  return decideAgainstFolder(session, m, body);
}

/**
 * Where a remote change meets the folder: the one place that decides whether the file here is
 * the version both sides last agreed on (the change simply lands), already the incoming version,
 * or a version of the writer's own made since (a save of the open document, an edit made offline),
 * which is never replaced unseen: it is merged, kept in a conflict copy or kept in place.
 */
export async function decideAgainstFolder(session: SyncSession, m: Mutation, body: PulledBody | undefined): Promise<FolderDecision> {
  const refused = changedPaths(m).find((p) => !isSyncWritablePath(p));
  if (refused !== undefined) return { kind: 'refused', path: refused, reason: 'the path is outside what sync may write', event: 'apply.path_refused' };
  // A workspace without its settings or folder list no longer opens: a change that would take
  // either away is not applied here.
  const removed = m.kind === 'delete' ? m.path : m.kind === 'rename' ? m.from_path : null;
  if (removed !== null && WORKSPACE_IDENTITY_FILES.includes(removed)) {
    return { kind: 'refused', path: removed, reason: 'the workspace cannot open without this file; it was kept', event: 'apply.workspace_file_removal_refused' };
  }
  const { fs, rootPath: root, cursor } = session;
  if (m.kind === 'upsert') {
    if (!body) throw new Error(`applyRemoteMutation: upsert ${m.path} missing bytes`);
    const cursorHash = cursor.last_synced_hashes[m.path];
    if (cursorHash === m.body_hash) return { kind: 'confirm', path: m.path, hash: m.body_hash };
    const local = await readLocalBytes(fs, root, m.path);
    if (!local) return { kind: 'take', path: m.path, hash: m.body_hash, body, localHash: null };
    const localHash = sha256Hex(local);
    if (localHash === m.body_hash) return { kind: 'confirm', path: m.path, hash: m.body_hash };
    if (matchesSyncBase(localHash, cursorHash, m.prior_body_hash)) return { kind: 'take', path: m.path, hash: m.body_hash, body, localHash };
    return { kind: 'writer-version', path: m.path, hash: m.body_hash, body, local, localHash };
  }
  if (m.kind === 'delete') {
    const local = await readLocalBytes(fs, root, m.path);
    if (!local) return { kind: 'forget', path: m.path };
    const localHash = sha256Hex(local);
    if (matchesSyncBase(localHash, cursor.last_synced_hashes[m.path], m.prior_body_hash)) return { kind: 'remove', path: m.path };
    return { kind: 'keep-deleted', path: m.path, localHash };
  }
  const { from_path: from, to_path: to, body_hash: hash } = m;
  const local = await readLocalBytes(fs, root, from);
  if (!local) return { kind: 'forget-move', from, to, hash, owed: cursor.pending_bodies?.[from] };
  const localHash = sha256Hex(local);
  const fromHash = cursor.last_synced_hashes[from];
  // What this device holds at the target and the service never had is kept, not overwritten.
  const target = from === to ? 'free' : await targetState(session, to, hash);
  if (target === 'refused') {
    return { kind: 'refused', path: `${from} -> ${to}`, reason: 'the target holds a different file here, which this move would replace', event: 'apply.rename_onto_local_file_refused' };
  }
  const keepTarget = target === 'keep';
  if (fromHash === undefined || localHash === fromHash || localHash === hash) return { kind: 'move', from, to, hash, keepTarget };
  return { kind: 'move-writer-version', from, to, hash, local, localHash, keepTarget };
}

/**
 * Looked at again just before an incoming version lands (the decision was made on `decidedHash`,
 * the file's hash then, or null for none): a save made since, of a version other than the
 * incoming one, is the writer's version and meets the incoming one as a conflict. Answers that
 * decision, or the hash the file holds now.
 */
export async function writerSavedSince(
  session: SyncSession,
  d: Extract<FolderDecision, { kind: 'take' }>,
): Promise<Extract<FolderDecision, { kind: 'writer-version' }> | { kind: 'unchanged'; nowHash: string | null }> {
  const local = await readLocalBytes(session.fs, session.rootPath, d.path);
  const nowHash = local === null ? null : sha256Hex(local);
  if (local !== null && nowHash !== null && nowHash !== d.localHash && nowHash !== d.hash) {
    return { kind: 'writer-version', path: d.path, hash: d.hash, body: d.body, local, localHash: nowHash };
  }
  return { kind: 'unchanged', nowHash };
}

// The file at a rename's target: free (absent, already the moved version or the version the
// service holds), to be kept in a copy, or one that has no copy form and must not be replaced.
async function targetState(session: SyncSession, to: string, movedHash: string): Promise<'free' | 'keep' | 'refused'> {
  const target = await readLocalBytes(session.fs, session.rootPath, to);
  if (!target) return 'free';
  const targetHash = sha256Hex(target);
  if (targetHash === movedHash || targetHash === session.cursor.last_synced_hashes[to]) return 'free';
  return conflictCopyPath(to, session.cursor.device_id, targetHash) ? 'keep' : 'refused';
}
