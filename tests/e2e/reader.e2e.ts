// The source readers in the real app: an imported PDF read as its pages, a selection on a page
// made into a highlight, the PDF opened beside a draft, a word found in a Markdown source, the
// stored highlight placed on its page again after a reload, and a PDF whose file is missing.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  type Browser,
  type Session,
  bytesRequest,
  click,
  defaultWorkspace,
  expectDrawn,
  firstFolderId,
  makeHome,
  pointerClick,
  repoRoot,
  requestsTo,
  saveScreenshot,
  startSession,
  waitFor,
  waitForReady,
  watchRequests,
} from './harness';

const DOC_ID = 'doc_reader_e2e';

function documentFile(folderId: string): string {
  const at = '2024-01-01T00:00:00.000Z';
  return `---\nid: ${DOC_ID}\ntitle: Reading draft\nfolder_id: ${folderId}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\n# Reconsidering\n\nA draft written beside its sources.\n`;
}

const importPdf = (browser: Browser, path: string): Promise<unknown> =>
  browser.executeAsync((file: string, done: (value: unknown) => void) => {
    void (window as unknown as { __morvaImportFile: (kind: string, path: string) => Promise<void> }).__morvaImportFile('pdf', file).then(done, done);
  }, path);

// A page is drawn once its canvas has been painted and its text layer has spans.
const renderedPages = (browser: Browser, scope: string): Promise<number> =>
  browser.execute(
    (root: string) =>
      [...document.querySelectorAll(`${root} [data-pdf-page-no]`)].filter(
        (page) => page.getAttribute('data-pdf-rendered') === 'true' && page.querySelector('.textLayer span') !== null,
      ).length,
    scope,
  );

async function openDraft(browser: Browser): Promise<void> {
  await waitFor('the draft row', () =>
    browser.execute(() => {
      const row = [...document.querySelectorAll<HTMLElement>('[data-kind="document"]')].find((el) => el.textContent?.trim() === 'Reading draft');
      if (row) setTimeout(() => row.click(), 0);
      return Boolean(row);
    }),
  );
  await waitFor('the draft in the editor', () => browser.execute(() => (document.querySelector('[data-testid="document-editor"]')?.textContent ?? '').includes('beside its sources')), 15_000);
}

/** Opens the draft, then the PDF source beside it from the source's row menu. */
async function openPdfBesideDraft(browser: Browser): Promise<void> {
  await openDraft(browser);
  await pointerClick(browser, 'button', 'More actions for single_column');
  await waitFor('the row menu', () => browser.execute(() => document.querySelector('[role="menu"]') !== null));
  // The button's hover text is gone while its menu is open, so no tooltip lies over the menu.
  expect(await browser.execute(() => document.querySelector('button[aria-label="More actions for single_column"]')?.getAttribute('title') ?? null)).toBeNull();
  await pointerClick(browser, '[role="menuitem"]', 'Open to the side');
}

/** Waits until the split beside the draft shows the text. */
async function waitForSplitText(browser: Browser, what: string, text: string): Promise<void> {
  await waitFor(what, () => browser.execute((wanted: string) => (document.querySelector('[data-testid="source-split"]')?.textContent ?? '').includes(wanted), text), 15_000);
}

async function settled(ms = 600): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, ms));
}

interface StoredAnnotation {
  id: string;
  target: { source_id: string };
  anchor: { state: string; text_snapshot?: string };
  body?: string;
}

