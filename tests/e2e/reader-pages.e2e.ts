// A stored highlight on a PDF's second page, in the real app: made from a selection on that
// page, then looked for every time the source is opened again from the sidebar and scrolled to
// its second page, as a writer reads on.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { type Browser, type Session, defaultWorkspace, makeHome, pointerClick, repoRoot, saveScreenshot, startSession, waitFor, waitForReady } from './harness';

const OPENINGS = 24;

const pageReady = (browser: Browser, pageNo: number) =>
  browser.execute(
    (n: number) => {
      const page = document.querySelector(`[data-testid="sources-view"] [data-pdf-page-no="${n}"]`);
      return page?.getAttribute('data-pdf-rendered') === 'true' && page.querySelector('.textLayer span') !== null;
    },
    pageNo,
  );

/** The highlight's painted boxes on page 2 that have a size. */
const paintedOnPageTwo = (browser: Browser, id: string) =>
  browser.execute(
    (annotationId: string) =>
      [...document.querySelectorAll(`[data-testid="sources-view"] [data-pdf-page-no="2"] [data-source-annotation-id="${annotationId}"]`)].filter((box) => {
        const r = box.getBoundingClientRect();
        return r.width > 0 && r.height > 0;
      }).length,
    id,
  );

describe('a highlight on the second page of a PDF', () => {
  let session: Session;
  let workspace: string;
  let highlightId = '';
  const browser = () => session.browser;
  const annotations = (): Array<{ id: string; target: { source_id?: string }; anchor: { text_snapshot?: string } }> => {
    const file = join(workspace, '.tavlin/annotations.json');
    return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')).annotations : [];
  };

  beforeAll(async () => {
    const home = makeHome();
    const fixtures = join(home.env.HOME as string, 'Downloads');
    mkdirSync(fixtures, { recursive: true });
    execFileSync('python3', [join(repoRoot, 'src/pdf/tests/make_fixtures.py'), fixtures]);
    session = await startSession({ home });
    await waitForReady(browser());
    workspace = await defaultWorkspace(home);
    await waitFor('the import hook', () => browser().execute(() => typeof (window as unknown as Record<string, unknown>).__morvaImportFile === 'function'), 15_000);
    await browser().executeAsync((file: string, done: (value: unknown) => void) => {
      void (window as unknown as { __morvaImportFile: (kind: string, path: string) => Promise<void> }).__morvaImportFile('pdf', file).then(done, done);
    }, join(fixtures, 'two_columns.pdf'));
    await waitFor('the first page drawn', () => pageReady(browser(), 1), 30_000);
  }, 180_000);
  afterAll(async () => {
    await session?.end();
  });

  it('is made from a selection on that page', async () => {
    await browser().execute(() => document.querySelector('[data-pdf-page-no="2"]')?.scrollIntoView({ block: 'center' }));
    await waitFor('the second page drawn', () => pageReady(browser(), 2), 20_000);
    const words = await browser().execute(() => {
      // A line of several words near the middle of the view, so the toolbar above it is in view too.
      const middle = (el: Element) => Math.abs(el.getBoundingClientRect().top - innerHeight / 2);
      const span = [...document.querySelectorAll('[data-pdf-page-no="2"] .textLayer span')]
        .filter((s) => (s.textContent ?? '').split(' ').length > 4)
        .sort((a, b) => middle(a) - middle(b))[0]!;
      const node = span.firstChild as Text;
      const picked = node.data.split(' ').slice(0, 3).join(' ');
      const range = document.createRange();
      range.setStart(node, 0);
      range.setEnd(node, picked.length);
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
      document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
      return picked;
    });
    await pointerClick(browser(), '[aria-label="Source actions"] button', 'Highlight');
    await waitFor('the highlight composer', () => browser().execute(() => document.querySelector('[aria-label="Highlight composer"] [role="textbox"]') !== null));
    await (await browser().$('[aria-label="Highlight composer"] [role="textbox"]')).click();
    await browser().keys('Page two');
    await pointerClick(browser(), 'button', 'Add highlight');
    const stored = await waitFor('the highlight on disk', () => annotations().find((a) => a.anchor.text_snapshot === words));
    highlightId = stored.id;
    await waitFor('the highlight painted on page 2', async () => (await paintedOnPageTwo(browser(), highlightId)) > 0);
  });

  it(`is painted on its page each of ${OPENINGS} times the source is opened again`, async () => {
    expect(highlightId).not.toBe('');
    const misses: number[] = [];
    for (let i = 0; i < OPENINGS; i++) {
      // Leave the source for the list, then open it again from the sidebar.
      await browser().execute(() => [...document.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent?.trim() === 'Recent')?.click());
      await waitFor('the reader gone', () => browser().execute(() => document.querySelector('[data-pdf-page-no]') === null), 10_000);
      await pointerClick(browser(), '[aria-label="Sources"] [data-kind="source"]');
      await waitFor('the first page drawn', () => pageReady(browser(), 1), 20_000);
      // The second page's text is laid while the writer still reads the first; then they scroll on.
      await waitFor('the second page read', () => browser().execute(() => document.querySelector('[data-pdf-page-no="2"] .textLayer span') !== null), 20_000);
      await browser().execute(() => document.querySelector('[data-pdf-page-no="2"]')?.scrollIntoView({ block: 'center' }));
      const painted = await waitFor('the highlight on page 2', async () => ((await paintedOnPageTwo(browser(), highlightId)) > 0 ? true : null), 8_000).catch(() => false);
      if (!painted) {
        misses.push(i + 1);
        await saveScreenshot(browser(), `reader-page-two-miss-${i + 1}`);
      }
    }
    expect(misses, `openings without the highlight on page 2`).toEqual([]);
  }, 600_000);
});
