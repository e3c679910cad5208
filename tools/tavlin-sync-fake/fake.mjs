// A stand-in for the hosted service, for tests only: the account route, the cloud workspace
// list, workspace sync (pull, push, body and the /poke socket) and personal access tokens, on
// 127.0.0.1, with its state in memory. Several clients (or app instances) can share one.
//
// Bearer tokens: a JSON Web Token is read without checking its signature (the sign-in fake's
// id_tokens), the account being "acct-" and the `sub` claim; `fakeToken` makes one. Anything
// else is refused with 401.
//
// Conflicts: an upsert is refused with "conflict" when the service holds another body for the
// path than the sender's `prior_body_hash` (or holds one when the sender gave none); renames
// and deletes are applied as they come.
//
// Use as a module (startSyncFake) or from the command line:
//   node tools/tavlin-sync-fake/fake.mjs [--port N] [--drop-every N]
// which prints {"url": "..."} on one line and runs until it is stopped.
import { createHash, randomUUID } from 'node:crypto';
import { createServer } from 'node:http';
import { pathToFileURL } from 'node:url';

const json = (value) => JSON.stringify(value);
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const HASH = /^[0-9a-f]{64}$/u;
const BODY_WORKSPACE = /^ws-[A-Za-z0-9-]{8,64}$/u;

/** A token the fake accepts: an unsigned JSON Web Token with the given subject and e-mail. */
export function fakeToken(sub, email = `${sub}@example.org`) {
  const part = (v) => Buffer.from(json(v)).toString('base64url');
  return `${part({ alg: 'none', typ: 'JWT' })}.${part({ sub, email, exp: 4_102_444_800 })}.c2ln`;
}

function accountOf(token) {
  if (!token) return null;
  const parts = token.split('.');
  if (parts.length !== 3) return null;
  try {
    const claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
    if (typeof claims.sub !== 'string' || claims.sub === '') return null;
    return { account_id: `acct-${claims.sub}`, email: typeof claims.email === 'string' ? claims.email : null };
  } catch {
    return null;
  }
}

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': 'authorization, content-type, x-request-id',
  'access-control-allow-methods': 'GET, POST, DELETE, OPTIONS',
  'access-control-expose-headers': 'x-request-id',
  'access-control-max-age': '600',
};

// ---- a minimal WebSocket server side (text frames, ping, close) ----

function acceptKey(key) {
  return createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
}

function frame(opcode, payload) {
  const length = payload.length;
  const head = length < 126 ? Buffer.from([0x80 | opcode, length]) : length < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
  if (length >= 126 && length < 65536) {
    head[0] = 0x80 | opcode;
    head[1] = 126;
    head.writeUInt16BE(length, 2);
  } else if (length >= 65536) {
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(length), 2);
  }
  return Buffer.concat([head, payload]);
}

class PokeSocket {
  constructor(socket, onText) {
    this.socket = socket;
    this.onText = onText;
    this.buffer = Buffer.alloc(0);
    this.open = true;
    socket.on('data', (chunk) => this.read(chunk));
    socket.on('close', () => (this.open = false));
    socket.on('error', () => (this.open = false));
  }

  read(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      if (this.buffer.length < 2) return;
      const opcode = this.buffer[0] & 0x0f;
      const masked = (this.buffer[1] & 0x80) !== 0;
      let length = this.buffer[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (this.buffer.length < 4) return;
        length = this.buffer.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (this.buffer.length < 10) return;
        length = Number(this.buffer.readBigUInt64BE(2));
        offset = 10;
      }
      const maskAt = offset;
      if (masked) offset += 4;
      if (this.buffer.length < offset + length) return;
      const payload = Buffer.from(this.buffer.subarray(offset, offset + length));
      if (masked) for (let i = 0; i < payload.length; i++) payload[i] ^= this.buffer[maskAt + (i % 4)];
      this.buffer = this.buffer.subarray(offset + length);
      if (opcode === 0x1) this.onText(payload.toString('utf8'));
      else if (opcode === 0x8) this.close(1000);
      else if (opcode === 0x9) this.write(0xa, payload);
    }
  }

  write(opcode, payload) {
    if (!this.open) return;
    try {
      this.socket.write(frame(opcode, payload));
    } catch {
      this.open = false;
    }
  }

  send(text) {
    this.write(0x1, Buffer.from(text, 'utf8'));
  }

  close(code) {
    if (!this.open) return;
    const payload = Buffer.alloc(2);
    payload.writeUInt16BE(code, 0);
    this.write(0x8, payload);
    this.open = false;
    this.socket.end();
  }

  destroy() {
    this.open = false;
    this.socket.destroy();
  }
}