describe('source readers in the app', () => {
  let session: Session;
  let workspace: string;
  let fixtures: string;
  let pdfSourceId = '';
  let highlighted = '';
  const browser = () => session.browser;
  const annotations = (): StoredAnnotation[] => {
    const file = join(workspace, '.tavlin/annotations.json');
    if (!existsSync(file)) return [];
    const parsed = JSON.parse(readFileSync(file, 'utf8'));
    return parsed.annotations ?? parsed;
  };
  const records = (): Array<{ id: string; title: string; path: string; format?: string }> =>
    JSON.parse(readFileSync(join(workspace, '.tavlin/sources.json'), 'utf8')).sources;

  beforeAll(async () => {
    const home = makeHome();
    fixtures = join(home.env.HOME as string, 'Downloads');
    mkdirSync(fixtures, { recursive: true });
    execFileSync('python3', [join(repoRoot, 'src/pdf/tests/make_fixtures.py'), fixtures]);
    session = await startSession({ home });
    await waitForReady(browser());
    workspace = await defaultWorkspace(home);
        writeFileSync(join(workspace, 'documents/Drafts/Reading draft.md'), documentFile(firstFolderId(workspace)));
    await browser().refresh();
    await waitForReady(browser());
    await waitFor('the import hook', () => browser().execute(() => typeof (window as unknown as Record<string, unknown>).__morvaImportFile === 'function'), 15_000);
  });
  afterAll(async () => {
    await session?.end();
  });

  it('opens an imported PDF as its pages with a selectable text layer', async () => {
    await watchRequests(browser());
    await importPdf(browser(), join(fixtures, 'single_column.pdf'));
    const record = await waitFor('the PDF record', () => (existsSync(join(workspace, '.tavlin/sources.json')) ? records().find((r) => r.format === 'pdf') : undefined), 20_000);
    pdfSourceId = record.id;
    await waitFor('the first page drawn', async () => (await renderedPages(browser(), '[data-testid="sources-view"]')) >= 1, 20_000);
    // The reader takes the file's bytes through the shell's raw-bytes transfer.
    const stored = readdirSync(join(workspace, 'sources'), { recursive: true }).map(String).filter((name) => name.endsWith('.pdf'));
    expect(stored).toHaveLength(1);
    expect(await requestsTo(browser())).toContain(bytesRequest('read_file', join(workspace, 'sources', stored[0])));
    const text = await browser().execute(() => document.querySelector('[data-pdf-page-no="1"] .textLayer')?.textContent ?? '');
    expect(text.length).toBeGreaterThan(100);
    await expectDrawn(browser(), '[data-testid="sources-view"] [data-pdf-page-no="1"] canvas');
    await settled();
    await saveScreenshot(browser(), 'reader-pdf');
  });

  it('makes a highlight from a selection on the page', async () => {
    // Select the first three words of the page's first text run, as a drag would.
    highlighted = await browser().execute(() => {
      const span = [...document.querySelectorAll('[data-pdf-page-no="1"] .textLayer span')].find((s) => (s.textContent ?? '').split(' ').length > 4)!;
      const node = span.firstChild as Text;
      const words = node.data.split(' ').slice(0, 3).join(' ');
      const range = document.createRange();
      range.setStart(node, 0);
      range.setEnd(node, words.length);
      const selection = window.getSelection()!;
      selection.removeAllRanges();
      selection.addRange(range);
      document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
      return words;
    });
    await waitFor('the selection toolbar', () => browser().execute(() => document.querySelector('[data-source-selection-toolbar] [aria-label="Source actions"]') !== null));
    await saveScreenshot(browser(), 'reader-pdf-selection');
    await pointerClick(browser(), '[aria-label="Source actions"] button', 'Highlight');
    await waitFor('the highlight composer', () => browser().execute(() => document.querySelector('[aria-label="Highlight composer"] [role="textbox"]') !== null));
    await (await browser().$('[aria-label="Highlight composer"] [role="textbox"]')).click();
    await browser().keys('Worth quoting');
    await saveScreenshot(browser(), 'reader-pdf-composer');
    await pointerClick(browser(), 'button', 'Add highlight');
    const stored = await waitFor('the highlight on disk', () => annotations().find((a) => a.target.source_id === pdfSourceId));
    expect(stored).toMatchObject({ anchor: { state: 'attached', text_snapshot: highlighted }, body: 'Worth quoting' });
    await waitFor('the highlight painted on page 1', () =>
      browser().execute((id: string) => document.querySelectorAll(`[data-pdf-page-no="1"] [data-source-annotation-id="${id}"]`).length > 0, stored.id),
    );
    await settled();
    await saveScreenshot(browser(), 'reader-pdf-highlight');

    // The header's highlight list names it; choosing it opens its editor.
    await click(browser(), 'button', 'Highlights');
    await waitFor('the highlight in the list', () => browser().execute((id: string) => document.querySelector(`[data-source-annotation-list-id="${id}"]`) !== null, stored.id));
    // Above it, the documents that cite the source: none yet.
    expect(await browser().execute(() => document.body.textContent ?? '')).toContain('Not yet cited in any document.');
    await settled(300);
    await saveScreenshot(browser(), 'reader-highlights-list');
    await click(browser(), `[data-source-annotation-list-id="${stored.id}"]`);
    await waitFor('the highlight editor', () => browser().execute(() => document.querySelector('[aria-label="Edit annotation"] [role="textbox"]') !== null));
    expect(await browser().execute(() => document.querySelector('[aria-label="Edit annotation"] [role="textbox"]')?.textContent)).toBe('Worth quoting');
    await settled(300);
    await saveScreenshot(browser(), 'reader-highlight-editor');
  });

  it('finds a word in a Markdown source', async () => {
    const notes = join(fixtures, 'field-notes.md');
    writeFileSync(notes, '# Field notes\n\nThe archive opened at nine.\n\nEvery *archive* keeps a ledger of visits.\n\nNothing else here.\n\n---\n\n```\nvisits: 12\n```\n');
    await browser().executeAsync((file: string, done: (value: unknown) => void) => {
      void (window as unknown as { __morvaImportFile: (kind: string, path: string) => Promise<void> }).__morvaImportFile('markdown', file).then(done, done);
    }, notes);
    await waitFor('the Markdown reader', () =>
      browser().execute(() => (document.querySelector('[data-source-reader="true"]')?.textContent ?? '').includes('ledger of visits')),
    );
    await expectDrawn(browser(), '[data-source-reader="true"] [data-source-block-index]', { text: 'Every archive keeps a ledger of visits.' });
    // A rule and a code block are drawn too.
    await expectDrawn(browser(), '[data-source-reader="true"] pre', { text: 'visits: 12' });
    expect(await browser().execute(() => (document.querySelector('[data-source-reader="true"] hr')?.getBoundingClientRect().width ?? 0) > 100)).toBe(true);
    await browser().execute(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true })));
    await (await browser().$('[role="search"][aria-label="Find in source"] input[aria-label="Find query"]')).setValue('archive');
    const found = await waitFor('two find marks', async () => {
      const marks = await browser().execute(() => [...document.querySelectorAll('[data-source-reader] mark[data-find-match-id]')].map((m) => `${m.textContent}:${m.className}`));
      return marks.length === 2 ? marks : undefined;
    });
    expect(found).toEqual(['archive:find-match-current', 'archive:find-match']);
    await browser().execute(() => (document.querySelector('[aria-label="Next Match"]') as HTMLElement).click());
    await waitFor('the second match current', () =>
      browser().execute(() => document.querySelectorAll('[data-source-reader] mark.find-match-current')[0]?.textContent === 'archive' && (document.querySelector('[role="search"]')?.textContent ?? '').includes('2 of 2')),
    );
    await settled();
    await saveScreenshot(browser(), 'reader-markdown-find');

    // Escape closes the find bar first, then goes back to the list of sources.
    const escape = () => browser().execute(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    await escape();
    await waitFor('the find bar closed', () => browser().execute(() => document.querySelector('[aria-label="Find in source"][role="search"]') === null));
    expect(await browser().execute(() => document.querySelectorAll('[data-source-reader] mark').length)).toBe(0);
    // With text selected Escape stays; copying the selection carries where it came from.
    const copied = await browser().execute(() => {
      const text = [...document.querySelectorAll('[data-source-block-index] p')].find((p) => (p.textContent ?? '').includes('ledger'))!.lastChild as Text;
      const at = text.data.indexOf('ledger of visits');
      const range = document.createRange();
      range.setStart(text, at);
      range.setEnd(text, at + 'ledger of visits'.length);
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      const transfer = new DataTransfer();
      document.querySelector('[data-source-reader]')!.dispatchEvent(new ClipboardEvent('copy', { bubbles: true, cancelable: true, clipboardData: transfer }));
      return { plain: transfer.getData('text/plain'), payload: transfer.getData('application/x-tavlin-selection+json') };
    });
    expect(await browser().execute(() => document.querySelector('[data-source-reader="true"]') !== null)).toBe(true);
    expect(copied.plain).toBe('ledger of visits');
    expect(JSON.parse(copied.payload)).toMatchObject({ origin: { kind: 'source', title: 'field-notes' }, text: 'ledger of visits', anchor: { state: 'attached', text_snapshot: 'ledger of visits' } });

    // The same selection becomes a highlight: marked in the text with a rail beside it.
    await browser().execute(() => document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true })));
    await pointerClick(browser(), '[aria-label="Source actions"] button', 'Highlight');
    await click(browser(), 'button', 'Add highlight');
    await waitFor('the Markdown highlight marked with its rail', () =>
      browser().execute(() => {
        const mark = document.querySelector('[data-source-reader] mark[data-source-annotation-id]');
        return mark?.textContent === 'ledger of visits' && document.querySelector(`[data-source-rail-id="${mark.getAttribute('data-source-annotation-id')}"]`) !== null;
      }),
    );
    await settled(300);
    await saveScreenshot(browser(), 'reader-markdown-highlight');
    await browser().execute(() => window.getSelection()?.removeAllRanges());
    await escape();
    const rows = await waitFor('the sources list', async () => {
      const labels = await browser().execute(() => [...document.querySelectorAll('[role="region"] button[aria-label$=".md"]')].map((b) => b.getAttribute('aria-label')));
      return labels.length === 2 ? labels : undefined;
    });
    expect(rows.some((label) => label?.startsWith('single_column, sources/'))).toBe(true);
    await settled();
    await saveScreenshot(browser(), 'reader-sources-list');
  });

  it('opens the PDF beside the draft', async () => {
    await openPdfBesideDraft(browser());
    await waitFor('the page drawn beside the draft', async () => (await renderedPages(browser(), '[data-testid="source-split"]')) >= 1, 20_000);
    expect(await browser().execute(() => document.querySelector('[data-testid="source-split"]')?.getAttribute('aria-label'))).toBe('Source beside draft: single_column');
    await waitFor('the stored highlight beside the draft', () =>
      browser().execute(() => document.querySelectorAll('[data-testid="source-split"] [data-source-annotation-id]').length > 0),
    );
    await settled();
    await saveScreenshot(browser(), 'reader-split');
    // The narrower editor beside the source keeps less room at its sides: a heading's word stays whole.
    const headingLines = await browser().execute(() => {
      const heading = [...document.querySelectorAll('[data-testid="document-editor"] .bn-inline-content')].find((el) => el.textContent === 'Reconsidering');
      const text = heading?.firstChild;
      if (!text) return -1;
      const range = document.createRange();
      range.selectNodeContents(text);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    });
    expect(headingLines).toBe(1);
    // The seam runs the window's full height, however short the draft.
    const seam = await browser().execute(() => {
      const rect = document.querySelector('[data-split-state]:not([data-pane])')!.getBoundingClientRect();
      return { top: rect.top, height: rect.height, window: window.innerHeight };
    });
    expect(seam).toEqual({ top: 0, height: seam.window, window: seam.window });

    // A click inside the painted highlight opens its editor, which stays open.
    await browser().execute(() => {
      const box = document.querySelector('[data-testid="source-split"] [data-source-annotation-id]')!.getBoundingClientRect();
      const page = document.querySelector('[data-testid="source-split"] [data-pdf-page-no="1"]')!;
      page.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 }));
    });
    await waitFor('the highlight editor beside the draft', () => browser().execute(() => document.querySelector('[aria-label="Edit annotation"] [role="textbox"]') !== null));
    await settled(500);
    expect(await browser().execute(() => document.querySelector('[aria-label="Edit annotation"] [role="textbox"]') !== null)).toBe(true);
    await browser().execute(() => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
  });

  it('after a reload reopens the split and places the stored highlight on its page', async () => {
    // Marked as needing enhanced extraction meanwhile: the banner shows and selections make no highlights.
    const file = join(workspace, '.tavlin/sources.json');
    const stored = JSON.parse(readFileSync(file, 'utf8'));
    for (const s of stored.sources) if (s.id === pdfSourceId) s.pdf.extraction_status = 'needs_enhanced';
    writeFileSync(file, JSON.stringify(stored, null, 2));
    await browser().refresh();
    await waitForReady(browser());
    await waitFor('the split restored with its page', async () => (await renderedPages(browser(), '[data-testid="source-split"]')) >= 1, 20_000);
    const id = annotations().find((a) => a.target.source_id === pdfSourceId)!.id;
    await waitFor('the stored highlight on page 1', () =>
      browser().execute((annotationId: string) => document.querySelectorAll(`[data-testid="source-split"] [data-pdf-page-no="1"] [data-source-annotation-id="${annotationId}"]`).length > 0, id),
    );
    expect(await browser().execute(() => document.querySelector('[data-testid="source-split"]')?.textContent ?? '')).toContain('Text extraction unavailable for this PDF');
    await browser().execute(() => {
      const node = document.querySelector('[data-testid="source-split"] .textLayer span')!.firstChild as Text;
      const range = document.createRange();
      range.setStart(node, 0);
      range.setEnd(node, Math.min(10, node.data.length));
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
      document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    });
    await settled(300);
    expect(await browser().execute(() => document.querySelector('[data-source-selection-toolbar]') === null)).toBe(true);
    await saveScreenshot(browser(), 'reader-split-needs-enhanced');
    await browser().execute(() => window.getSelection()?.removeAllRanges());
  });

  it('shows a failed load beside the draft with Retry', async () => {
    const md = records().find((r) => r.id === pdfSourceId)!.path;
    const file = join(workspace, md);
    renameSync(file, `${file}.away`);
    await click(browser(), 'button', 'Close split');
    await openPdfBesideDraft(browser());
    await waitForSplitText(browser(), 'the load error', 'Couldn\u2019t load this source.');
    await settled();
    await saveScreenshot(browser(), 'reader-split-error');
    renameSync(`${file}.away`, file);
    await click(browser(), '[data-testid="source-split"] button', 'Retry');
    await waitFor('the page drawn after Retry', async () => (await renderedPages(browser(), '[data-testid="source-split"]')) >= 1, 20_000);
  });

  it('says so when the PDF file is not on this device', async () => {
    const record = records().find((r) => r.id === pdfSourceId)!;
    const pdf = join(workspace, `${record.path.slice(0, -3)}.pdf`);
    renameSync(pdf, `${pdf}.away`);
    await click(browser(), 'button', 'Close split');
    await openPdfBesideDraft(browser());
    await waitForSplitText(browser(), 'the missing note', "This PDF isn't on this device yet.");
    await settled();
    await saveScreenshot(browser(), 'reader-pdf-missing');
    renameSync(`${pdf}.away`, pdf);
  });
});
