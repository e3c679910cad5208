// Sources in the real app: a pasted text, a DOI through a Crossref fake and a PDF imported and
// extracted, all three listed in the sidebar's tree; the same PDF again gives the source it
// already is; a damaged PDF shows the extraction's error and leaves nothing behind.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  type Browser,
  type Session,
  click,
  defaultWorkspace,
  makeHome,
  repoRoot,
  saveScreenshot,
  startSession,
  typeIntoLabelled,
  waitFor,
  waitForReady,
} from './harness';

const DOI = '10.5555/morva.test';
const CSL = {
  DOI,
  type: 'article-journal',
  title: 'Reading Archives Closely',
  author: [{ given: 'Ada', family: 'Lovelace' }],
  issued: { 'date-parts': [[2021, 4]] },
  'container-title': 'Journal of Method',
};

// A Crossref stand-in: the CSL-JSON transform of one work, 404 for every other.
function startCrossref(): Promise<{ server: Server; url: string; requests: string[] }> {
  const requests: string[] = [];
  const server = createServer((req, res) => {
    requests.push(req.url ?? '');
    if (decodeURIComponent(req.url ?? '') === `/works/${DOI}/transform/application/vnd.citationstyles.csl+json`) {
      res.writeHead(200, { 'content-type': 'application/vnd.citationstyles.csl+json' });
      res.end(JSON.stringify(CSL));
    } else {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('Resource not found.');
    }
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      resolve({ server, url: `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`, requests });
    }),
  );
}

const sourceRows = (browser: Browser): Promise<string[]> =>
  browser.execute(() => [...document.querySelectorAll('[aria-label="Sources"] [data-kind="source"]')].map((row) => row.textContent?.trim() ?? ''));

// The import the "Import PDF..." item starts once the file dialog answers, with the file given
// here; resolves when the import has ended.
const importPdf = (browser: Browser, path: string): Promise<unknown> =>
  browser.executeAsync((file: string, done: (value: unknown) => void) => {
    void (window as unknown as { __morvaImportFile: (kind: string, path: string) => Promise<void> }).__morvaImportFile('pdf', file).then(done, done);
  }, path);

// No dialog open or closing, and a moment for the last frame to be painted before a screenshot.
async function settled(browser: Browser, ms = 700): Promise<void> {
  await waitFor('no dialog on screen', () => browser.execute(() => document.querySelector('.mantine-Modal-content') === null));
  await new Promise((resolve) => setTimeout(resolve, ms));
}

const bodyText = (browser: Browser): Promise<string> => browser.execute(() => document.body.textContent ?? '');

