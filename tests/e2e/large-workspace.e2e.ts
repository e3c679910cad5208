import { mkdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type Session, click, descendantPids, expectDrawn, listDocumentsAgain, logLineCount, makeHome, pointerClick, savePaintedScreenshot as saveScreenshot, startSession, waitFor, waitForReady, waitForText } from './harness';

// A workspace that has grown for years: a few thousand documents in one folder, opened at
// start. The newest shows at the top of the tree; the oldest, far below the rows drawn, is
// found by the palette's workspace search.
const COUNT = 3000;
const FOLDER_ID = 'f-00000000-0000-4000-8000-000000000001';
// The shell's line once large answers have stopped and it has given back what they left.
const MEMORY_GIVEN_BACK = 'shell: large answers stopped after';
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

// The generated workspace in a home of its own, opened for the tests of one block.
function openedWorkspace(): { session: Session; root: string } {
  const opened = {} as { session: Session; root: string };
  beforeAll(async () => {
    const home = makeHome();
    writeWorkspace(home.env.HOME!);
    opened.root = join(home.env.HOME!, 'Documents/Morva');
    opened.session = await startSession({ home });
    await waitForReady(opened.session.browser);
  });
  afterAll(async () => {
    await opened.session?.end();
  });
  return opened;
}

describe('a workspace of a few thousand documents', () => {
  const opened = openedWorkspace();

  // The palette's workspace search opened and a query typed into it.
  async function searchWorkspace(query: string) {
    const { browser } = opened.session;
    await click(browser, 'button', 'Search Workspace');
    const search = await browser.$('input[aria-label="Search workspace…"]');
    await search.waitForExist({ timeout: 15_000 });
    await search.setValue(query);
    return search;
  }

  it('lists the newest document first and finds the oldest by the workspace search', async () => {
    const { browser } = opened.session;
    const firstRow = () => browser.execute(() => document.querySelector('[aria-label="Projects"] [data-kind="document"]')?.textContent?.trim() ?? null);
    await waitFor('the newest document at the top of the tree', async () => (await firstRow()) === 'Newest field notes', 20_000);
    // Only the rows in view are drawn; the oldest is not among them.
    expect(await browser.execute(() => [...document.querySelectorAll('[data-kind="document"]')].length)).toBeLessThan(200);
    expect(await browser.execute(() => [...document.querySelectorAll('[data-kind="document"]')].some((r) => r.textContent?.includes('Oldest')))).toBe(false);
    await saveScreenshot(browser, 'large-workspace-listed');

    const search = await searchWorkspace('harbour');
    await waitForText(browser, 'Oldest harbour survey', '.mantine-Spotlight-content', 20_000);
    await waitFor('the typed query', async () => (await search.getValue()) === 'harbour');
    await saveScreenshot(browser, 'large-workspace-search');
    await browser.execute(() => {
      const hit = [...document.querySelectorAll<HTMLElement>('.mantine-Spotlight-action')].find((a) => a.textContent?.includes('Oldest harbour survey'));
      setTimeout(() => hit?.click(), 0);
    });
    await waitForText(browser, 'Text of oldest harbour survey.', '[data-testid="document-editor"]', 10_000);
  });

  const writeOutside = (n: number) => {
    const at = new Date(Date.UTC(2031, 0, 1, 0, n)).toISOString();
    writeFileSync(
      join(opened.root, `documents/Drafts/outside-${n}.md`),
      `---\nid: doc-outside-${n}\ntitle: Outside ${n}\nfolder_id: ${FOLDER_ID}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\n\nFrom elsewhere.\n`,
    );
  };
  const firstRow = () => opened.session.browser.execute(() => document.querySelector('[aria-label="Projects"] [data-kind="document"]')?.textContent?.trim() ?? null);

  // The documents' folders listed and files read through the page's file adapter while `run` goes on.
  // The documents folder's listings and the documents read (`alone`: those read one file at a time).
  async function documentReadsDuring(run: () => Promise<unknown>): Promise<{ listed: string[]; read: string[]; alone: string[] }> {
    const { browser } = opened.session;
    await browser.execute(() => {
      type Call = (path: never, ...rest: unknown[]) => Promise<unknown>;
      type Fs = { listDir: Call; readText: Call; readTexts?: Call };
      const w = window as unknown as { __morvaWorkspaceFs: Fs; __morvaReads: { listed: string[]; read: string[]; alone: string[]; undo(): void } };
      const fs = w.__morvaWorkspaceFs;
      const { listDir, readText, readTexts } = fs;
      const reads = (w.__morvaReads = { listed: [] as string[], read: [] as string[], alone: [] as string[], undo: () => void Object.assign(fs, { listDir, readText, readTexts }) });
      fs.listDir = ((path: string, ...rest: unknown[]) => (reads.listed.push(path), listDir.call(fs, path as never, ...rest))) as Call;
      fs.readText = ((path: string, ...rest: unknown[]) => (reads.read.push(path), reads.alone.push(path), readText.call(fs, path as never, ...rest))) as Call;
      if (readTexts) fs.readTexts = ((paths: string[], ...rest: unknown[]) => (reads.read.push(...paths), readTexts.call(fs, paths as never, ...rest))) as Call;
    });
    try {
      await run();
    } finally {
      await browser.execute(() => (window as unknown as { __morvaReads: { undo(): void } }).__morvaReads.undo());
    }
    const seen = await browser.execute(() => (window as unknown as { __morvaReads: { listed: string[]; read: string[]; alone: string[] } }).__morvaReads);
    const documents = (paths: string[]) => paths.filter((p) => p.includes('/documents/'));
    return { listed: seen.listed.filter((p) => p.includes('/documents')), read: documents(seen.read), alone: documents(seen.alone) };
  }

  // Another program writing into the folder costs the page the files it wrote, not a reading of
  // every document again: the list reads the new file, and so does the workspace search's index
  // (once the list holds it, after the index's own short wait), each that file alone. The reads are
  // counted once both have it, however slow the machine: the index's read may come before or after
  // the row is drawn.
  it('lists a document written from outside by reading that file alone', async () => {
    const { browser } = opened.session;
    const outside = join(opened.root, 'documents/Drafts/outside-100.md');
    // The index built, so that the case reads what it reads whatever ran before it.
    await searchWorkspace('harbour');
    await waitForText(browser, 'Oldest harbour survey', '.mantine-Spotlight-content', 20_000);
    await browser.keys('Escape');
    try {
      const seen = await documentReadsDuring(async () => {
        writeOutside(100);
        await waitFor('the outside document listed', async () => (await firstRow()) === 'Outside 100', 20_000);
        await searchWorkspace('Outside 100');
        await waitForText(browser, 'Outside 100', '.mantine-Spotlight-content', 20_000);
        await browser.keys('Escape');
      });
      expect(seen.listed).toEqual([]);
      // One bulk read of that file for the list, one read of it alone for the index.
      expect(seen.read).toEqual([outside, outside]);
      expect(seen.alone).toEqual([outside]);
      await expectDrawn(browser, '[aria-label="Projects"] [data-kind="document"]', { text: 'Outside 100' });
      await saveScreenshot(browser, 'large-workspace-outside-document');
    } finally {
      // Gone whatever happened above: the cases after this one read the generated documents, the
      // newest of them at the top.
      rmSync(outside, { force: true });
    }
    await waitFor('the removed document gone from the list', async () => (await firstRow()) === 'Newest field notes', 20_000);
  });

  // The folder's height animates while it closes and opens, and only then.
  it('a folder of thousands closes and opens again under the pointer, its rows drawn after each', async () => {
    const { browser } = opened.session;
    const folderRow = '[aria-label="Projects"] [data-kind="folder"]';
    const folderState = () =>
      browser.execute(() => {
        const item = [...document.querySelectorAll('[aria-label="Projects"] [role="treeitem"]')].find((i) => i.querySelector('[data-kind="folder"]')?.textContent?.trim() === 'Drafts');
        const group = item?.querySelector(':scope > [role="group"]') as HTMLElement | null;
        return { expanded: item?.getAttribute('aria-expanded') ?? null, group: group ? { expanded: group.dataset.expanded, moving: group.dataset.moving ?? null } : null };
      });
    await pointerClick(browser, folderRow, 'Drafts');
    await waitFor('the folder closed and its rows gone', async () => {
      const state = await folderState();
      return state.expanded === 'false' && state.group === null;
    }, 5_000);
    expect(await firstRow()).toBeNull();
    await expectDrawn(browser, folderRow, { text: 'Drafts' });
    await saveScreenshot(browser, 'large-workspace-folder-closed');

    await pointerClick(browser, folderRow, 'Drafts');
    await waitFor('the folder open and settled', async () => {
      const state = await folderState();
      return state.expanded === 'true' && state.group?.expanded === 'true' && state.group.moving === null;
    }, 5_000);
    await expectDrawn(browser, '[aria-label="Projects"] [data-kind="document"]', { text: 'Newest field notes' });
    await expectDrawn(browser, '[aria-label="Projects"] [data-kind="document"]', { text: 'Note 2990' });
    await saveScreenshot(browser, 'large-workspace-folder-opened');
  });

  // Reading the whole list again (after the writer's own changes, a large pull) reads only the
  // files changed since they were last read: the shell's folder listing stamps each file.
  it('reads again, when the whole list is read, only the documents changed since', async () => {
    const { browser } = opened.session;
    const listAgain = () => listDocumentsAgain(browser);
    // The shell stamps a file only once it has gone unchanged for a moment: once it stamps every
    // document, a listing reads each with its stamp, and the next one reads none of them again.
    const folder = join(opened.root, 'documents/Drafts');
    await waitFor('every document stamped by the shell', () =>
      browser.executeAsync((path: string, done: (all: boolean) => void) => {
        type Fs = { listDir(p: string, o: { stamps: boolean }): Promise<Array<{ stamp?: number | null }>> };
        void (window as unknown as { __morvaWorkspaceFs: Fs }).__morvaWorkspaceFs.listDir(path, { stamps: true }).then((entries) => done(entries.every((e) => typeof e.stamp === 'number')));
      }, folder),
    20_000);
    await listAgain();
    expect((await documentReadsDuring(listAgain)).read).toEqual([]);
    // The workspace search's index built, so that its reading of the change below is the same
    // whatever ran before.
    await searchWorkspace('harbour');
    await waitForText(browser, 'Oldest harbour survey', '.mantine-Spotlight-content', 20_000);
    await browser.keys('Escape');
    const changed = join(opened.root, 'documents/Drafts/note-5.md');
    // The watcher's report of it is read first: by the list, and alone by the index once the
    // list has the new title.
    await documentReadsDuring(async () => {
      writeFileSync(changed, readFileSync(changed, 'utf8').replace('title: Note 5', 'title: Note five'));
      await waitFor('the change read by the list and by the search index', () =>
        browser.execute((path: string) => {
          const reads = (window as unknown as { __morvaReads: { read: string[]; alone: string[] } }).__morvaReads;
          return reads.read.filter((p) => p === path).length >= 2 && reads.alone.includes(path);
        }, changed),
      20_000);
    });
    expect((await documentReadsDuring(listAgain)).read).toEqual([changed]);
  });

  // Another program rewriting hundreds of documents at once (a large pull, a search and
  // replace): the list and the search index built by the search above read them in bulk, not
  // each document alone.
  it('reads hundreds of documents changed from outside at once in bulk, for the list and the search index', async () => {
    const { browser } = opened.session;
    const changed = [...Array.from({ length: 600 }, (_, k) => `note-${k + 1}.md`), `note-${COUNT - 1}.md`].map((name) => join(opened.root, 'documents/Drafts', name));
    const seen = await documentReadsDuring(async () => {
      for (const path of changed) {
        const text = readFileSync(path, 'utf8');
        const title = /^title: (.*)$/m.exec(text)![1];
        writeFileSync(path, text.replace(`title: ${title}`, title === 'Note 7' ? 'title: Renamed lighthouse log' : `title: ${title}, revised`));
      }
      await searchWorkspace('lighthouse');
      await waitForText(browser, 'Renamed lighthouse log', '.mantine-Spotlight-content', 60_000);
      await saveScreenshot(browser, 'large-workspace-search-after-outside-changes');
      await browser.keys('Escape');
    });
    // The watcher reports each file once it has been quiet for a moment, so the first few written
    // can reach the page on their own while the rest are still being written, and a change
    // reported alone is read alone; the hundreds after them are read in bulk.
    expect(seen.alone.length).toBeLessThanOrEqual(5);
    expect(seen.read).toEqual(expect.arrayContaining(changed));
    await waitFor('the newest document retitled', async () => (await firstRow()) === 'Newest field notes, revised', 10_000);
    await expectDrawn(browser, '[aria-label="Projects"] [data-kind="document"]', { text: 'Newest field notes, revised' });
  });

  // The shell hands each batch of texts of a listing to the page and must keep nothing of it
  // afterwards. Each reading here reads what a listing with nothing known reads: the folder and
  // the front matter of every document, in the listing's batches, through the page's adapter.
  it('keeps none of the texts it handed to the page when the documents are read again', async () => {
    const { browser, appPid, home } = opened.session;
    const anonMiB = () => Number(/^Anonymous:\s+(\d+)/m.exec(readFileSync(`/proc/${appPid}/smaps_rollup`, 'utf8'))?.[1] ?? 0) / 1024;
    const givenBack = () => logLineCount(home, MEMORY_GIVEN_BACK);
    const readAll = () =>
      browser.executeAsync((folder: string, done: (bytes: number) => void) => {
        type Fs = { listDir(p: string): Promise<Array<{ name: string }>>; readTexts(p: string[], o?: unknown): Promise<Array<{ text?: string }>> };
        const fs = (window as unknown as { __morvaWorkspaceFs: Fs }).__morvaWorkspaceFs;
        void (async () => {
          const paths = (await fs.listDir(folder)).map((e) => `${folder}/${e.name}`);
          let bytes = 0;
          for (let i = 0; i < paths.length; i += 128)
            for (const read of await fs.readTexts(paths.slice(i, i + 128), { frontMatter: true })) bytes += read.text?.length ?? 0;
          done(bytes);
        })();
      }, join(opened.root, 'documents/Drafts'));
    // One reading first, so what every reading costs once (code, caches) is in the baseline;
    // the shell gives freed memory back once large answers have stopped for a moment.
    let given = givenBack();
    expect(await readAll()).toBeGreaterThan(600_000);
    await waitFor('the memory of the first reading given back', () => givenBack() > given, 15_000);
    const before = anonMiB();
    for (let n = 1; n <= 11; n++) await readAll();
    given = givenBack();
    await readAll();
    await waitFor('the memory of the last reading given back', () => givenBack() > given, 15_000);
    // Each reading hands the page about 1 MB of front matter for 3,000 documents.
    expect(anonMiB() - before).toBeLessThan(5);
  });
});

