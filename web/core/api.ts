// Client conventions for the hosted service: every request carries a fresh request id and the
// account's bearer token, nothing is retried, and error answers become `ApiHttpError`s.
import ky, { HTTPError, type KyInstance } from 'ky';
import { v7 as uuidv7 } from 'uuid';
import { z } from 'zod';

export const REQUEST_ID_HEADER = 'X-Request-Id';

/** A fresh version-7 UUID in canonical lower-case form. */
export function newRequestId(): string {
  return uuidv7();
}

export const ApiErrorBody = z.object({
  code: z.string().min(1),
  message: z.string(),
  request_id: z.string(),
});
export type ApiErrorBody = z.infer<typeof ApiErrorBody>;

export class ApiHttpError extends Error {
  readonly status: number;
  readonly body: ApiErrorBody | undefined;
  readonly request_id: string | undefined;

  constructor(status: number, body?: ApiErrorBody, requestId?: string) {
    super(body?.message ?? `HTTP ${status}`);
    this.name = 'ApiHttpError';
    this.status = status;
    this.body = body;
    this.request_id = requestId;
  }
}

/**
 * A ky instance for the hosted service under `baseUrl`. The token function is read as each
 * request leaves, so a token refreshed between two requests is used by the second.
 */
export function createApiClient(baseUrl: string, token: () => string): KyInstance {
  return ky.create({
    prefixUrl: baseUrl,
    retry: 0,
    hooks: {
      beforeRequest: [
        (request) => {
          request.headers.set('authorization', `Bearer ${token()}`);
          request.headers.set(REQUEST_ID_HEADER, newRequestId());
        },
      ],
    },
  });
}

/** Maps the library's HTTP error to an `ApiHttpError`; any other failure is rethrown as it is. */
export async function toApiHttpError(error: unknown): Promise<ApiHttpError> {
  if (!(error instanceof HTTPError)) throw error;
  const { response } = error;
  const requestId = response.headers.get(REQUEST_ID_HEADER) ?? undefined;
  let body: ApiErrorBody | undefined;
  try {
    const parsed = ApiErrorBody.safeParse(await response.clone().json());
    if (parsed.success) body = parsed.data;
  } catch {
    body = undefined;
  }
  return new ApiHttpError(response.status, body, requestId);
}

/** A fetch for the typed client: adds a request id unless the caller set one. */
export function fetchWithRequestId(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const headers = new Headers(input instanceof Request ? input.headers : undefined);
  new Headers(init?.headers).forEach((value, key) => headers.set(key, value));
  if (!headers.has(REQUEST_ID_HEADER)) headers.set(REQUEST_ID_HEADER, newRequestId());
  return fetch(input, { ...init, headers });
}

export type TokenProvider = () => Promise<string | null | undefined>;

let tokenProvider: TokenProvider | null = null;

export function setTokenProvider(provider: TokenProvider | null): void {
  tokenProvider = provider;
}

/** The account's current token; null when no provider is registered or it fails. */
export async function currentAccessToken(): Promise<string | null> {
  const provider = tokenProvider;
  if (!provider) return null;
  try {
    return (await provider()) ?? null;
  } catch {
    return null;
  }
}

/** A display name from an e-mail's local part: "ab.cd-ef@x" gives "Ab Cd Ef". */
export function accountDisplayName(email?: string | null, fallback?: string): string {
  const local = (email ?? '').split('@')[0].trim();
  const name = local
    .split(/[._\-\s]+/u)
    .filter((piece) => piece !== '')
    .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1))
    .join(' ');
  if (name !== '') return name;
  return fallback ?? 'Account';
}

/** Up to two initials from the name's runs of letters and digits; "?" when there are none. */
export function initials(name: string): string {
  const runs = name.match(/[\p{L}\p{N}]+/gu) ?? [];
  if (runs.length === 0) return '?';
  return runs
    .slice(0, 2)
    .map((run) => Array.from(run)[0])
    .join('')
    .toUpperCase();
}
