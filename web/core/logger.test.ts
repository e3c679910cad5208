import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createLogger, isSensitiveKey, quoteLogValue, redactFields, truncateLogString } from './logger';
import { installFakeShell, type FakeShell } from './testing/fakeShell';

let shell: FakeShell;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  shell = installFakeShell();
  shell.handle('plugin:log|log', () => null);
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  shell.uninstall();
  vi.restoreAllMocks();
});

function forwarded() {
  return shell.calls.filter((call) => call.cmd === 'plugin:log|log').map((call) => call.args);
}

describe('createLogger', () => {
  it('writes nothing for debug, info and warn while debug logging is off', () => {
    const spies = (['debug', 'info', 'warn'] as const).map((level) =>
      vi.spyOn(console, level).mockImplementation(() => {}),
    );
    const log = createLogger('events');
    log.debug('a', { x: 1 });
    log.info('b');
    log.warn('subscriber.threw', { event: 'x' });
    for (const spy of spies) expect(spy).not.toHaveBeenCalled();
    expect(forwarded()).toEqual([]);
  });

  it('redacts, truncates and quotes the fields of a forwarded error record', () => {
    createLogger('sync').error('push failed', {
      token: 'sk-secret',
      body_hash: 'h',
      nested: { a: { b: { c: { d: 1 } } } },
      note: 'two words',
      quoted: 'say "hi"',
      long: `${'x'.repeat(496)}   ${'y'.repeat(100)}`,
      list: Array.from({ length: 25 }, (_, i) => i),
      missing: undefined,
      empty: null,
    });

    const [record] = forwarded();
    expect(record.level).toBe(5);
    const nestedJson = JSON.stringify({ a: { b: { c: '[truncated]' } } });
    const twenty = JSON.stringify(Array.from({ length: 20 }, (_, i) => i));
    expect(record.keyValues).toEqual({
      scope: 'sync',
      event: 'push failed',
      token: '[redacted]',
      body_hash: 'h',
      nested: nestedJson,
      note: 'two words',
      quoted: 'say "hi"',
      long: `${'x'.repeat(496)}...`,
      list: twenty,
      empty: 'null',
    });
    expect(record.message).toBe(
      [
        'push failed',
        'token=[redacted]',
        'body_hash=h',
        `nested="${nestedJson.replace(/"/g, '\\"')}"`,
        'note="two words"',
        'quoted="say \\"hi\\""',
        `long=${'x'.repeat(496)}...`,
        `list=${twenty}`,
        'empty=null',
      ].join(' '),
    );
    expect(String(record.location)).toContain('logger.test.ts');
    expect('file' in record || 'line' in record).toBe(false);
  });

  it.each([
    ['an Error', new Error('boom'), { 'error.name': 'Error', 'error.message': 'boom', id: '1' }],
    ['a plain text', 'disk full', { 'error.name': 'Error', 'error.message': 'disk full', id: '1' }],
    ['null', null, { 'error.name': 'Error', 'error.message': 'null', id: '1' }],
    ['a record merged under the third argument', { id: '0', path: 'p' }, { id: '1', path: 'p' }],
    ['nothing', undefined, { id: '1' }],
  ])('splits the second argument of error when it is %s', (_label, second, expected) => {
    createLogger('app').error('failed', second, { id: '1' });
    expect(forwarded()[0].keyValues).toEqual({ scope: 'app', event: 'failed', ...expected });
  });

  it('prints the styled scope line with the error and the redacted fields on the console', () => {
    const error = new TypeError('bad');
    createLogger('auth').error('refresh failed', error, { password: 'p', attempt: 2 });
    expect(consoleError).toHaveBeenCalledWith(
      '%c[tavlin:auth] refresh failed',
      'color: #d33d3d; font-weight: 700',
      error,
      { password: '[redacted]', attempt: 2 },
    );
    createLogger('auth').error('plain');
    expect(consoleError).toHaveBeenLastCalledWith('%c[tavlin:auth] plain', 'color: #d33d3d; font-weight: 700');
    expect(forwarded()[1].message).toBe('plain');
  });

  it('lets fields named scope or event override the record header', () => {
    createLogger('app').error('e', { scope: 'other', event: 'renamed', x: 1 });
    const [record] = forwarded();
    expect(record.keyValues).toEqual({ scope: 'other', event: 'renamed', x: '1' });
    expect(record.message).toBe('e x=1');
  });

  it('does not forward outside the shell and never throws when forwarding fails', () => {
    shell.handle('plugin:log|log', () => {
      throw new Error('refused');
    });
    expect(() => createLogger('app').error('x', { a: 1 })).not.toThrow();
    shell.uninstall();
    const before = shell.calls.length;
    createLogger('app').error('y');
    expect(shell.calls.length).toBe(before);
  });

  it('survives values that cannot be serialised', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const big = { n: 10n, f: () => 1, s: Symbol('s') };
    expect(() => createLogger('app').error('odd', { cyclic, big })).not.toThrow();
    const values = forwarded()[0].keyValues as Record<string, string>;
    expect(values.big).toBe(JSON.stringify({ n: '10', f: '() => 1', s: 'Symbol(s)' }));
  });
});

describe('redaction rules', () => {
  it.each([
    ['authorization', true],
    ['X-Api_Key', true],
    ['refresh_token', true],
    ['body', true],
    ['BODY_HASH', false],
    ['content', true],
    ['content_hash', false],
    ['markdown', true],
    ['markdown_length', false],
    ['relative_path', false],
  ])('key %s sensitive: %s', (key, sensitive) => {
    expect(isSensitiveKey(key)).toBe(sensitive);
  });

  it('shortens strings over the limit and keeps errors as name and message', () => {
    expect(truncateLogString('a'.repeat(500))).toBe('a'.repeat(500));
    expect(truncateLogString('a'.repeat(501))).toBe(`${'a'.repeat(497)}...`);
    expect(redactFields({ err: new RangeError('r') })).toEqual({ err: { name: 'RangeError', message: 'r' } });
    expect(redactFields()).toEqual({});
  });

  it.each([
    ['plain', 'plain'],
    ['a=b', '"a=b"'],
    ['tab\there', '"tab\there"'],
    ['"q"', '"\\"q\\""'],
  ])('quotes %j as %j', (text, quoted) => {
    expect(quoteLogValue(text)).toBe(quoted);
  });
});
