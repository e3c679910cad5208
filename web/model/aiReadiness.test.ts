import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { installFakeShell, type FakeShell } from '../core/testing/fakeShell';
import { useAiReadinessStore } from './aiReadiness';

let shell: FakeShell | null = null;
beforeEach(() => useAiReadinessStore.setState({ aiReady: null, backendMode: null }));
afterEach(() => {
  shell?.uninstall();
  shell = null;
});

function shellWith(mode: unknown, answers: { [cmd: string]: (() => unknown) | undefined }): FakeShell {
  const s = installFakeShell();
  s.handle('get_backend_mode', () => mode);
  for (const [cmd, answer] of Object.entries(answers)) if (answer) s.handle(cmd, answer);
  return s;
}

describe('useAiReadinessStore', () => {
  it('settles to not ready with no backend in a plain browser', async () => {
    await useAiReadinessStore.getState().refreshAiReady();
    expect(useAiReadinessStore.getState()).toMatchObject({ aiReady: false, backendMode: null });
    expect(await useAiReadinessStore.getState().refreshBackendMode()).toBeNull();
  });

  it.each([
    { mode: 'access_code_azure', answers: { has_access_code: () => true, has_api_key: () => false }, ready: true, asked: 'has_access_code' },
    { mode: 'direct_anthropic', answers: { has_api_key: () => true }, ready: true, asked: 'has_api_key' },
    { mode: 'direct_anthropic', answers: { has_api_key: () => false }, ready: false, asked: 'has_api_key' },
    { mode: null, answers: {}, ready: false, asked: undefined },
  ])('mode $mode with the credential answer gives ready $ready', async ({ mode, answers, ready, asked }) => {
    shell = shellWith(mode, answers);
    await useAiReadinessStore.getState().refreshAiReady();
    expect(useAiReadinessStore.getState()).toMatchObject({ aiReady: ready, backendMode: mode });
    expect(shell.calls.map((c) => c.cmd)).toEqual(asked ? ['get_backend_mode', asked] : ['get_backend_mode']);
  });

  it('a failing credential check keeps the mode and is not ready', async () => {
    shell = shellWith('access_code_azure', {
      has_access_code: () => {
        throw new Error('Keyring error: locked');
      },
    });
    await useAiReadinessStore.getState().refreshAiReady();
    expect(useAiReadinessStore.getState()).toMatchObject({ aiReady: false, backendMode: 'access_code_azure' });
  });

  it('refreshes fired together share one call', async () => {
    shell = shellWith('direct_anthropic', { has_api_key: () => true });
    const store = useAiReadinessStore.getState();
    await Promise.all([store.refreshBackendMode(), store.refreshBackendMode(), store.refreshBackendMode()]);
    expect(shell.calls.filter((c) => c.cmd === 'get_backend_mode')).toHaveLength(1);
    await Promise.all([store.refreshAiReady(), store.refreshAiReady(), store.refreshAiReady()]);
    expect(shell.calls.filter((c) => c.cmd === 'has_api_key')).toHaveLength(1);
    store.setAiReady(false);
    expect(useAiReadinessStore.getState().aiReady).toBe(false);
  });

  it('a failing mode read gives no mode', async () => {
    shell = installFakeShell(); // get_backend_mode unknown: the call rejects
    expect(await useAiReadinessStore.getState().refreshBackendMode()).toBeNull();
    await useAiReadinessStore.getState().refreshAiReady();
    expect(useAiReadinessStore.getState().aiReady).toBe(false);
  });
});
