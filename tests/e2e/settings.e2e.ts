import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  type Browser,
  type Session,
  click,
  defaultWorkspace,
  expectDrawn,
  makeHome,
  pointerClick,
  savePaintedScreenshot,
  startSession,
  waitFor,
  waitForReady,
  waitForText,
  wheelScroll,
} from './harness';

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

/** Whether the element lies wholly inside the window. */
const inWindow = (browser: Browser, selector: string) =>
  browser.execute((sel: string) => {
    const box = document.querySelector(sel)?.getBoundingClientRect();
    return box ? box.top >= 0 && box.bottom <= innerHeight : false;
  }, selector);

/** Turns the wheel over a view (bounded) until its last element is in the window and drawn. */
async function wheelToEnd(browser: Browser, over: string, last: string): Promise<void> {
  expect(await inWindow(browser, last)).toBe(false);
  for (let turn = 0; turn < 20 && !(await inWindow(browser, last)); turn++) {
    await wheelScroll(browser, over, 600);
    await browser.execute(() => new Promise<void>((done) => requestAnimationFrame(() => done())));
  }
  expect(await inWindow(browser, last)).toBe(true);
  await expectDrawn(browser, last);
}

// The settings view in the real app: the keyring credentials, the agent bridge's status and
// the workspace's own settings.
describe('the settings view', () => {
  let session: Session;

  beforeAll(async () => {
    session = await startSession({ home: makeHome() });
    await waitForReady(session.browser);
    await defaultWorkspace(session.home);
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

  it('scrolls with the wheel down to its last section', async () => {
    const { browser } = session;
    await browser.execute(() => {
      const scroller = document.querySelector<HTMLElement>('[data-testid="settings-scroll"]');
      if (scroller) scroller.scrollTop = 0;
    });
    await wheelToEnd(browser, '[data-testid="settings-view"]', '[data-testid="settings-memory"]');
    await savePaintedScreenshot(browser, 'settings-scrolled-to-end');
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
    // Saved with the pointer: what it rests over once the key is stored must not be "Remove"
    const saveButton = await browser.execute(() => {
      const save = [...document.querySelectorAll<HTMLElement>('[data-testid="credential-has_api_key"] button')].find((b) => b.textContent?.trim() === 'Save')!;
      const r = save.getBoundingClientRect();
      return { x: Math.floor(r.left + r.width / 2), y: Math.floor(r.top + r.height / 2) };
    });
    await pointerClick(browser, '[data-testid="credential-has_api_key"] button', 'Save');
    await waitForText(browser, 'API key configured', '[data-testid="credential-has_api_key"]');
    const underPointer = await browser.execute(
      (x: number, y: number) => document.elementFromPoint(x, y)?.closest('button')?.textContent?.trim() ?? null,
      saveButton.x,
      saveButton.y,
    );
    // "Replace" takes the place of "Save", at the row's end, whatever the column's width.
    expect(underPointer).toBe('Replace');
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

  it('a list longer than the window scrolls with the wheel to its last row', async () => {
    const { browser, home } = session;
    const bits = join(home.env.HOME!, 'Documents/Morva/bits');
    mkdirSync(bits, { recursive: true });
    for (let i = 10; i < 40; i++) writeFileSync(join(bits, `2024-01-02-09${i}-tall${i}.md`), `---\nid: 2024-01-02-09${i}-tall${i}\ncreated_at: '2024-01-02T09:${i}:00.000Z'\n---\n\nA bit among many, number ${i}\n`);
    await browser.refresh();
    await waitForReady(browser);
    await click(browser, '[data-panel-navigation] .mantine-NavLink-label', 'Bits');
    await waitFor('thirty bits', () => browser.execute(() => document.querySelectorAll('[data-bit-id]').length === 30));
    const last = await browser.execute(() => [...document.querySelectorAll('[data-bit-id]')].at(-1)!.getAttribute('data-bit-id'));
    await wheelToEnd(browser, '.mantine-AppShell-main', `[data-bit-id="${last}"]`);
    await savePaintedScreenshot(browser, 'bits-scrolled-to-end');
  });
});
