// Unit tests reach nothing beyond this machine. Every socket a test opens (the test DOM's fetch
// and navigation, Node's own fetch, http and tls) goes through `Socket.connect`: one to a host
// other than loopback is refused at once, before any name look-up, and the test that asked for
// it fails, naming the host, even where the code under test swallowed the refusal.
import net from 'node:net';
import { afterEach } from 'vitest';

const refused: string[] = [];

function isLoopbackHost(host: string): boolean {
  const bare = host.replace(/^\[|\]$/gu, '').toLowerCase();
  return bare === 'localhost' || bare.endsWith('.localhost') || bare === '::1' || /^127\.\d+\.\d+\.\d+$/u.test(bare) || bare === '::ffff:127.0.0.1';
}

// The host a `connect` call names: (options[, listener]), (port[, host][, listener]) or (path);
// none for a local socket path.
function targetHost(args: unknown[]): string | null {
  const [first, second] = args;
  if (Array.isArray(first)) return targetHost(first);
  if (first && typeof first === 'object') {
    const options = first as { path?: unknown; host?: unknown };
    if (typeof options.path === 'string') return null;
    return typeof options.host === 'string' ? options.host : 'localhost';
  }
  if (typeof first === 'string' && !/^\d+$/u.test(first)) return null;
  return typeof second === 'string' ? second : 'localhost';
}

const connect = net.Socket.prototype.connect;
net.Socket.prototype.connect = function (this: net.Socket, ...args: unknown[]) {
  const host = targetHost(args);
  if (host !== null && !isLoopbackHost(host)) {
    refused.push(host);
    const error = Object.assign(new Error(`connect to ${host} refused: unit tests reach nothing beyond this machine`), {
      code: 'ECONNREFUSED',
    });
    process.nextTick(() => this.destroy(error));
    return this;
  }
  return (connect as (...a: unknown[]) => net.Socket).apply(this, args);
} as typeof net.Socket.prototype.connect;

afterEach(() => {
  if (refused.length === 0) return;
  const hosts = [...new Set(refused.splice(0))];
  throw new Error(`this test reached beyond the machine (refused): ${hosts.join(', ')}`);
});
