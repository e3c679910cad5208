// A document larger than the editor holds: opening it shows the notice, offers the file to the
// file manager, and the page keeps answering throughout.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  defaultWorkspace,
  longestPageStall,
  firstFolderId,
  makeHome,
  savePaintedScreenshot,
  type Session,
  startSession,
  waitFor,
  waitForReady,
  watchPageStalls,
} from './harness';

describe('a very large document', () => {
  let session: Session;

  beforeAll(async () => {
    session = await startSession({ home: makeHome() });
    await waitForReady(session.browser);
    const workspace = await defaultWorkspace(session.home);
    const folderId = firstFolderId(workspace);
    const at = '2024-01-01T00:00:00.000Z';
    const paragraph = 'The archive keeps a ledger of every visit, and the ledger keeps its own index of names. ';
    const body = Array.from({ length: 52_000 }, (_, i) => `${paragraph}Paragraph ${i}.`).join('\n\n');
    writeFileSync(
      join(workspace, 'documents/Drafts/Huge.md'),
      `---\nid: doc_huge\ntitle: Huge\nfolder_id: ${folderId}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\n${body}\n`,
    );
    await session.browser.refresh();
    await waitForReady(session.browser);
  }, 60_000);
  afterAll(() => session?.end());

  it('says it is too large and keeps answering instead of hanging', async () => {
    const { browser } = session;
    await waitFor('the row', () => browser.execute(() => [...document.querySelectorAll('[data-kind="document"]')].some((el) => el.textContent?.trim() === 'Huge')));
    // The longest gap between two timer ticks of the page, from the click on.
    await watchPageStalls(browser);
    await browser.execute(() => {
      const row = [...document.querySelectorAll<HTMLElement>('[data-kind="document"]')].find((el) => el.textContent?.trim() === 'Huge');
      setTimeout(() => row?.click(), 0);
    });
    await waitFor('the notice', () => browser.execute(() => document.querySelector('[data-testid="document-too-large"]') !== null), 30_000);
    const text = await browser.execute(() => document.querySelector('[data-testid="document-too-large"]')?.textContent ?? '');
    expect(text).toContain('This document is too large for the editor (5.5 MB; it holds up to 2.0 MB).');
    expect(text).toContain('Show in file manager');
    await new Promise((resolve) => setTimeout(resolve, 300));
    const gap = await longestPageStall(browser);
    // Not a timing target (the editor benchmark has those): a page that opened the document in
    // the editor would stall for tens of seconds here.
    expect(gap).toBeLessThan(1000);
    await savePaintedScreenshot(browser, 'large-document-notice');
  });
});
