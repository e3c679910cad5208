// @vitest-environment node
// Runs against a real HTTP server on 127.0.0.1 with Node's own fetch.
import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

import { TimeoutError } from 'ky';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import {
  accountDisplayName,
  ApiHttpError,
  createApiClient,
  currentAccessToken,
  fetchWithRequestId,
  initials,
  setTokenProvider,
  toApiHttpError,
} from './api';

const UUID_V7 = /^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

interface Seen {
  method: string;
  url: string;
  headers: IncomingHttpHeaders;
}

let server: Server;
let base: string;
const seen: Seen[] = [];

// Routes of the fake: a JSON answer, the two error answers of interest and a flaky route.
beforeAll(async () => {
  server = createServer((request, response) => {
    seen.push({ method: request.method ?? '', url: request.url ?? '', headers: request.headers });
    switch (request.url) {
      case '/api/me':
        response.writeHead(200, { 'content-type': 'application/json' });
        response.end(JSON.stringify({ email: 'a@b.c' }));
        return;
      case '/api/boom':
        response.writeHead(500, { 'content-type': 'application/json', 'x-request-id': 'r2' });
        response.end(JSON.stringify({ code: 'internal', message: 'boom', request_id: 'r1', extra: 1 }));
        return;
      case '/api/html':
        response.writeHead(404, { 'content-type': 'text/html' });
        response.end('<h1>Not here</h1>');
        return;
      case '/api/empty-code':
        response.writeHead(409, { 'content-type': 'application/json' });
        response.end(JSON.stringify({ code: '', message: 'conflict', request_id: 'r3' }));
        return;
      default:
        response.writeHead(503);
        response.end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api`;
});

afterAll(async () => {
  await new Promise<void>((resolve) => server.close(() => resolve()));
});

beforeEach(() => {
  seen.length = 0;
  setTokenProvider(null);
});

describe('createApiClient', () => {
  it('sends the bearer read per request and a fresh version-7 request id replacing the caller one', async () => {
    let token = 't1';
    const client = createApiClient(`${base}/`, () => token);
    await expect(client.get('me').json()).resolves.toEqual({ email: 'a@b.c' });
    token = 't2';
    await client.get('me', { headers: { 'X-Request-Id': 'caller-id' } });

    expect(seen.map((request) => request.url)).toEqual(['/api/me', '/api/me']);
    expect(seen.map((request) => request.headers.authorization)).toEqual(['Bearer t1', 'Bearer t2']);
    const ids = seen.map((request) => String(request.headers['x-request-id']));
    for (const id of ids) expect(id).toMatch(UUID_V7);
    expect(new Set(ids).size).toBe(2);
  });

  it('does not retry a failed request', async () => {
    const client = createApiClient(base, () => 't');
    await expect(client.get('unavailable')).rejects.toThrow();
    expect(seen).toHaveLength(1);
  });
});

describe('toApiHttpError', () => {
  it.each([
    ['a JSON error body', 'boom', 500, 'boom', 'r2', { code: 'internal', message: 'boom', request_id: 'r1' }],
    ['an HTML body', 'html', 404, 'HTTP 404', undefined, undefined],
    ['a body with an empty code', 'empty-code', 409, 'HTTP 409', undefined, undefined],
  ])('maps an answer with %s', async (_label, path, status, message, requestId, body) => {
    const client = createApiClient(base, () => 't');
    const failure = await client.get(path).then(
      () => null,
      (error: unknown) => error,
    );
    const mapped = await toApiHttpError(failure);
    expect(mapped).toBeInstanceOf(ApiHttpError);
    expect(mapped.name).toBe('ApiHttpError');
    expect(mapped.status).toBe(status);
    expect(mapped.message).toBe(message);
    expect(mapped.request_id).toBe(requestId);
    expect(mapped.body).toEqual(body);
  });

  it('rethrows failures that are not HTTP answers', async () => {
    const network = new TypeError('fetch failed');
    await expect(toApiHttpError(network)).rejects.toBe(network);
    const timeout = new TimeoutError(new Request('http://127.0.0.1/'));
    await expect(toApiHttpError(timeout)).rejects.toBe(timeout);
  });
});

describe('fetchWithRequestId', () => {
  it('adds a request id only when the caller set none', async () => {
    await fetchWithRequestId(`${base}/me`, { headers: { authorization: 'Bearer x' } });
    await fetchWithRequestId(new Request(`${base}/me`, { headers: { 'x-request-id': 'mine' } }));
    expect(String(seen[0].headers['x-request-id'])).toMatch(UUID_V7);
    expect(seen[0].headers.authorization).toBe('Bearer x');
    expect(seen[1].headers['x-request-id']).toBe('mine');
  });
});

describe('token provider', () => {
  it('answers null without a provider or when it fails', async () => {
    await expect(currentAccessToken()).resolves.toBeNull();
    setTokenProvider(async () => 'tok');
    await expect(currentAccessToken()).resolves.toBe('tok');
    setTokenProvider(() => Promise.reject(new Error('refresh failed')));
    await expect(currentAccessToken()).resolves.toBeNull();
  });
});

describe('account display helpers', () => {
  it.each<[string | undefined, string | undefined, string]>([
    ['ab.cd-ef@example.org', undefined, 'Ab Cd Ef'],
    ['  jo__ann smith @x', undefined, 'Jo Ann Smith'],
    [undefined, 'Writer', 'Writer'],
    ['@example.org', undefined, 'Account'],
    [undefined, undefined, 'Account'],
  ])('accountDisplayName(%j, %j) is %j', (email, fallback, expected) => {
    expect(accountDisplayName(email, fallback)).toBe(expected);
  });

  it.each([
    ['Ab Cd Ef', 'AC'],
    ['élodie', 'É'],
    ['--- !!', '?'],
    ['r2 d2', 'RD'],
  ])('initials(%j) is %j', (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});
