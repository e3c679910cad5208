import { afterEach, describe, expect, it, vi } from 'vitest';

import type { ShellEvent } from './shell';
import { registerSelfWrite, shellClipboard, useShellEvent } from './shellHooks';
import { installFakeShell, type FakeShell } from './testing/fakeShell';
import { flush, renderHook } from './testing/renderHook';

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
  vi.unstubAllGlobals();
});

describe('useShellEvent', () => {
  it('calls the latest handler, renews only on a name change and stops on unmount', async () => {
    shell = installFakeShell();
    const seen: string[] = [];
    const handlerFor = (tag: string) => (event: ShellEvent) => seen.push(`${tag}:${event.event}:${String(event.payload)}`);

    const hook = renderHook(({ name, tag }) => useShellEvent(name, handlerFor(tag)), { name: 'a', tag: 'first' });
    await flush();
    shell.deliver('a', 1);
    hook.rerender({ name: 'a', tag: 'second' });
    shell.deliver('a', 2);
    expect(shell.listenerCount('a')).toBe(1);

    hook.rerender({ name: 'b', tag: 'third' });
    await flush();
    shell.deliver('a', 3);
    shell.deliver('b', 4);
    expect(shell.listenerCount('a')).toBe(0);

    hook.unmount();
    shell.deliver('b', 5);
    expect(seen).toEqual(['first:a:1', 'second:a:2', 'third:b:4']);
    expect(shell.listenerCount('b')).toBe(0);
  });

  it('drops a subscription that arrives after the component unmounted', async () => {
    shell = installFakeShell();
    const handler = vi.fn();
    const hook = renderHook(() => useShellEvent('late', handler), undefined);
    // The listen promise has not settled yet.
    hook.unmount();
    await flush();
    shell.deliver('late', 1);
    expect(handler).not.toHaveBeenCalled();
    expect(shell.listenerCount('late')).toBe(0);
  });

  it('does not subscribe outside the shell', async () => {
    const handler = vi.fn();
    const hook = renderHook(() => useShellEvent('x', handler), undefined);
    await flush();
    hook.unmount();
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('clipboard', () => {
  it('uses the shell clipboard inside the shell and turns failures into null and false', async () => {
    shell = installFakeShell();
    shell.handle('plugin:clipboard-manager|read_text', () => 'from shell');
    shell.handle('plugin:clipboard-manager|write_text', () => null);
    const clipboard = shellClipboard();
    expect(clipboard.canReadText).toBe(true);
    await expect(clipboard.readText()).resolves.toBe('from shell');
    await expect(clipboard.writeText('t')).resolves.toBe(true);
    expect(shell.calls[1]).toEqual({ cmd: 'plugin:clipboard-manager|write_text', args: { text: 't' } });

    shell.handle('plugin:clipboard-manager|read_text', () => {
      throw new Error('Command plugin:clipboard-manager|read_text not allowed by ACL');
    });
    shell.handle('plugin:clipboard-manager|write_text', () => {
      throw new Error('no display');
    });
    await expect(clipboard.readText()).resolves.toBeNull();
    await expect(clipboard.writeText('t')).resolves.toBe(false);
  });

  it.each([
    ['a working browser clipboard', { readText: async () => 'browser', writeText: async () => {} }, true, 'browser', true],
    ['no browser clipboard', undefined, false, null, false],
    [
      'a browser clipboard that refuses',
      {
        readText: async () => Promise.reject(new Error('denied')),
        writeText: async () => Promise.reject(new Error('denied')),
      },
      true,
      null,
      false,
    ],
  ])('falls back outside the shell to %s', async (_label, clipboard, canRead, read, wrote) => {
    vi.stubGlobal('navigator', { clipboard });
    const fallback = shellClipboard();
    expect(fallback.canReadText).toBe(canRead);
    await expect(fallback.readText()).resolves.toBe(read);
    await expect(fallback.writeText('x')).resolves.toBe(wrote);
  });
});

describe('registerSelfWrite', () => {
  it('announces writes with a hash and removals without one, and never throws on refusal', async () => {
    shell = installFakeShell();
    shell.handle('register_self_write', () => {
      throw new Error('watcher gone');
    });
    registerSelfWrite('documents/a.md', 'ab12');
    registerSelfWrite('documents/old.md');
    await flush();
    expect(shell.calls).toEqual([
      { cmd: 'register_self_write', args: { relativePath: 'documents/a.md', contentHash: 'ab12' } },
      { cmd: 'register_self_write', args: { relativePath: 'documents/old.md' } },
    ]);
  });

  it('does nothing outside the shell', () => {
    expect(() => registerSelfWrite('documents/a.md', 'h')).not.toThrow();
  });
});
