import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { checkForUpdates, downloadProgress, setUpdaterShellForTests, UPDATE_COOLDOWN_KEY, updateQuestion, type UpdaterShell } from './updates';

function fakeShell(overrides: Partial<UpdaterShell> = {}) {
  const calls: string[] = [];
  const shell: UpdaterShell = {
    check: vi.fn(async () => {
      calls.push('check');
      return { rid: 1, version: '0.2.0', body: 'Fixes' };
    }),
    downloadAndInstall: vi.fn(async (_u, onEvent) => {
      calls.push('install');
      onEvent({ event: 'Finished' });
    }),
    restart: vi.fn(async () => {
      calls.push('restart');
    }),
    message: vi.fn(async (text: string) => {
      calls.push(`message:${text}`);
    }),
    ask: vi.fn(async () => {
      calls.push('ask');
      return false;
    }),
    hasFocus: () => true,
    now: () => 1_000,
    ...overrides,
  };
  setUpdaterShellForTests(shell);
  return { shell, calls };
}

describe('update prompts', () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => setUpdaterShellForTests(null));

  it('"Later" holds back silent checks for a day, but not a check from the menu', async () => {
    const { calls } = fakeShell();
    await checkForUpdates({ silentIfNone: true });
    expect(calls).toEqual(['check', 'ask']);
    expect(localStorage.getItem(UPDATE_COOLDOWN_KEY)).toBe(String(1_000 + 86_400_000));
    await checkForUpdates({ silentIfNone: true });
    expect(calls).toEqual(['check', 'ask']);
    await checkForUpdates({ silentIfNone: false });
    expect(calls).toEqual(['check', 'ask', 'check', 'ask']);
  });

  it('a silent check in the background does nothing and sets no cooldown', async () => {
    const { calls } = fakeShell({ hasFocus: () => false });
    await checkForUpdates({ silentIfNone: true });
    expect(calls).toEqual([]);
    expect(localStorage.getItem(UPDATE_COOLDOWN_KEY)).toBeNull();
  });

  it('runs one check at a time', async () => {
    let release: (value: null) => void = () => {};
    const { calls } = fakeShell({
      check: async () => {
        calls.push('check');
        return new Promise((resolve) => (release = resolve));
      },
    });
    const first = checkForUpdates({ silentIfNone: false });
    await checkForUpdates({ silentIfNone: false });
    release(null);
    await first;
    expect(calls).toEqual(['check', 'message:tavlin is up to date.']);
  });

  it('a failing check is silent when silent and explained otherwise', async () => {
    const { calls } = fakeShell({ check: async () => Promise.reject(new Error('offline')) });
    await checkForUpdates({ silentIfNone: true });
    expect(calls).toEqual([]);
    await checkForUpdates({ silentIfNone: false });
    expect(calls).toEqual(['message:Update check failed: offline\n\nYou can keep using Morva. Try again from the Help menu later.']);
  });

  it('"Install" downloads, installs and restarts', async () => {
    const { calls } = fakeShell({
      ask: async (text) => {
        calls.push(`ask:${text}`);
        return true;
      },
    });
    await checkForUpdates({ silentIfNone: false });
    expect(calls).toEqual(['check', 'ask:tavlin 0.2.0 is available.\n\nFixes\n\nInstall now? The app will restart.', 'install', 'restart']);
  });

  it('the question leaves out empty release notes', () => {
    expect(updateQuestion({ rid: 1, version: '1.0.0', body: '  ' })).toBe('tavlin 1.0.0 is available.\n\nInstall now? The app will restart.');
  });

  it('shows the download by percentage, or by whole mebibytes without a size', () => {
    const shown: string[] = [];
    const sized = downloadProgress((m) => shown.push(m));
    sized({ event: 'Started', data: { contentLength: 200 } });
    for (const n of [1, 1, 98, 100]) sized({ event: 'Progress', data: { chunkLength: n } });
    sized({ event: 'Finished' });
    expect(shown).toEqual(['Downloading… 1%', 'Downloading… 50%', 'Downloading… 100%', 'Restarting…']);

    shown.length = 0;
    const unsized = downloadProgress((m) => shown.push(m));
    unsized({ event: 'Started', data: { contentLength: null } });
    for (const n of [500_000, 500_000, 100_000, 1_048_576]) unsized({ event: 'Progress', data: { chunkLength: n } });
    expect(shown).toEqual(['Downloading… 0 MB', 'Downloading… 1 MB', 'Downloading… 2 MB']);
  });
});
