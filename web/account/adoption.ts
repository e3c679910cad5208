// Adopting a cloud workspace: its whole change log replayed from the hosted service into an
// empty local folder, a cursor that marks everything as synced, and the workspace's settings
// and folders files made sure of. The normal sync start takes over from that cursor.
import { ApiHttpError, createApiClient, createLogger, currentAccessToken, errorMessage, isAbortError, toApiHttpError } from '../core';
import {
  AdoptError,
  initialWorkspaceFiles,
  nowIso,
  parseSettingsFile,
  serializeFoldersFile,
  serializeSettingsFile,
  SETTINGS_FILE,
  sha256Hex,
  workspaceFiles,
  type WorkspaceFs,
} from '../workspace';
import { remoteSync } from './sync/client';
import { isSafeRelativePath } from './sync/paths';
import { ADOPTION_PULL_LIMIT, createRouteClient, getSyncServerUrl, WorkspaceListSchema, type Mutation, type PullResponse } from './sync/protocol';
import { BodyUnavailableError, fetchBodies, freshCursor, getDeviceId, lastIndexByPath, saveCursor, setSyncedHash, writeRegisteredFile, type SyncCursor } from './sync/state';

export { AdoptError };

const log = createLogger('adopt');

/** Names a folder may hold and still count as empty. */
const IGNORED_ENTRIES = new Set(['.DS_Store', '.localized', '.Trash', '.git', '.Spotlight-V100', '.fseventsd', '.tavlin']);
const isIgnoredEntry = (name: string): boolean => IGNORED_ENTRIES.has(name) || name.startsWith('._');

const SIGNED_OUT = 'Signed out during setup — sign in and retry.';
const NOT_A_MEMBER = 'This account is not a member of that workspace.';

export interface AdoptOptions {
  rootPath: string;
  workspaceId: string;
  accountId: string;
  fs: WorkspaceFs;
  serverUrl: string;
  getToken: () => Promise<string | null>;
  onProgress?: (applied: number) => void;
  signal?: AbortSignal;
}

export interface AdoptResult {
  applied: number;
  skippedBodies: number;
}

export function toAdoptError(error: unknown): AdoptError {
  if (error instanceof AdoptError) return error;
  if (isAbortError(error)) return new AdoptError('cancelled', 'Cancelled');
  if (error instanceof ApiHttpError) {
    if (error.status === 401) return new AdoptError('signed_out', SIGNED_OUT);
    if (error.status === 403) return new AdoptError('not_a_member', NOT_A_MEMBER);
    return new AdoptError('generic', error.message);
  }
  return new AdoptError('generic', errorMessage(error));
}

export function adoptErrorMessage(error: unknown): string {
  if (error instanceof AdoptError) {
    switch (error.kind) {
      case 'signed_out':
        return 'Morva sync needs you to sign in again.';
      case 'not_a_member':
        return NOT_A_MEMBER;
      case 'target_not_empty':
        return "The chosen folder isn't empty — pick an empty location.";
      case 'settings_mismatch':
        return "The downloaded workspace doesn't match the one you picked. Nothing was kept — try again.";
      default:
        return error.message;
    }
  }
  return error instanceof Error ? error.message : String(error);
}

function checkCancelled(signal?: AbortSignal): void {
  if (signal?.aborted) throw new AdoptError('cancelled', 'Cancelled');
}

export interface CloudWorkspace {
  id: string;
  role: 'owner' | 'member';
  created_at: string;
}

/** The signed-in account's cloud workspaces. */
export async function listCloudWorkspaces(): Promise<CloudWorkspace[]> {
  const token = await currentAccessToken();
  if (!token) throw new AdoptError('signed_out', 'Sign in to list cloud workspaces.');
  try {
    const api = createApiClient((await getSyncServerUrl()).replace(/\/+$/u, ''), () => token);
    const reply = await api.get('mobile/workspaces', { timeout: 10_000 }).json().catch(async (error: unknown) => {
      throw await toApiHttpError(error);
    });
    return WorkspaceListSchema.parse(reply).workspaces;
  } catch (error) {
    throw toAdoptError(error);
  }
}