// ---- the service ----

/**
 * Starts the fake on 127.0.0.1 (a free port unless one is given). Options: `port`,
 * `dropEvery` (every nth request is dropped without an answer, alternately before and after it
 * was carried out), `log` (a function given one line per request).
 */
export async function startSyncFake(options = {}) {
  const workspaces = new Map();
  const tokens = new Map();
  const blobs = new Map();
  const sockets = new Set();
  // The device id of every poke socket opened, in order.
  const pokeDevices = [];
  const tampered = new Map();
  const hidden = new Set();
  const plannedDrops = [];
  let dropEvery = options.dropEvery ?? 0;
  let requestCount = 0;
  let dropCount = 0;
  const counters = { requests: 0, dropped: 0, pushes: 0, pulls: 0, bodies: 0, conflicts: 0 };
  const pushLog = [];

  const workspace = (id) => {
    let ws = workspaces.get(id);
    if (!ws) {
      ws = { id, owner: null, ownerEmail: null, members: new Set(), createdAt: new Date().toISOString(), seq: 0, log: [], files: new Map(), results: new Map() };
      workspaces.set(id, ws);
    }
    return ws;
  };
  const claim = (ws, account) => {
    if (ws.owner === null) {
      ws.owner = account.account_id;
      ws.ownerEmail = account.email;
    }
    return ws.owner === account.account_id || ws.members.has(account.account_id);
  };

  const poke = (ws, exceptDevice) => {
    for (const s of sockets) {
      if (s.workspaceId === ws.id && s.deviceId !== exceptDevice) s.send(json({ kind: 'mutated', workspace_id: ws.id, server_seq: String(ws.seq) }));
    }
  };

  const applyMutation = (ws, account, envelope, bytes) => {
    const previous = ws.results.get(envelope.client_mutation_id);
    if (previous) return { ...previous, deduplicated: previous.status === 'ok' ? true : previous.deduplicated };
    const id = envelope.client_mutation_id;
    if (!claim(ws, account)) return { status: 'wrong_account', client_mutation_id: id, workspace_id: ws.id, expected_account_email_hint: ws.ownerEmail };
    const m = envelope.mutation ?? {};
    let result;
    if (m.kind === 'upsert') {
      let blobDeduplicated = false;
      const text = bytes[m.body_hash];
      if (typeof text === 'string') {
        const body = Buffer.from(text, 'base64');
        const computed = sha256(body);
        if (computed !== m.body_hash) return { status: 'body_hash_mismatch', client_mutation_id: id, expected_hash: m.body_hash, computed_hash: computed };
        if (body.length !== m.body_size) return { status: 'body_size_mismatch', client_mutation_id: id, expected_size: m.body_size, computed_size: body.length };
        blobDeduplicated = blobs.has(m.body_hash);
        blobs.set(m.body_hash, body);
      } else if (!blobs.has(m.body_hash)) {
        return { status: 'body_hash_mismatch', client_mutation_id: id, expected_hash: m.body_hash, computed_hash: '' };
      } else blobDeduplicated = true;
      const current = ws.files.get(m.path);
      if (current !== undefined && current !== m.body_hash && current !== m.prior_body_hash) {
        // Not remembered: a retry is judged against what the service holds then.
        counters.conflicts += 1;
        return { status: 'conflict', client_mutation_id: id, server_body_hash: current, server_blob_uri: `blob:${current}` };
      }
      ws.files.set(m.path, m.body_hash);
      ws.seq += 1;
      ws.log.push({ seq: ws.seq, envelope: { ...envelope, source: envelope.source ?? 'app' } });
      result = { status: 'ok', client_mutation_id: id, server_seq: String(ws.seq), deduplicated: false, blob_deduplicated: blobDeduplicated, blob_uri: `blob:${m.body_hash}` };
    } else if (m.kind === 'delete' || m.kind === 'rename') {
      if (m.kind === 'delete') ws.files.delete(m.path);
      else {
        const moved = ws.files.get(m.from_path) ?? m.body_hash;
        ws.files.delete(m.from_path);
        ws.files.set(m.to_path, moved);
      }
      ws.seq += 1;
      ws.log.push({ seq: ws.seq, envelope });
      result = { status: 'ok', client_mutation_id: id, server_seq: String(ws.seq), deduplicated: false };
    } else {
      result = { status: 'rejected', client_mutation_id: id, reason: 'unknown mutation kind' };
    }
    ws.results.set(id, result);
    return result;
  };

  // A service that misbehaves on one body: "short" cuts the body off halfway with its true
  // length declared, "false-length" declares twice its length and ends after the body,
  // "endless" sends without end (no length declared) until the client goes away.
  const hostile = new Map();
  const serveHostile = (req, res, mode, body) => {
    options.log?.(`${req.method} ${req.url?.split('?')[0]} 200 (${mode})`);
    if (mode === 'endless') {
      res.writeHead(200, { ...CORS, 'content-type': 'application/octet-stream' });
      const chunk = Buffer.alloc(256 * 1024, 0x61);
      const pump = () => {
        while (!res.destroyed && res.write(chunk));
        if (!res.destroyed) res.once('drain', pump);
      };
      res.on('close', () => res.removeAllListeners('drain'));
      pump();
      return;
    }
    const declared = mode === 'false-length' ? body.length * 2 : body.length;
    res.writeHead(200, { ...CORS, 'content-type': 'application/octet-stream', 'content-length': String(declared) });
    res.write(mode === 'short' ? body.subarray(0, Math.floor(body.length / 2)) : body, () => req.socket.destroy());
  };

  const errorBody = (code, message, requestId) => json({ code, message, request_id: requestId });

  const readBody = (req) =>
    new Promise((resolve, reject) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => resolve(Buffer.concat(chunks)));
      req.on('error', reject);
    });

  const handle = async (req, res, drop) => {
    const requestId = req.headers['x-request-id'] ?? randomUUID();
    const reply = (status, body, type = 'application/json') => {
      options.log?.(`${req.method} ${req.url?.split('?')[0]} ${status}${drop === 'after' ? ' (answer dropped)' : ''}`);
      if (drop === 'after') {
        req.socket.destroy();
        return;
      }
      res.writeHead(status, { ...CORS, 'content-type': type, 'x-request-id': requestId });
      res.end(body);
    };
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const route = url.pathname.replace(/^\/+/u, '');
    if (req.method === 'OPTIONS') {
      options.log?.(`OPTIONS ${url.pathname} 204`);
      res.writeHead(204, CORS);
      res.end();
      return;
    }
    const auth = req.headers.authorization ?? '';
    const account = accountOf(auth.startsWith('Bearer ') ? auth.slice(7) : '');
    if (!account) return reply(401, errorBody('unauthorized', 'missing or invalid bearer token', requestId));

    if (req.method === 'GET' && route === 'me') return reply(200, json(account));

    if (req.method === 'GET' && route === 'mobile/workspaces') {
      const list = [...workspaces.values()]
        .filter((ws) => ws.owner === account.account_id || ws.members.has(account.account_id))
        .map((ws) => ({ id: ws.id, role: ws.owner === account.account_id ? 'owner' : 'member', created_at: ws.createdAt }));
      return reply(200, json({ workspaces: list }));
    }

    if (req.method === 'GET' && route === 'pull') {
      counters.pulls += 1;
      const id = url.searchParams.get('workspace_id') ?? '';
      const since = Number(url.searchParams.get('since_seq') ?? '0');
      const limit = Number(url.searchParams.get('limit') ?? '100');
      if (!id || !Number.isInteger(limit) || limit < 1 || limit > 500 || !Number.isFinite(since)) {
        return reply(400, errorBody('validation_failed', 'bad pull arguments', requestId));
      }
      const ws = workspace(id);
      if (!claim(ws, account)) return reply(403, errorBody('not_a_member', 'not a member of this workspace', requestId));
      const page = ws.log.filter((e) => e.seq > since).slice(0, limit);
      const latest = page.length > 0 ? page[page.length - 1].seq : Math.max(since, 0);
      return reply(200, json({ mutations: page.map((e) => e.envelope), latest_server_seq: String(latest) }));
    }

    if (req.method === 'POST' && route === 'push') {
      counters.pushes += 1;
      let request;
      try {
        request = JSON.parse((await readBody(req)).toString('utf8'));
      } catch {
        return reply(400, errorBody('validation_failed', 'body is not JSON', requestId));
      }
      const mutations = Array.isArray(request.mutations) ? request.mutations : [];
      if (mutations.length > 20) return reply(400, errorBody('validation_failed', 'at most 20 mutations', requestId));
      const bytes = request.bytes && typeof request.bytes === 'object' ? request.bytes : {};
      const results = [];
      const touched = new Set();
      let device = null;
      for (const envelope of mutations) {
        const ws = workspace(String(envelope.workspace_id ?? ''));
        device = envelope.device_id ?? device;
        const result = applyMutation(ws, account, envelope, bytes);
        const m = envelope.mutation ?? {};
        options.log?.(`  ${String(envelope.device_id).slice(4, 10)} ${m.kind} ${m.path ?? `${m.from_path} -> ${m.to_path}`} ${String(envelope.client_mutation_id).slice(0, 8)} h=${String(m.body_hash).slice(0, 8)} p=${String(m.prior_body_hash).slice(0, 8)} ${result.status}${result.deduplicated ? ' (again)' : ''}`);
        if (result.status === 'ok' && !result.deduplicated) touched.add(ws);
        results.push(result);
      }
      pushLog.push({ device, count: mutations.length });
      for (const ws of touched) poke(ws, device);
      return reply(200, json({ results }));
    }

    if (req.method === 'GET' && route === 'body') {
      counters.bodies += 1;
      const id = url.searchParams.get('workspace_id') ?? '';
      const hash = url.searchParams.get('body_hash') ?? '';
      if (!BODY_WORKSPACE.test(id) || !HASH.test(hash)) return reply(400, errorBody('validation_failed', 'bad body arguments', requestId));
      const ws = workspace(id);
      if (!claim(ws, account)) return reply(403, errorBody('not_a_member', 'not a member of this workspace', requestId));
      const body = hidden.has(hash) ? undefined : (tampered.get(hash) ?? blobs.get(hash));
      if (!body) return reply(404, errorBody('not_found', 'no such body', requestId));
      const mode = hostile.get(hash);
      if (mode) return serveHostile(req, res, mode, body);
      return reply(200, body, 'application/octet-stream');
    }

    if (route === 'mcp-tokens' || route.startsWith('mcp-tokens/')) {
      const own = tokens.get(account.account_id) ?? [];
      tokens.set(account.account_id, own);
      if (req.method === 'GET' && route === 'mcp-tokens') return reply(200, json({ tokens: own }));
      if (req.method === 'POST' && route === 'mcp-tokens') {
        let request;
        try {
          request = JSON.parse((await readBody(req)).toString('utf8'));
        } catch {
          request = {};
        }
        if (typeof request.name !== 'string' || request.name.length < 1 || request.name.length > 100) {
          return reply(400, errorBody('validation_failed', 'name must have 1 to 100 characters', requestId));
        }
        const secret = `tvl_${randomUUID().replace(/-/gu, '')}`;
        const summary = {
          id: `tok-${randomUUID()}`,
          name: request.name,
          token_prefix: secret.slice(0, 8),
          created_at: new Date().toISOString(),
          last_used_at: null,
          expires_at: typeof request.expires_at === 'string' ? request.expires_at : null,
          revoked_at: null,
        };
        own.push(summary);
        return reply(200, json({ token: secret, summary }));
      }
      if (req.method === 'DELETE' && route.startsWith('mcp-tokens/')) {
        const id = decodeURIComponent(route.slice('mcp-tokens/'.length));
        tokens.set(account.account_id, own.filter((t) => t.id !== id));
        return reply(204, '');
      }
    }
    return reply(404, errorBody('not_found', `no route ${req.method} /${route}`, requestId));
  };

  const server = createServer((req, res) => {
    counters.requests += 1;
    requestCount += 1;
    let drop = null;
    const route = (req.url ?? '/').split('?')[0].replace(/^\/+/u, '');
    const planned = req.method === 'OPTIONS' ? -1 : plannedDrops.findIndex((d) => d.route === route);
    if (planned >= 0) {
      drop = plannedDrops[planned].when;
      plannedDrops.splice(planned, 1);
      counters.dropped += 1;
    } else if (dropEvery > 0 && requestCount % dropEvery === 0 && req.method !== 'OPTIONS') {
      dropCount += 1;
      counters.dropped += 1;
      drop = dropCount % 2 === 1 ? 'before' : 'after';
    }
    if (drop === 'before') {
      options.log?.(`${req.method} ${req.url?.split('?')[0]} (dropped)`);
      req.socket.destroy();
      return;
    }
    handle(req, res, drop).catch((error) => {
      res.writeHead(500, CORS);
      res.end(String(error));
    });
  });
  // An idle connection is kept longer than any client keeps it for reuse. With Node's 5 s, a
  // busy process (the tests run the fake beside the client that builds a large push) could
  // close a connection just as the client sent its next request on it: the push then failed
  // with a reset that no real service would send.
  server.keepAliveTimeout = 60_000;

  server.on('upgrade', (req, socket) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const key = req.headers['sec-websocket-key'];
    if (url.pathname !== '/poke' || typeof key !== 'string') {
      socket.end('HTTP/1.1 404 Not Found\r\n\r\n');
      return;
    }
    socket.write(
      `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${acceptKey(key)}\r\n\r\n`,
    );
    const poke = new PokeSocket(socket, (text) => {
      try {
        if (JSON.parse(text).kind === 'ping') poke.send(json({ kind: 'pong' }));
      } catch {
        // only heartbeats are expected
      }
    });
    poke.workspaceId = url.searchParams.get('workspace_id') ?? '';
    poke.deviceId = url.searchParams.get('device_id') ?? '';
    pokeDevices.push(poke.deviceId);
    const account = accountOf(url.searchParams.get('token') ?? '');
    if (!account || !claim(workspace(poke.workspaceId), account)) {
      poke.close(1008);
      return;
    }
    sockets.add(poke);
    socket.on('close', () => sockets.delete(poke));
  });

  const connections = new Set();
  server.on('connection', (c) => {
    connections.add(c);
    c.on('close', () => connections.delete(c));
  });

  let port = options.port ?? 0;
  const listen = () =>
    new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, '127.0.0.1', () => {
        server.off('error', reject);
        port = server.address().port;
        resolve();
      });
    });
  const shut = () =>
    new Promise((resolve) => {
      for (const s of sockets) s.destroy();
      sockets.clear();
      for (const c of connections) c.destroy();
      server.close(() => resolve());
    });
  await listen();

  return {
    get url() {
      return `http://127.0.0.1:${port}`;
    },
    get port() {
      return port;
    },
    counters,
    pushLog,
    pokeDevices,
    /** The service's files of a workspace: path to body hash. */
    files: (workspaceId) => new Map(workspace(workspaceId).files),
    body: (hash) => blobs.get(hash) ?? null,
    log: (workspaceId) => workspace(workspaceId).log.map((e) => e.envelope),
    addMember: (workspaceId, accountId) => workspace(workspaceId).members.add(accountId),
    /** Serves other bytes than the stored ones for a body (a damaged or tampered download). */
    tamper: (hash, bytes) => tampered.set(hash, Buffer.from(bytes)),
    /** Serves 404 for a body until `reveal` (a body the service lost for a while). */
    hide: (hash) => hidden.add(hash),
    reveal: (hash) => hidden.delete(hash),
    /**
     * Drops the next request of a route (such as "push"): "before" it is carried out, or
     * "after" it, so the change is made but the answer never arrives.
     */
    dropNext: (route, when = 'after') => plannedDrops.push({ route, when }),
    /** Serves a body in a hostile way ("short", "false-length", "endless"), or well again with null. */
    misbehave: (hash, mode) => (mode ? hostile.set(hash, mode) : hostile.delete(hash)),
    /** The service goes away (every connection refused) until `resume`; its state stays. */
    pause: () => shut(),
    resume: () => listen(),
    setDropEvery: (n) => {
      dropEvery = n;
    },
    /** Drops every connection and socket and listens again on the same port; the state stays. */
    async restart() {
      await shut();
      await listen();
    },
    close: shut,
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const args = process.argv.slice(2);
  const value = (name) => {
    const at = args.indexOf(name);
    return at >= 0 ? Number(args[at + 1]) : undefined;
  };
  const fake = await startSyncFake({ port: value('--port'), dropEvery: value('--drop-every') });
  process.stdout.write(`${json({ url: fake.url })}\n`);
  const stop = () => fake.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
