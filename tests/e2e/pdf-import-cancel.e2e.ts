// A PDF import that does not finish (its text engine is stuck) is cancelled from its progress
// card; the page keeps answering while it runs and nothing of the source is left behind.
import { chmodSync, existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  defaultWorkspace,
  expectDrawn,
  longestPageStall,
  makeHome,
  pointerClick,
  savePaintedScreenshot,
  type Session,
  startSession,
  waitFor,
  waitForReady,
  watchPageStalls,
} from './harness';

describe('a PDF import', () => {
  let session: Session;
  let workspace: string;
  let pdf: string;

  beforeAll(async () => {
    const home = makeHome();
    const downloads = join(home.env.HOME as string, 'Downloads');
    mkdirSync(downloads, { recursive: true });
    pdf = join(downloads, 'stuck.pdf');
    writeFileSync(pdf, '%PDF-1.4\n% a file the stuck engine never finishes\n');
    const worker = join(home.root, 'stuck-worker');
    writeFileSync(worker, '#!/bin/sh\nsleep 120\n');
    chmodSync(worker, 0o755);
    home.env.TAVLIN_PDF_WORKER = worker;
    session = await startSession({ home });
    await waitForReady(session.browser);
    workspace = await defaultWorkspace(home);
    // The sources view installs its import hook once the workspace is open in the page, which
    // can be a moment after its files exist.
    await waitFor('the import hook', () =>
      session.browser.execute(() => typeof (window as unknown as Record<string, unknown>).__morvaImportFile === 'function'), 15_000);
  }, 60_000);
  afterAll(() => session?.end());

  it('is cancelled from its progress card', async () => {
    const { browser } = session;
    await watchPageStalls(browser);
    await browser.execute((path: string) => {
      const w = window as unknown as { __morvaImportFile: (kind: string, path: string) => Promise<void> };
      void w.__morvaImportFile('pdf', path);
    }, pdf);
    await waitFor('the progress card with Cancel', () =>
      browser.execute(() => [...document.querySelectorAll('[data-testid="source-import-progress"] button')].some((b) => b.textContent === 'Cancel')),
    );
    await savePaintedScreenshot(browser, 'pdf-import-progress-cancel');
    // The card is the topmost thing where it stands, its Cancel button drawn whole.
    const placed = await browser.execute(() => {
      const button = [...document.querySelectorAll('[data-testid="source-import-progress"] button')].find((b) => b.textContent === 'Cancel');
      if (!button) return { inWindow: false, topmost: false };
      const box = button.getBoundingClientRect();
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      const top = document.elementFromPoint(x, y);
      return { inWindow: box.bottom <= window.innerHeight && box.right <= window.innerWidth, topmost: !!top && button.contains(top) };
    });
    expect(placed).toEqual({ inWindow: true, topmost: true });
    await expectDrawn(browser, '[data-testid="source-import-progress"] button', { text: 'Cancel' });
    await new Promise((resolve) => setTimeout(resolve, 500));
    await pointerClick(browser, '[data-testid="source-import-progress"] button', 'Cancel');
    await waitFor('the card gone', () => browser.execute(() => document.querySelector('[data-testid="source-import-progress"]') === null), 10_000);
    // Not a timing target: a page waiting on the import would not tick at all.
    expect(await longestPageStall(browser)).toBeLessThan(1000);
    const sources = join(workspace, 'sources');
    expect(existsSync(sources) ? readdirSync(sources) : []).toEqual([]);
  });
});
