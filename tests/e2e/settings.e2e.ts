import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type Browser, type Session, click, makeHome, savePaintedScreenshot, startSession, waitFor, waitForReady, waitForText } from './harness';

// What another program reads from the keyring under the credential's attributes; null when
// there is no entry.
function keyringLookup(account: string): string | null {
  try {
    return execFileSync('secret-tool', ['lookup', 'service', 'com.prask.tavlin', 'account', account], { encoding: 'utf8', timeout: 10_000 });
  } catch {
    return null;
  }
}

async function showSection(browser: Browser, testId: string, name: string): Promise<void> {
  // Scrolls the view's own column only, so the header stays in the picture.
  await browser.execute((id: string) => {
    const scroller = document.querySelector<HTMLElement>('[data-testid="settings-scroll"]');
    const section = document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
    if (scroller && section) scroller.scrollTop += section.getBoundingClientRect().top - scroller.getBoundingClientRect().top - 64;
  }, testId);
  await savePaintedScreenshot(browser, name);
}

function sectionText(browser: Browser, testId: string): Promise<string> {
  return browser.execute((id: string) => document.querySelector(`[data-testid="${id}"]`)?.textContent ?? '', testId);
}

// The settings view in the real app: the keyring credentials, the agent bridge's status and
// the workspace's own settings.
describe('the settings view', () => {
  let session: Session;

  beforeAll(async () => {
    session = await startSession({ home: makeHome() });
    await waitForReady(session.browser);
    const workspace = join(session.home.env.HOME!, 'Documents/Morva');
    await waitFor('the default workspace', () => existsSync(join(workspace, '.tavlin/settings.json')), 15_000);
    await click(session.browser, 'button', 'Settings');
    await waitForText(session.browser, 'Agent connections', '[data-testid="settings-view"]');
  });
  afterAll(async () => {
    await session?.end();
  });

  it('lays out every section', async () => {
    const { browser } = session;
    const sections: [string, string][] = [
      ['settings-appearance', 'Editor font size'],
      ['settings-text-assistance', 'Spellcheck'],
      ['settings-reference-managers', 'Zotero API key'],
      ['settings-capture-hotkey', 'Capture hotkey'],
      ['settings-memory', 'Nothing remembered yet.'],
    ];
    for (const [testId, text] of sections) {
      expect(await sectionText(browser, testId)).toContain(text);
      await showSection(browser, testId, testId);
    }
  });

  it('shows the local bridge as the bridge reports itself', async () => {
    const { browser, home } = session;
    const discovery = join(home.env.XDG_DATA_HOME!, 'tavlin/bridge.json');
    const port = await waitFor('the bridge discovery file', () => (existsSync(discovery) ? JSON.parse(readFileSync(discovery, 'utf8')).port : undefined), 15_000);
    const text = await waitFor('the bridge status', async () => {
      const status = await sectionText(browser, 'settings-agent-connections');
      return status.includes('Checking…') ? undefined : status;
    });
    expect(text).toMatch(new RegExp(`Running on port ${port}`));
    expect(await browser.execute(() => Boolean(document.querySelector('[data-testid="settings-agent-connections"] [aria-label="Copy config"]')))).toBe(true);
    expect(text).toContain('"morva-mcp"');
    await showSection(browser, 'settings-agent-connections', 'settings-agent-connections');
  });

  it('saves an Anthropic key into the keyring and removes it again', async () => {
    const { browser } = session;
    expect(keyringLookup('anthropic-api-key')).toBeNull();
    await waitForText(browser, 'AI is not configured', '[data-testid="settings-ai"]');
    await showSection(browser, 'settings-ai', 'settings-ai-empty');

    const input = await browser.$('[data-testid="credential-has_api_key"] input[type="password"]');
    await input.setValue('sk-ant-e2e-key');
    await browser.keys('Enter');
    await waitForText(browser, 'API key configured', '[data-testid="credential-has_api_key"]');
    expect(await waitFor('the stored key', () => keyringLookup('anthropic-api-key') ?? undefined)).toBe('sk-ant-e2e-key');
    await waitForText(browser, 'Using your Anthropic key', '[data-testid="settings-ai"]');
    // The secret never reaches browser storage.
    expect(await browser.execute(() => JSON.stringify({ ...localStorage }))).not.toContain('sk-ant-e2e-key');
    await showSection(browser, 'settings-ai', 'settings-ai-configured');

    // The button asks for confirmation in a blocking dialog: the click is made a moment after this
    // call has answered, so the dialog cannot open while the driver waits for the answer.
    expect(
      await browser.execute(() => {
        const remove = [...document.querySelectorAll<HTMLElement>('[data-testid="credential-has_api_key"] button')].find(
          (b) => b.textContent?.trim() === 'Remove',
        );
        if (remove) setTimeout(() => remove.click(), 200);
        return Boolean(remove);
      }),
    ).toBe(true);
    const question = await waitFor('the confirmation', () => browser.getAlertText().catch(() => undefined));
    expect(question).toBe('Remove the stored Anthropic API key?');
    await browser.acceptAlert();
    await waitFor('the key to be gone', () => keyringLookup('anthropic-api-key') === null);
    await waitFor('the input again', async () => (await browser.$('[data-testid="credential-has_api_key"] input[type="password"]')).isExisting());
    await waitForText(browser, 'AI is not configured', '[data-testid="settings-ai"]');
  });
});