async function pullPage(options: AdoptOptions, sinceSeq: string): Promise<PullResponse> {
  for (let attempt = 0; ; attempt++) {
    checkCancelled(options.signal);
    const token = await options.getToken();
    if (!token) throw new AdoptError('signed_out', SIGNED_OUT);
    const reply = await createRouteClient(options.serverUrl, token).pull({
      workspace_id: options.workspaceId,
      since_seq: sinceSeq,
      limit: String(ADOPTION_PULL_LIMIT),
    });
    if (reply.status === 401) {
      // A token that expired meanwhile: one retry with a fresh one.
      if (attempt === 0) continue;
      throw new AdoptError('signed_out', SIGNED_OUT);
    }
    if (reply.status === 403) throw new AdoptError('not_a_member', NOT_A_MEMBER);
    if (!reply.ok) throw new AdoptError('generic', `pull returned ${reply.status}`);
    return reply.json();
  }
}

async function applyPage(options: AdoptOptions, cursor: SyncCursor, mutations: Mutation[]): Promise<AdoptResult> {
  const last = lastIndexByPath(mutations);
  const isLastFor = (path: string, index: number) => last.get(path) === index;
  const kept = mutations
    .map((m, index) => ({ m, index }))
    .filter(({ m, index }) => m.kind === 'rename' || isLastFor(m.path, index));
  const finalRenames = new Set(kept.filter(({ m, index }) => m.kind === 'rename' && isLastFor(m.to_path, index)).map(({ index }) => index));
  const wanted: Mutation[] = kept.map(({ m }) => m).filter((m) => m.kind === 'upsert');
  for (const { m, index } of kept) {
    if (m.kind === 'rename' && finalRenames.has(index)) wanted.push({ kind: 'upsert', path: m.to_path, body_hash: m.body_hash, body_size: 0 });
  }
  const token = await options.getToken();
  if (!token) throw new AdoptError('signed_out', SIGNED_OUT);
  const bodies = await fetchBodies({ baseUrl: options.serverUrl, token, workspace_id: options.workspaceId, mutations: wanted, signal: options.signal });
  let applied = 0;
  let skippedBodies = 0;
  for (const { m, index } of kept) {
    checkCancelled(options.signal);
    if (m.kind === 'upsert' && !bodies.has(m.body_hash)) {
      skippedBodies++;
      log.warn('adopt.body_missing', { path: m.path });
      continue;
    }
    try {
      await remoteSync.applyToFolder(options.rootPath, options.fs, cursor, m, bodies);
    } catch (error) {
      // A large body is downloaded as it is written; one the service does not hold is skipped
      // as a missing one is.
      if (!(error instanceof BodyUnavailableError)) throw error;
      skippedBodies++;
      log.warn('adopt.body_missing', { path: m.kind === 'rename' ? m.to_path : m.path });
      continue;
    }
    applied++;
    if (m.kind !== 'rename' || !finalRenames.has(index) || !isSafeRelativePath(m.to_path)) continue;
    // The renamed file's source was never downloaded: its final body goes to the target.
    if (await options.fs.exists(`${options.rootPath}/${m.to_path}`)) continue;
    const body = bodies.get(m.body_hash);
    let written = false;
    if (body) {
      try {
        await writeRegisteredFile(options.fs, options.rootPath, m.to_path, m.body_hash, body);
        written = true;
      } catch (error) {
        if (!(error instanceof BodyUnavailableError)) throw error;
      }
    }
    if (written) {
      setSyncedHash(cursor, m.to_path, m.body_hash);
    } else {
      skippedBodies++;
      setSyncedHash(cursor, m.to_path, null);
      log.warn('adopt.rename_body_missing', { path: m.to_path });
    }
  }
  return { applied, skippedBodies };
}