// What the list keeps of a document is its few fields, not the text they were read from: a
// field cut out of a file's text keeps that whole text alive unless it is copied out.
describe('a workspace of a few thousand documents with long front matter', () => {
  const opened = openedWorkspace();

  const firstRow = () => opened.session.browser.execute(() => document.querySelector('[aria-label="Projects"] [data-kind="document"]')?.textContent?.trim() ?? null);

  it('keeps of each document its listed fields only, however long its front matter', async () => {
    const { browser, appPid, home } = opened.session;
    await waitFor('the newest document at the top of the tree', async () => (await firstRow()) === 'Newest field notes', 20_000);
    const webProcess = descendantPids(appPid).find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('WebKitWebProces'))!;
    const anonMiB = () => Number(/^Anonymous:\s+(\d+)/m.exec(readFileSync(`/proc/${webProcess}/smaps_rollup`, 'utf8'))?.[1] ?? 0) / 1024;
    const givenBack = () => logLineCount(home, MEMORY_GIVEN_BACK);
    // The listing at start has been collected: the shell has the page collect its garbage once
    // large answers have stopped for a moment.
    await waitFor('the memory of the listing at start given back', () => givenBack() > 0, 15_000);
    const before = anonMiB();
    // Every document written again from outside with 12 KB more of front matter, in a field of
    // another program's that neither the list nor the search index shows: 36 MB of texts the page
    // reads and must let go of.
    const long = 'A note another program keeps with the document. '.repeat(256);
    const given = givenBack();
    for (let i = 0; i < COUNT; i++) {
      const path = join(opened.root, `documents/Drafts/note-${i}.md`);
      const text = readFileSync(path, 'utf8').replace('\n---\n', `\nreading_notes: '${long}${i}'\n---\n`);
      writeFileSync(path, i === COUNT - 1 ? text.replace('title: Newest field notes', 'title: Newest field notes, revised') : text);
    }
    await waitFor('the documents read again', async () => (await firstRow()) === 'Newest field notes, revised', 60_000);
    // The page collects its garbage once the shell has seen large answers stop; the collection
    // itself runs in the page's process a moment after the shell asks for it.
    await waitFor('the memory of the readings given back', () => givenBack() > given, 15_000);
    await waitFor('the page to let go of the texts it read', () => anonMiB() - before < 12, 5_000).catch(() => undefined);
    expect(anonMiB() - before).toBeLessThan(12);
  });
});
