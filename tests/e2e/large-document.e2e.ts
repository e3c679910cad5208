// Documents larger than the editor holds (by characters, by blocks, by nesting): opening one
// shows the notice, offers the file to the file manager, writes nothing, and the page keeps
// answering throughout.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  defaultWorkspace,
  longestPageStall,
  firstFolderId,
  makeHome,
  pointerClick,
  savePaintedScreenshot,
  type Session,
  startSession,
  waitFor,
  waitForReady,
  watchPageStalls,
} from './harness';

const paragraph = 'The archive keeps a ledger of every visit, and the ledger keeps its own index of names. ';
const documents = [
  {
    title: 'Huge',
    body: Array.from({ length: 52_000 }, (_, i) => `${paragraph}Paragraph ${i}.`).join('\n\n'),
    notice: 'This document is too large for the editor (5.5 MB; it holds up to 2.0 MB).',
  },
  {
    // 1.9 MB, within the characters the editor holds.
    title: 'Many',
    body: Array.from({ length: 640_000 }, () => 'a').join('\n\n'),
    notice: 'This document is too large for the editor (640,000 blocks; it holds up to 10,000).',
  },
  {
    // 1.7 MB.
    title: 'Deep',
    body: Array.from({ length: 1300 }, (_, i) => `${'  '.repeat(i)}- item ${i}`).join('\n'),
    notice: 'This document is too large for the editor (lists or quotes nested 1,300 deep; it holds up to 32).',
  },
];

describe('a very large document', () => {
  let session: Session;
  const files = new Map<string, { path: string; text: string }>();

  beforeAll(async () => {
    session = await startSession({ home: makeHome() });
    await waitForReady(session.browser);
    const workspace = await defaultWorkspace(session.home);
    const folderId = firstFolderId(workspace);
    const at = '2024-01-01T00:00:00.000Z';
    for (const { title, body } of documents) {
      const path = join(workspace, `documents/Drafts/${title}.md`);
      const text = `---\nid: doc_${title.toLowerCase()}\ntitle: ${title}\nfolder_id: ${folderId}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\n${body}\n`;
      writeFileSync(path, text);
      files.set(title, { path, text });
    }
    await session.browser.refresh();
    await waitForReady(session.browser);
  }, 60_000);
  afterAll(() => session?.end());

  it.each(documents)('$title: says it is too large and keeps answering instead of hanging', async ({ title, notice }) => {
    const { browser } = session;
    const row = '[data-kind="document"]';
    await waitFor('the row', () => browser.execute((label: string) => [...document.querySelectorAll('[data-kind="document"]')].some((el) => el.textContent?.trim() === label), title));
    // The longest gap between two timer ticks of the page, from the click on.
    await watchPageStalls(browser);
    const clicked = Date.now();
    await pointerClick(browser, row, title);
    await waitFor(
      'the notice',
      () => browser.execute((wanted: string) => document.querySelector('[data-testid="document-too-large"]')?.textContent?.includes(wanted) === true, notice),
      30_000,
    );
    const shownMs = Date.now() - clicked;
    const text = await browser.execute(() => document.querySelector('[data-testid="document-too-large"]')?.textContent ?? '');
    expect(text).toContain(notice);
    expect(text).toContain('Show in file manager');
    await new Promise((resolve) => setTimeout(resolve, 300));
    const gap = await longestPageStall(browser);
    console.log(`large document ${title}: notice ${shownMs} ms after the click, longest page stall ${gap.toFixed(0)} ms`);
    // Not a timing target (the editor benchmark has those): a page that opened the document in
    // the editor would stall for tens of seconds here, while a busy 2-core machine stalls an
    // ordinary page for a second or two.
    expect(gap).toBeLessThan(5000);
    expect(await browser.execute(() => document.querySelector('.bn-editor') === null)).toBe(true);
    // Nothing was written: the file is as it was.
    const file = files.get(title)!;
    expect(readFileSync(file.path, 'utf8') === file.text).toBe(true);
    await savePaintedScreenshot(browser, `large-document-notice-${title.toLowerCase()}`);
  });
});
