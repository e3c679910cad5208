// The chat panel in the real app against the local model fake: the workspace chat with no
// document open, a source chat, and a document chat in which a message with an "@" mention gets
// an answer whose task fence never shows while it streams; the suggested task is accepted into
// the tasks file.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  type Browser,
  type ModelFake,
  type Session,
  click,
  endModelSession,
  firstFolderId,
  savePaintedScreenshot,
  setModelKey,
  startModelSession,
  typeIntoLabelled,
  waitFor,
  waitForReady,
  waitForText,
} from './harness';

const DOC_ID = 'doc_chat_e2e';
const panelText = (browser: Browser) => browser.execute(() => document.querySelector('[data-testid="chat-side-panel"]')?.textContent ?? '');

describe('the chat panel', () => {
  let session: Session;
  let fake: ModelFake;
  let workspace: string;

  beforeAll(async () => {
    ({ session, fake, workspace } = await startModelSession('task_fence'));
    const folderId = firstFolderId(workspace);
    const at = '2024-01-01T00:00:00.000Z';
    writeFileSync(
      join(workspace, 'documents/Drafts/Harbour essay.md'),
      `---\nid: ${DOC_ID}\ntitle: Harbour essay\nfolder_id: ${folderId}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\nThe harbour empties twice a day.\n`,
    );
    await setModelKey(session.browser);
    await session.browser.refresh();
    await waitForReady(session.browser);
  }, 60_000);
  afterAll(() => endModelSession({ session, fake }));

  it('offers the workspace chat while no document is open', async () => {
    const { browser } = session;
    await waitFor('the workspace chat', async () => (await panelText(browser)).includes('Ask about your workspace'), 15_000);
    expect(await browser.execute(() => document.querySelector('[data-testid="chat-side-panel"]')?.getAttribute('data-lens'))).toBe('workspace');
    await waitFor('the workspace context chip', () => browser.execute(() => Boolean(document.querySelector('[aria-label="Workspace — chat across everything"]'))));
    await savePaintedScreenshot(browser, 'chat-workspace');
  });

  it('talks about a source in the sources view', async () => {
    const { browser } = session;
    await click(browser, 'button', 'Add source');
    await click(browser, '[role="menuitem"]', 'Paste source...');
    await typeIntoLabelled(browser, 'Title', 'Tide tables');
    await typeIntoLabelled(browser, 'Body', 'High water at the harbour mouth comes at noon in March.');
    await click(browser, 'button', 'Create');
    await waitFor('the source row', () =>
      browser.execute(() => {
        const row = [...document.querySelectorAll<HTMLElement>('[data-kind="source"]')].find((el) => el.textContent?.trim() === 'Tide tables');
        if (!row) return false;
        setTimeout(() => row.click(), 0);
        return true;
      }),
    );
    await waitFor('the source chat', async () => (await panelText(browser)).includes('Ask of this source'), 10_000);
    await waitFor('the source context chip', () => browser.execute(() => Boolean(document.querySelector('[aria-label="Tide tables — source in context"]'))));
    await waitFor('no dialog on screen', () => browser.execute(() => document.querySelector('.mantine-Modal-content') === null));
    await savePaintedScreenshot(browser, 'chat-source');
  });

  it('sends a message with a mention; the task fence never shows and the accepted task is written', async () => {
    const { browser } = session;
    await click(browser, '[data-kind="document"]', 'Harbour essay');
    await waitFor('the document chat', async () => (await panelText(browser)).includes('Ask of this document'), 15_000);
    await waitFor('the document context chip', () =>
      browser.execute(() => Boolean(document.querySelector('[aria-label="Harbour essay — included as context"]'))),
    );

    const composer = await browser.$('[aria-label="Document chat composer"]');
    await composer.waitForExist({ timeout: 5_000 });
    await composer.click();
    for (const ch of 'When is high water per @Tide') await browser.keys(ch);
    await waitFor('the mention picker', () =>
      browser.execute(() => [...document.querySelectorAll('[role="option"]')].some((o) => o.textContent?.includes('Tide tables'))),
    );
    await savePaintedScreenshot(browser, 'chat-mention-picker');
    await browser.keys(Key.Enter);
    await waitFor('the mention chip', () => browser.execute(() => Boolean(document.querySelector('[aria-label="Document chat composer"] [data-mention-kind="source"]'))));
    for (const ch of 'in March?') await browser.keys(ch);

    // Everything the streaming row ever shows is recorded from here on.
    await browser.execute(() => {
      const seen: string[] = [];
      (window as unknown as { __streamSeen: string[] }).__streamSeen = seen;
      new MutationObserver(() => {
        for (const row of document.querySelectorAll('[data-streaming="true"]')) seen.push(row.textContent ?? '');
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await browser.keys(Key.Enter);

    await waitFor('the streaming row', () => browser.execute(() => (window as unknown as { __streamSeen: string[] }).__streamSeen.some((t) => t.includes('tide tables'))), 15_000);
    await waitForText(browser, 'Suggested tasks', '[data-testid="chat-side-panel"]', 15_000);
    const seen = await browser.execute(() => (window as unknown as { __streamSeen: string[] }).__streamSeen);
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.filter((t) => t.includes('`') || t.includes('tavlin-'))).toEqual([]);
    expect(await panelText(browser)).toContain('Check the tide tables for March');
    await savePaintedScreenshot(browser, 'chat-document-review');

    const threads = JSON.parse(readFileSync(join(workspace, '.tavlin/chat/threads.json'), 'utf8'));
    const user = threads.threads[0].messages.find((m: { kind: string }) => m.kind === 'user');
    expect(user.text).toMatch(/^When is high water per \[\[source:[A-Za-z0-9_-]+\]\] in March\?$/u);

    await click(browser, 'button', 'Add selected');
    const tasks = await waitFor('the task in tasks.json', () => {
      const path = join(workspace, '.tavlin/tasks.json');
      if (!existsSync(path)) return undefined;
      const file = JSON.parse(readFileSync(path, 'utf8'));
      return (file.tasks ?? []).find((t: { description: string }) => t.description === 'Check the tide tables for March');
    });
    expect(tasks.links).toContainEqual({ type: 'document', document_id: DOC_ID });
    await waitForText(browser, 'Added 1 task', '[data-testid="chat-side-panel"]');
    await waitFor('the prompt bar back', () => browser.execute(() => Boolean(document.querySelector('[aria-label="Document chat composer"]'))));
    await savePaintedScreenshot(browser, 'chat-document');
  });

  it('shows a failed answer as an error row with Retry', async () => {
    const { browser } = session;
    fake.use('overloaded');
    const composer = await browser.$('[aria-label="Document chat composer"]');
    await composer.click();
    for (const ch of 'And in April?') await browser.keys(ch);
    await browser.keys(Key.Enter);
    await waitForText(browser, "Couldn't reach Claude", '[data-testid="chat-side-panel"]', 15_000);
    await waitFor('the Retry button', () =>
      browser.execute(() => [...document.querySelectorAll('[data-testid="chat-side-panel"] [role="alert"] button')].some((b) => b.textContent === 'Retry')),
    );
    await savePaintedScreenshot(browser, 'chat-error');
  });
});