async function ensureMetadata(options: AdoptOptions): Promise<void> {
  const { fs, rootPath, workspaceId } = options;
  const at = (path: string) => `${rootPath}/${path}`;
  const write = async (path: string, text: string) => {
    const bytes = new TextEncoder().encode(text);
    await writeRegisteredFile(fs, rootPath, path, sha256Hex(bytes), bytes);
  };
  const defaults = initialWorkspaceFiles({ folderId: `f-${crypto.randomUUID()}`, workspaceId, createdAt: nowIso() });
  const hasFolders = await fs.exists(at(workspaceFiles.folders));
  if (await fs.exists(at(SETTINGS_FILE))) {
    const settings = parseSettingsFile(await fs.readText(at(SETTINGS_FILE)));
    if (settings.workspace_id !== workspaceId)
      throw new AdoptError('settings_mismatch', `pulled ${SETTINGS_FILE} carries workspace_id ${settings.workspace_id}, expected ${workspaceId}`);
    if (!hasFolders) {
      await write(workspaceFiles.folders, serializeFoldersFile(defaults.folders));
      log.warn('adopt.folders_missing_default_written');
    }
    return;
  }
  if (!hasFolders) await write(workspaceFiles.folders, serializeFoldersFile(defaults.folders));
  await write(SETTINGS_FILE, serializeSettingsFile(defaults.settings));
}

/** Replays the workspace into the empty folder; every failure is an `AdoptError`. */
export async function adoptWorkspace(options: AdoptOptions): Promise<AdoptResult> {
  try {
    const { fs, rootPath } = options;
    const entries = (await fs.exists(rootPath)) ? await fs.listDir(rootPath) : [];
    const present = entries.filter((e) => e.name !== '' && !isIgnoredEntry(e.name));
    if (present.length > 0) throw new AdoptError('target_not_empty', `target folder is not empty (${present.length} entries)`);
    for (const dir of ['.tavlin/states', 'documents', 'bits', 'sources']) await fs.mkdir(`${rootPath}/${dir}`);
    const cursor: SyncCursor = { ...freshCursor(), device_id: await getDeviceId(), account_id: options.accountId, last_server_seq: '0', last_synced_hashes: {} };
    await saveCursor(rootPath, fs, cursor);
    const totals: AdoptResult = { applied: 0, skippedBodies: 0 };
    let pages = 0;
    for (;;) {
      checkCancelled(options.signal);
      const page = await pullPage(options, cursor.last_server_seq);
      pages++;
      const mutations = page.mutations.map((envelope) => envelope.mutation);
      const counts = await applyPage(options, cursor, mutations);
      totals.applied += counts.applied;
      totals.skippedBodies += counts.skippedBodies;
      if (mutations.length > 0 && page.latest_server_seq === cursor.last_server_seq)
        throw new AdoptError('generic', 'pull did not advance; aborting adoption');
      cursor.last_server_seq = page.latest_server_seq;
      await saveCursor(rootPath, fs, cursor);
      options.onProgress?.(totals.applied);
      log.debug('adopt.page_applied', { page: pages, mutations: mutations.length, ...counts });
      if (mutations.length < ADOPTION_PULL_LIMIT) break;
    }
    await ensureMetadata(options);
    await saveCursor(rootPath, fs, cursor);
    log.info('adopt.bootstrap_complete', { workspace_id: options.workspaceId, pages, ...totals });
    return totals;
  } catch (error) {
    throw toAdoptError(error);
  }
}

/** The workspace store's adopter: the signed-in session's token and the configured service. */
export async function adoptWithSession(options: Omit<AdoptOptions, 'serverUrl' | 'getToken' | 'onProgress'> & { onProgress?: (progress: unknown) => void }): Promise<AdoptResult> {
  const serverUrl = await getSyncServerUrl();
  return adoptWorkspace({ ...options, serverUrl, getToken: currentAccessToken, onProgress: options.onProgress });
}
