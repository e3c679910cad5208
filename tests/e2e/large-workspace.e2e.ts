import { mkdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type Session, click, makeHome, savePaintedScreenshot as saveScreenshot, startSession, waitFor, waitForReady, waitForText } from './harness';

// A workspace that has grown for years: a few thousand documents in one folder, opened at
// start. The newest shows at the top of the tree; the oldest, far below the rows drawn, is
// found by the palette's workspace search.
const COUNT = 3000;
const FOLDER_ID = 'f-00000000-0000-4000-8000-000000000001';
const title = (i: number) => (i === 0 ? 'Oldest harbour survey' : i === COUNT - 1 ? 'Newest field notes' : `Note ${i}`);

function writeWorkspace(home: string): void {
  const root = join(home, 'Documents/Morva');
  for (const dir of ['.tavlin/states', 'documents/Drafts', 'bits', 'sources']) mkdirSync(join(root, dir), { recursive: true });
  writeFileSync(join(root, '.tavlin/folders.json'), JSON.stringify({ folders: [{ id: FOLDER_ID, name: 'Drafts', color: 'amber', sort_order: 0 }] }));
  writeFileSync(
    join(root, '.tavlin/settings.json'),
    JSON.stringify({ workspace_id: 'ws-00000000-0000-4000-8000-000000000002', created_at: '2020-01-01T00:00:00.000Z', default_folder_id: FOLDER_ID }),
  );
  // Written in a scrambled order with scrambled change times: only the front matter tells
  // which document is the newest.
  for (let k = 0; k < COUNT; k++) {
    const i = (k * 7919) % COUNT;
    const at = new Date(Date.UTC(2020, 0, 1) + i * 3_600_000).toISOString();
    const path = join(root, `documents/Drafts/note-${i}.md`);
    writeFileSync(
      path,
      `---\nid: doc-${i.toString(16).padStart(8, '0')}\ntitle: ${title(i)}\nfolder_id: ${FOLDER_ID}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\n\nText of ${title(i).toLowerCase()}.\n`,
    );
    const touched = new Date(Date.UTC(2024, 0, 1) + ((k * 104_729) % COUNT) * 1000);
    utimesSync(path, touched, touched);
  }
}

describe('a workspace of a few thousand documents', () => {
  let session: Session;
  let root: string;

  beforeAll(async () => {
    const home = makeHome();
    writeWorkspace(home.env.HOME!);
    root = join(home.env.HOME!, 'Documents/Morva');
    session = await startSession({ home });
    await waitForReady(session.browser);
  });
  afterAll(async () => {
    await session?.end();
  });

  it('lists the newest document first and finds the oldest by the workspace search', async () => {
    const { browser } = session;
    const firstRow = () => browser.execute(() => document.querySelector('[aria-label="Projects"] [data-kind="document"]')?.textContent?.trim() ?? null);
    await waitFor('the newest document at the top of the tree', async () => (await firstRow()) === 'Newest field notes', 20_000);
    // Only the rows in view are drawn; the oldest is not among them.
    expect(await browser.execute(() => [...document.querySelectorAll('[data-kind="document"]')].length)).toBeLessThan(200);
    expect(await browser.execute(() => [...document.querySelectorAll('[data-kind="document"]')].some((r) => r.textContent?.includes('Oldest')))).toBe(false);
    await saveScreenshot(browser, 'large-workspace-listed');

    await click(browser, 'button', 'Search Workspace');
    const search = await browser.$('input[aria-label="Search workspace…"]');
    await search.waitForExist({ timeout: 5_000 });
    await search.setValue('harbour');
    await waitForText(browser, 'Oldest harbour survey', '.mantine-Spotlight-content', 20_000);
    await waitFor('the typed query', async () => (await search.getValue()) === 'harbour');
    await saveScreenshot(browser, 'large-workspace-search');
    await browser.execute(() => {
      const hit = [...document.querySelectorAll<HTMLElement>('.mantine-Spotlight-action')].find((a) => a.textContent?.includes('Oldest harbour survey'));
      setTimeout(() => hit?.click(), 0);
    });
    await waitForText(browser, 'Text of oldest harbour survey.', '[data-testid="document-editor"]', 10_000);
  });

  // The list is read again on every change from outside; the shell hands each batch of texts
  // to the page and must keep nothing of it afterwards.
  it('keeps none of the texts it handed to the page when the list is read again', async () => {
    const { browser, appPid } = session;
    const anonMiB = () => Number(/^Anonymous:\s+(\d+)/m.exec(readFileSync(`/proc/${appPid}/smaps_rollup`, 'utf8'))?.[1] ?? 0) / 1024;
    const firstRow = () => browser.execute(() => document.querySelector('[aria-label="Projects"] [data-kind="document"]')?.textContent?.trim() ?? null);
    const writeOutside = (n: number) => {
      const at = new Date(Date.UTC(2031, 0, 1, 0, n)).toISOString();
      writeFileSync(
        join(root, `documents/Drafts/outside-${n}.md`),
        `---\nid: doc-outside-${n}\ntitle: Outside ${n}\nfolder_id: ${FOLDER_ID}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\n\nFrom elsewhere.\n`,
      );
    };
    // One reading first, so what every reading costs once (code, caches) is in the baseline;
    // the shell gives freed memory back 2 s after large answers stop.
    writeOutside(0);
    await waitFor('the first outside document listed', async () => (await firstRow()) === 'Outside 0', 20_000);
    await new Promise((r) => setTimeout(r, 3_000));
    const before = anonMiB();
    const readings = 12;
    for (let n = 1; n <= readings; n++) {
      writeOutside(n);
      await waitFor(`outside document ${n} listed`, async () => (await firstRow()) === `Outside ${n}`, 20_000);
    }
    await new Promise((r) => setTimeout(r, 3_000));
    // Each reading hands the page about 1 MB of front matter for 3,000 documents.
    expect(anonMiB() - before).toBeLessThan(5);
  });
});