describe('sources in the app', () => {
  let session: Session;
  let workspace: string;
  let fixtures: string;
  let crossref: Awaited<ReturnType<typeof startCrossref>>;

  const records = (): Array<{ id: string; title: string; path: string; format?: string; pdf?: { page_count: number } }> =>
    existsSync(join(workspace, '.tavlin/sources.json')) ? JSON.parse(readFileSync(join(workspace, '.tavlin/sources.json'), 'utf8')).sources : [];
  const sourceFiles = () => (existsSync(join(workspace, 'sources')) ? readdirSync(join(workspace, 'sources')).sort() : []);

  beforeAll(async () => {
    crossref = await startCrossref();
    const home = makeHome();
    // The writer's files: the main window reads only inside the home folder.
    fixtures = join(home.env.HOME as string, 'Downloads');
    mkdirSync(fixtures, { recursive: true });
    execFileSync('python3', [join(repoRoot, 'src/pdf/tests/make_fixtures.py'), fixtures]);
    home.env.TAVLIN_CROSSREF_BASE_URL = crossref.url;
    session = await startSession({ home });
    await waitForReady(session.browser);
    workspace = await defaultWorkspace(home);
    await waitFor('the Sources section', () => browser().execute(() => Boolean(document.querySelector('[aria-label="Add source"]'))));
  });
  afterAll(async () => {
    await session?.end();
    crossref?.server.close();
  });
  const browser = () => session.browser;

  it('shows an empty tree first', async () => {
    await waitFor('the empty note', async () => (await bodyText(browser())).includes('No sources yet.'));
    // The first frames after start-up take a while to reach the screen under Xvfb.
    await settled(browser(), 2000);
    await saveScreenshot(browser(), 'sources-empty');
  });

  it('creates a source from pasted text', async () => {
    await click(browser(), 'button', 'Add source');
    await click(browser(), '[role="menuitem"]', 'Paste source...');
    await typeIntoLabelled(browser(), 'Title', 'Interview notes');
    await typeIntoLabelled(browser(), 'Body', 'The archivist said the letters were sorted by date.');
    await saveScreenshot(browser(), 'sources-paste-dialog');
    await click(browser(), 'button', 'Create');
    await waitFor('the pasted source in the tree', async () => (await sourceRows(browser())).includes('Interview notes'));
    const pasted = records().find((r) => r.title === 'Interview notes');
    expect(pasted).toBeDefined();
    expect(readFileSync(join(workspace, pasted!.path), 'utf8')).toContain('The archivist said the letters were sorted by date.');
  });

  it('imports a DOI through Crossref', async () => {
    await click(browser(), 'button', 'Add source');
    await click(browser(), '[role="menuitem"]', 'Import by DOI...');
    await typeIntoLabelled(browser(), 'DOI', `https://doi.org/${DOI.toUpperCase()}`);
    await click(browser(), 'button', 'Import');
    await waitFor('the DOI source in the tree', async () => (await sourceRows(browser())).includes(CSL.title), 15_000);
    await waitFor('the import notice', async () => (await bodyText(browser())).includes(`Imported "${CSL.title}".`));
    expect(crossref.requests.some((url) => decodeURIComponent(url).includes(DOI))).toBe(true);
    const record = records().find((r) => r.title === CSL.title) as unknown as { metadata: { doi: string; external_ref: unknown } };
    expect(record.metadata).toMatchObject({ doi: DOI, external_ref: { provider: 'crossref', id: DOI } });
  });

  it('imports a PDF with its text, provenance sidecar and record; the same PDF again is the same source', async () => {
    const pdf = join(fixtures, 'single_column.pdf');
    await importPdf(browser(), pdf);
    await waitFor('the PDF source in the tree', async () => (await sourceRows(browser())).includes('single_column'), 20_000);
    const record = records().find((r) => r.format === 'pdf');
    expect(record?.pdf?.page_count).toBeGreaterThan(0);
    const stem = record!.path.slice(0, -3);
    expect(existsSync(join(workspace, `${stem}.pdf`))).toBe(true);
    const prov = JSON.parse(readFileSync(join(workspace, `${stem}.prov.json`), 'utf8'));
    expect(prov.blocks.length).toBeGreaterThan(0);
    expect(readFileSync(join(workspace, `${stem}.pdf`))).toEqual(readFileSync(pdf));
    // The import selects it: the sources view shows its page with the text layer.
    await waitFor('the PDF in the sources view', async () =>
      browser().execute(
        () =>
          document.querySelector('[data-testid="sources-view"]')?.getAttribute('aria-label') === 'single_column' &&
          (document.querySelector('[data-testid="sources-view"] .textLayer')?.textContent ?? '').includes('archive'),
      ),
    );
    await settled(browser());
    await saveScreenshot(browser(), 'sources-full');

    const before = { records: records().length, files: sourceFiles() };
    await importPdf(browser(), pdf);
    expect(records()).toHaveLength(before.records);
    expect(sourceFiles()).toEqual(before.files);
    expect((await sourceRows(browser())).filter((t) => t === 'single_column')).toHaveLength(1);
  });

  it('a damaged PDF shows the extraction error and leaves no source behind', async () => {
    const damaged = join(fixtures, 'truncated.pdf');
    const expected = await browser().execute(
      (path: string) =>
        (window as unknown as { __TAVLIN_IPC__: { invoke: (c: string, a: unknown) => Promise<unknown> } }).__TAVLIN_IPC__
          .invoke('extract_pdf', { filePath: path })
          .then(
            () => 'no error',
            (error: unknown) => String(error),
          ),
      damaged,
    );
    expect(expected).not.toBe('no error');
    const before = { records: records().length, files: sourceFiles() };
    await importPdf(browser(), damaged);
    await waitFor('the extraction error in a notification', () =>
      browser().execute(
        (text: string) => [...document.querySelectorAll('.mantine-Notification-root')].some((n) => (n.textContent ?? '').includes(text)),
        expected,
      ),
    15_000);
    await settled(browser());
    await saveScreenshot(browser(), 'sources-import-error');
    expect(records()).toHaveLength(before.records);
    expect(sourceFiles()).toEqual(before.files);
    expect(await sourceRows(browser())).toEqual(expect.arrayContaining(['Interview notes', CSL.title, 'single_column']));
    expect(await sourceRows(browser())).toHaveLength(3);
  });
});
