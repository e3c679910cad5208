import { afterEach, describe, expect, it, vi } from 'vitest';

import { registerSaveHandlers, runSaveShortcut, saveOpenDocument } from './saveShortcuts';

describe('save and snapshot handlers', () => {
  let cleanups: (() => void)[] = [];
  afterEach(() => {
    for (const cleanup of cleanups) cleanup();
    cleanups = [];
  });

  it("keeps a newer editor's handlers when the older one's clean-up runs late", async () => {
    const olderSave = vi.fn();
    const newerSave = vi.fn();
    const newerSnapshot = vi.fn(async () => true);
    const older = registerSaveHandlers(olderSave, async () => true);
    cleanups.push(registerSaveHandlers(newerSave, newerSnapshot));
    older();
    saveOpenDocument();
    expect(newerSave).toHaveBeenCalledTimes(1);
    expect(olderSave).not.toHaveBeenCalled();
    expect(await runSaveShortcut()).toBe(true);
    expect(newerSnapshot).toHaveBeenCalledTimes(1);
  });

  it('takes one snapshot at a time', async () => {
    let finish: (value: boolean) => void = () => {};
    const snapshot = vi.fn(() => new Promise<boolean>((resolve) => (finish = resolve)));
    cleanups.push(registerSaveHandlers(() => {}, snapshot));
    const first = runSaveShortcut();
    expect(await runSaveShortcut()).toBe(false);
    finish(true);
    expect(await first).toBe(true);
    expect(snapshot).toHaveBeenCalledTimes(1);
  });
});
