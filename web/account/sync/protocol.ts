// The hosted service's wire contract as this front-end speaks it: the base address, the two
// client forms, the records of `pull`, `push`, `body` and the change-notification socket, and
// the Base64 helpers for bodies. Nothing here retries; retries are the sync client's.
import { z } from 'zod';

import { createLogger, currentAccessToken, fetchWithRequestId, invoke, isShell } from '../../core';

const log = createLogger('sync');

/** Where the front-end looks for the service outside the app window (a development server). */
export const DEV_SYNC_SERVER_URL = 'http://localhost:3000';

export const PULL_PAGE_LIMIT = 100;
export const ADOPTION_PULL_LIMIT = 500;

// ---- records ----

const isoDateTime = z.iso.datetime({ offset: true });

export const UpsertMutation = z.object({
  kind: z.literal('upsert'),
  path: z.string(),
  body_hash: z.string(),
  body_size: z.number().int().min(0),
  prior_body_hash: z.string().optional(),
});
export const DeleteMutation = z.object({
  kind: z.literal('delete'),
  path: z.string(),
  prior_body_hash: z.string().optional(),
});
export const RenameMutation = z.object({
  kind: z.literal('rename'),
  from_path: z.string(),
  to_path: z.string(),
  body_hash: z.string(),
});
export const Mutation = z.discriminatedUnion('kind', [UpsertMutation, DeleteMutation, RenameMutation]);
export type UpsertMutation = z.infer<typeof UpsertMutation>;
export type DeleteMutation = z.infer<typeof DeleteMutation>;
export type RenameMutation = z.infer<typeof RenameMutation>;
export type Mutation = z.infer<typeof Mutation>;

export const MutationEnvelope = z.object({
  client_mutation_id: z.uuid(),
  workspace_id: z.string(),
  device_id: z.string(),
  account_id: z.string(),
  source: z.enum(['app', 'sync', 'remote_agent', 'mobile']),
  mutation: Mutation,
  created_at: isoDateTime,
});
export type MutationEnvelope = z.infer<typeof MutationEnvelope>;

export interface PullResponse {
  mutations: MutationEnvelope[];
  latest_server_seq: string;
}

export interface PushRequest {
  mutations: MutationEnvelope[];
  bytes: Record<string, string>;
}

export type PushResult =
  | { status: 'ok'; client_mutation_id: string; server_seq: string; deduplicated: boolean; blob_deduplicated?: boolean; blob_uri?: string }
  | { status: 'body_hash_mismatch'; client_mutation_id: string; expected_hash: string; computed_hash: string }
  | { status: 'body_size_mismatch'; client_mutation_id: string; expected_size: number; computed_size: number }
  | { status: 'wrong_account'; client_mutation_id: string; workspace_id: string; expected_account_email_hint?: string | null }
  | { status: 'conflict'; client_mutation_id: string; server_body_hash: string; server_blob_uri: string }
  | { status: string; client_mutation_id: string; [key: string]: unknown };

export interface PokeMessage {
  kind: 'mutated';
  workspace_id: string;
  server_seq: string;
}

export const WorkspaceListSchema = z.object({
  workspaces: z.array(z.object({ id: z.string(), role: z.enum(['owner', 'member']), created_at: z.string() })),
});
export type WorkspaceList = z.infer<typeof WorkspaceListSchema>;

export const AccessTokenSummary = z.object({
  id: z.string(),
  name: z.string(),
  token_prefix: z.string(),
  created_at: z.string(),
  last_used_at: z.string().nullable(),
  expires_at: z.string().nullable(),
  revoked_at: z.string().nullable(),
});
export type AccessTokenSummary = z.infer<typeof AccessTokenSummary>;

export interface AccountRecord {
  accountId: string;
  email: string | null;
}

/** The service's declared limits on the arguments of a body request. */
export const BODY_WORKSPACE_ID_PATTERN = /^ws-[A-Za-z0-9-]{8,64}$/u;
export const BODY_HASH_PATTERN = /^[0-9a-f]{64}$/u;

// ---- base address ----

/**
 * The hosted service's base address. Inside the app window it is the native answer; when that
 * lookup fails the call fails too, so a misconfigured app never sends the session's token to a
 * plain-HTTP development address. Outside the window the development address is used.
 */
