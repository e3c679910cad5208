// A session as a previous sign-in left it: the sign-in entries in the keyring, for runs of the
// app against the hosted-service fake.
import { execFileSync } from 'node:child_process';

export const SERVICE = 'com.prask.tavlin';
export const SESSION_ENTRIES = ['tavlin-oauth-id-token', 'tavlin-oauth-refresh-token'];

// An id_token as the sign-in leaves it (the fake reads it without checking a signature).
export function idToken(sub: string, email: string): string {
  const part = (value: unknown) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const now = Math.floor(Date.now() / 1000);
  return `${part({ alg: 'none', typ: 'JWT' })}.${part({ sub, email, iat: now, exp: now + 86_400 })}.c2ln`;
}

export function storeSecret(account: string, secret: string): void {
  execFileSync('secret-tool', ['store', '--label=e2e', 'service', SERVICE, 'account', account], { input: secret, timeout: 10_000 });
}

export function clearSecret(account: string): void {
  try {
    execFileSync('secret-tool', ['clear', 'service', SERVICE, 'account', account], { timeout: 10_000 });
  } catch {
    // nothing stored
  }
}

/** Stores the writer's sign-in; the app started next restores it. */
export function storeWriterSession(): string {
  const token = idToken('writer', 'writer@example.org');
  storeSecret(SESSION_ENTRIES[0], token);
  storeSecret(SESSION_ENTRIES[1], 'refresh-e2e');
  return token;
}

export function clearWriterSession(): void {
  for (const account of SESSION_ENTRIES) clearSecret(account);
}
