import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installFakeShell, type FakeShell } from '../../core/testing/fakeShell';
import { cleanupUi, click, findByText, keyDown, queryByText, renderUi, settle } from '../../ui/testing/render';
import { agentConfigText, bridgeStatusText, FALLBACK_BRIDGE_SNAPSHOT, readBridgeStatus } from './agentConfig';
import { CredentialField } from './CredentialField';
import { ANTHROPIC_KEY } from './credentials';
import { devOnlyFeaturesSetting, isDevFeatureEnabled, normalizeDevFeatures, setDevelopmentBuildForTests } from './devFeatures';
import { HotkeyField } from './HotkeyField';
import { addHotkeyPress, completedAccelerator } from './hotkeyKeys';
import { aiReadinessText } from './SettingsView';

const press = (code: string, mods: Partial<{ metaKey: boolean; ctrlKey: boolean; altKey: boolean; shiftKey: boolean }> = {}) => ({
  key: code.replace(/^(Key|Digit)/u, '').toLowerCase(),
  code,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('development feature flags', () => {
  afterEach(() => {
    localStorage.clear();
    setDevelopmentBuildForTests(true);
  });

  it('reads non-boolean flags as their defaults and keeps other keys', () => {
    expect(normalizeDevFeatures({ 'appearance-settings': 'yes', 'skills-settings': false, other: 1 })).toEqual({
      'appearance-settings': true,
      'skills-settings': false,
      other: 1,
    });
    expect(normalizeDevFeatures([1])).toEqual({ 'appearance-settings': true, 'skills-settings': true });
  });

  it('are off in a production build whatever is stored', () => {
    devOnlyFeaturesSetting.write({ 'appearance-settings': true, 'skills-settings': true });
    setDevelopmentBuildForTests(false);
    expect(isDevFeatureEnabled('appearance-settings')).toBe(false);
    expect(isDevFeatureEnabled('skills-settings')).toBe(false);
    setDevelopmentBuildForTests(true);
    expect(isDevFeatureEnabled('appearance-settings')).toBe(true);
    devOnlyFeaturesSetting.write({ 'appearance-settings': false, 'skills-settings': true });
    expect(isDevFeatureEnabled('appearance-settings')).toBe(false);
  });
});

describe('the agent connection texts', () => {
  it('describe the bridge status', () => {
    const cases: [Parameters<typeof bridgeStatusText>[0], string][] = [
      [null, 'Checking…'],
      [FALLBACK_BRIDGE_SNAPSHOT, 'Not running'],
      [{ ...FALLBACK_BRIDGE_SNAPSHOT, running: true, ready: true, port: 4321 }, 'Running on port 4321'],
      [{ ...FALLBACK_BRIDGE_SNAPSHOT, running: true, ready: false, port: 4321 }, 'Running on port 4321 — waiting for a workspace'],
      [{ ...FALLBACK_BRIDGE_SNAPSHOT, running: true, ready: true, port: null }, 'Running on port ?'],
    ];
    for (const [snapshot, text] of cases) expect(bridgeStatusText(snapshot)).toBe(text);
  });

  it('takes the fallback snapshot for a failed or malformed answer', async () => {
    expect(await readBridgeStatus(async () => ({ running: 'yes' }), true)).toEqual(FALLBACK_BRIDGE_SNAPSHOT);
    expect(await readBridgeStatus(async () => Promise.reject(new Error('down')), true)).toEqual(FALLBACK_BRIDGE_SNAPSHOT);
    expect(await readBridgeStatus(async () => ({ running: true, port: 1 }), false)).toEqual(FALLBACK_BRIDGE_SNAPSHOT);
    expect(await readBridgeStatus(async () => ({ running: true, port: 7, ready: true, version: '1', workspace_path: '/w' }), true)).toEqual({
      running: true,
      port: 7,
      ready: true,
      version: '1',
      workspace_path: '/w',
    });
  });

  it('writes the local and the remote configuration', () => {
    expect(JSON.parse(agentConfigText())).toEqual({ mcpServers: { morva: { command: 'npx', args: ['-y', 'morva-mcp'] } } });
    expect(agentConfigText()).toContain('\n  "mcpServers": {\n    "morva"');
    expect(JSON.parse(agentConfigText({ url: 'https://s/mcp' })).mcpServers.morva.env).toEqual({
      TAVLIN_MCP_TRANSPORT: 'remote',
      TAVLIN_MCP_REMOTE_URL: 'https://s/mcp',
      TAVLIN_MCP_REMOTE_TOKEN: '<paste your token>',
    });
    expect(JSON.parse(agentConfigText({ url: 'https://s/mcp', token: 'tok' })).mcpServers.morva.env.TAVLIN_MCP_REMOTE_TOKEN).toBe('tok');
  });

  it('name the AI readiness', () => {
    expect(aiReadinessText(null, null)).toBeNull();
    expect(aiReadinessText(false, 'direct_anthropic')).toBe('AI is not configured — add an Anthropic key or access code above.');
    expect(aiReadinessText(true, 'direct_anthropic')).toBe('Using your Anthropic key');
    expect(aiReadinessText(true, 'access_code_azure')).toBe('Using your access code');
  });
});

describe('the hotkey keys', () => {
  it('collect modifiers and keys until they form one accelerator', () => {
    let keys = addHotkeyPress([], press('KeyA'));
    expect(keys).toEqual(['A']);
    keys = addHotkeyPress(keys, press('KeyB', { metaKey: true }));
    // Two plain keys: never a valid accelerator, so nothing is saved.
    expect(keys).toEqual(['A', 'CmdOrCtrl', 'B']);
    expect(completedAccelerator(keys)).toBeNull();

    const shiftOnly = addHotkeyPress([], { ...press('ShiftLeft', { shiftKey: true }), key: 'Shift' });
    expect(shiftOnly).toEqual(['Shift']);
    expect(completedAccelerator(addHotkeyPress(shiftOnly, press('Digit5', { shiftKey: true, ctrlKey: true })))).toBe('CmdOrCtrl+Shift+5');
    expect(completedAccelerator(addHotkeyPress([], press('Space', { altKey: true })))).toBe('Alt+Space');
  });

  it('the field saves a complete combination and Escape cancels', () => {
    const onSave = vi.fn();
    renderUi(<HotkeyField value="CmdOrCtrl+Shift+Space" onSave={onSave} />);
    click(queryByText('Edit')!);
    const box = document.querySelector('[aria-label="Capture hotkey"]')!;
    keyDown(box, { key: 'a', code: 'KeyA' });
    keyDown(box, { key: 'b', code: 'KeyB', metaKey: true });
    expect(onSave).not.toHaveBeenCalled();
    keyDown(box, { key: 'Escape', code: 'Escape' });
    expect(queryByText('Edit')).not.toBeNull();
    click(queryByText('Edit')!);
    keyDown(box, { key: 'k', code: 'KeyK', ctrlKey: true, altKey: true });
    expect(onSave).toHaveBeenCalledWith('CmdOrCtrl+Alt+K');
    cleanupUi();
  });
});

describe('a credential field', () => {
  let shell: FakeShell;
  let stored: string | null;
  beforeEach(() => {
    shell = installFakeShell();
    stored = null;
    shell.handle('has_api_key', () => stored !== null);
    shell.handle('set_api_key', (args) => {
      stored = String(args.key);
      return null;
    });
    shell.handle('delete_api_key', () => {
      stored = null;
      return null;
    });
    shell.handle('get_backend_mode', () => 'direct_anthropic');
  });
  afterEach(() => {
    cleanupUi();
    shell.uninstall();
    vi.unstubAllGlobals();
  });

  const typeInto = (input: HTMLInputElement, value: string) =>
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set?.call(input, value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });

  it('saves the trimmed value, ignores blanks and removes after the confirmation', async () => {
    renderUi(<CredentialField spec={ANTHROPIC_KEY} />);
    const input = (await waitForInput()) as HTMLInputElement;
    typeInto(input, '   ');
    keyDown(input, { key: 'Enter' });
    await settle();
    expect(shell.calls.some((c) => c.cmd === 'set_api_key')).toBe(false);

    typeInto(input, '  sk-ant-test \n');
    keyDown(input, { key: 'Enter' });
    await findByText('API key configured');
    expect(stored).toBe('sk-ant-test');

    const confirm = vi.fn(() => false);
    vi.stubGlobal('confirm', confirm);
    click(queryByText('Remove')!);
    await settle();
    expect(stored).toBe('sk-ant-test');
    confirm.mockReturnValueOnce(true);
    click(queryByText('Remove')!);
    await findByText('Save');
    expect(confirm).toHaveBeenCalledWith('Remove the stored Anthropic API key?');
    expect(stored).toBeNull();
  });

  it('keeps the input when the keyring refuses the value', async () => {
    shell.handle('set_api_key', () => {
      throw new Error("Couldn't access platform secure storage: the keyring is locked");
    });
    renderUi(<CredentialField spec={ANTHROPIC_KEY} />);
    const input = (await waitForInput()) as HTMLInputElement;
    typeInto(input, 'sk-ant-x');
    keyDown(input, { key: 'Enter' });
    await settle(10);
    expect(queryByText('API key configured')).toBeNull();
    expect((document.querySelector('input[type="password"]') as HTMLInputElement).value).toBe('sk-ant-x');
  });
});

async function waitForInput(): Promise<Element> {
  for (let i = 0; i < 100; i++) {
    const input = document.querySelector('input[type="password"]');
    if (input) return input;
    await settle(5);
  }
  throw new Error('no password input');
}

describe('the skills section', () => {
  afterEach(() => cleanupUi());

  it('lists skills with their badges and the skipped folders, or says none are installed', async () => {
    const { useSkillsStore } = await import('../../assistant');
    const { SkillsSection } = await import('./SkillsSection');
    const refresh = vi.fn(async () => {});
    useSkillsStore.setState({ skills: [], errors: [], hasLoaded: true, loading: false, root: null, refresh });
    renderUi(<SkillsSection />);
    expect(queryByText('No skills installed in agentic/skills/.')).not.toBeNull();
    cleanupUi();

    const manifest = {
      id: 'tighten',
      display_name: 'Tighten prose',
      description: 'Suggests cuts.',
      execution_mode: 'review',
      runtime: { kind: 'prompt', status: 'development' },
      context_contract: { requires: ['inquiry'], prefers: [], missing_context: 'refuse' },
      output_contract: { mode: 'm', editor_mutation: 'none', produces: 'proposed_edit' },
    };
    useSkillsStore.setState({
      skills: [{ manifest, procedureBody: '', sourcePath: '/s/tighten' }] as never,
      errors: [{ folderId: 'broken', sourcePath: '/s/broken', reason: 'tavlin.skill.json is not valid JSON' }],
      root: '/home/w/skills',
    });
    renderUi(<SkillsSection />);
    for (const text of ['Tighten prose', 'review', 'suggested edit', 'development', 'Skipped folders', 'broken: tavlin.skill.json is not valid JSON'])
      expect(queryByText(text)).not.toBeNull();
    click(queryByText('Rescan')!);
    expect(refresh).toHaveBeenCalled();
  });
});