export async function getSyncServerUrl(): Promise<string> {
  if (!isShell) return DEV_SYNC_SERVER_URL;
  try {
    return await invoke<string>('get_sync_server_url');
  } catch (error) {
    const message = typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);
    log.error('get_sync_server_url failed', { error: message });
    throw new Error(`sync server address unavailable: ${message}`);
  }
}

/** A route under the base address: a path prefix of the base is kept. */
export function routeUrl(baseUrl: string, route: string): string {
  return `${baseUrl.replace(/\/+$/u, '')}/${route}`;
}

/** The change-notification socket: the base's host with the path "/poke" and the token in the query. */
export function pokeSocketUrl(baseUrl: string, workspaceId: string, deviceId: string, token: string): string {
  const url = new URL(baseUrl);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  url.pathname = '/poke';
  url.search = '';
  url.hash = '';
  url.searchParams.set('workspace_id', workspaceId);
  url.searchParams.set('device_id', deviceId);
  url.searchParams.set('token', token);
  return url.toString();
}

// ---- bodies ----

const BASE64_SLICE = 32_768;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let offset = 0; offset < bytes.length; offset += BASE64_SLICE) {
    binary += String.fromCharCode(...bytes.subarray(offset, offset + BASE64_SLICE));
  }
  return btoa(binary);
}

// Decoding is the workspace's own (the shell's file reads use it too).
export { bytesFromBase64 as base64ToBytes } from '../../workspace';

/** The decoded size of a Base64 text, estimated without decoding (up to two bytes high). */
export function base64DecodedLength(text: string): number {
  return Math.floor((text.length * 3) / 4);
}

// ---- route client ----

export interface RouteReply<T> {
  status: number;
  ok: boolean;
  json(): Promise<T>;
  /** The `message` of a matching error body, or null. */
  errorMessage(): Promise<string | null>;
}

export interface RouteClient {
  readonly baseUrl: string;
  readonly token: string;
  me(): Promise<RouteReply<unknown>>;
  pull(query: { workspace_id: string; since_seq: string; limit: string }): Promise<RouteReply<PullResponse>>;
  push(request: PushRequest): Promise<RouteReply<{ results: PushResult[] }>>;
  listTokens(): Promise<RouteReply<{ tokens: AccessTokenSummary[] }>>;
  createToken(request: { name: string; expires_at?: string }): Promise<RouteReply<{ token: string; summary: AccessTokenSummary }>>;
  deleteToken(id: string): Promise<RouteReply<unknown>>;
}

function wrapReply<T>(response: Response): RouteReply<T> {
  return {
    status: response.status,
    ok: response.ok,
    json: () => response.json() as Promise<T>,
    async errorMessage() {
      try {
        const body = (await response.clone().json()) as { code?: unknown; message?: unknown; request_id?: unknown };
        return typeof body.code === 'string' && body.code !== '' && typeof body.message === 'string' && typeof body.request_id === 'string'
          ? body.message
          : null;
      } catch {
        return null;
      }
    },
  };
}

/** The route client: the token is fixed when it is made; no time limit per request. */
export function createRouteClient(baseUrl: string, token: string): RouteClient {
  const call = async <T>(method: string, route: string, body?: unknown): Promise<RouteReply<T>> => {
    const headers: Record<string, string> = { authorization: `Bearer ${token}` };
    if (body !== undefined) headers['content-type'] = 'application/json';
    const response = await fetchWithRequestId(routeUrl(baseUrl, route), {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return wrapReply<T>(response);
  };
  return {
    baseUrl,
    token,
    me: () => call('GET', 'me'),
    pull: (q) => call('GET', `pull?${new URLSearchParams(q).toString()}`),
    push: (request) => call('POST', 'push', request),
    listTokens: () => call('GET', 'mcp-tokens'),
    createToken: (request) => call('POST', 'mcp-tokens', request),
    deleteToken: (id) => call('DELETE', `mcp-tokens/${encodeURIComponent(id)}`),
  };
}

/** A route client for the current token and base address, or null when signed out. */
export async function currentRouteClient(): Promise<RouteClient | null> {
  const token = await currentAccessToken();
  if (!token) return null;
  return createRouteClient(await getSyncServerUrl(), token);
}

/** The account behind a token, through a route client (sync start) or the API client (auth store). */
export function readAccountRecord(value: unknown): AccountRecord {
  const record = (value ?? {}) as { account_id?: unknown; email?: unknown };
  if (typeof record.account_id !== 'string') throw new Error('/me returned an invalid account id');
  return { accountId: record.account_id, email: typeof record.email === 'string' ? record.email : null };
}
