import { existsSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  type Browser,
  type Session,
  defaultWorkspace,
  firstFolderId,
  listDocumentsAgain,
  makeHome,
  pageText,
  pointerClick,
  savePaintedScreenshot,
  startSession,
  waitFor,
  waitForReady,
  waitForText,
  caretAfter,
  clickRow,
} from './harness';

// Other programs write the open document and its Margin while the writer works: a sync tool or
// a safe-write editor renames a new file over it, a checkout deletes it, a file manager renames
// it away. The writer's unsaved words are never lost, and one document's Margin never shows in
// or lands in another's.

const AT = '2024-01-01T00:00:00.000Z';
const EDITOR = '[data-testid="document-editor"] .ProseMirror';
const MARGIN_PANEL = '[aria-label="Edit Margin notes"]';

const documentFile = (id: string, title: string, folderId: string, body: string) =>
  `---\nid: ${id}\ntitle: ${title}\nfolder_id: ${folderId}\ncreated_at: '${AT}'\nupdated_at: '${AT}'\nlast_opened_at: '${AT}'\n---\n${body}\n`;

async function type(browser: Browser, text: string): Promise<void> {
  for (const ch of text) await browser.keys(ch);
}

const editorText = (browser: Browser) => pageText(browser, EDITOR);

async function closeNotices(browser: Browser): Promise<void> {
  await browser.execute(() => document.querySelectorAll<HTMLElement>('.mantine-Notification-closeButton').forEach((b) => b.click()));
}

describe('outside changes of the open document and its Margin', () => {
  let session: Session;
  let drafts: string;
  let folderId: string;
  const write = (name: string, id: string, body: string) => writeFileSync(join(drafts, `${name}.md`), documentFile(id, name, folderId, body));

  beforeAll(async () => {
    session = await startSession({ home: makeHome() });
    await waitForReady(session.browser);
    const workspace = await defaultWorkspace(session.home);
    folderId = firstFolderId(workspace);
    drafts = join(workspace, 'documents/Drafts');
    write('Renamed over', 'doc_renamed_over', 'Original line.');
    write('Deleted outside', 'doc_deleted_outside', 'Words on disk.');
    write('Moved aside', 'doc_moved_aside', 'First version.');
    write('Margin A', 'doc_margin_a', 'Body of A.');
    write('Margin B', 'doc_margin_b', 'Body of B.');
    write('Zeta notes', 'doc_zeta_notes', 'Last in the alphabet.');
    writeFileSync(join(drafts, 'Margin A.margin.md'), '---\n_2024-01-03 10:15_\n\nNote of A only');
    // One byte that is no UTF-8: the file cannot be read as text.
    writeFileSync(join(drafts, 'Margin B.margin.md'), Buffer.from([0x4e, 0x6f, 0x74, 0x65, 0x20, 0xff, 0x0a]));
    await session.browser.refresh();
    await waitForReady(session.browser);
  });
  afterAll(async () => {
    await session?.end();
  });

  it('a file renamed over the open document reloads it; with unsaved edits the writer chooses, and nothing is written over it', async () => {
    const { browser } = session;
    const file = join(drafts, 'Renamed over.md');
    const renameOver = (body: string) => {
      const temporary = join(drafts, '.Renamed over.md.tmp');
      writeFileSync(temporary, documentFile('doc_renamed_over', 'Renamed over', folderId, body));
      renameSync(temporary, file);
    };
    await clickRow(browser, 'Renamed over');
    await waitFor('the document', async () => (await editorText(browser)).includes('Original line.'), 15_000);

    renameOver('Written by a sync tool.');
    await waitFor('the renamed-over text in the editor', async () => (await editorText(browser)).includes('Written by a sync tool.'), 10_000);
    await caretAfter(browser, 'Written by a sync tool.');
    await type(browser, ' Mine.');
    await waitFor('typing saved on top of the new text', () => readFileSync(file, 'utf8').includes('Written by a sync tool. Mine.'), 5_000);

    // Unsaved words when the next outside save lands: the writer is asked, nothing is saved over it.
    await type(browser, ' Unsaved.');
    renameOver('Second outside save.');
    await waitForText(browser, 'External change detected', 'body', 10_000);
    await new Promise((done) => setTimeout(done, 1_500));
    expect(readFileSync(file, 'utf8')).toContain('Second outside save.');
    expect(await editorText(browser)).toContain('Unsaved.');
    await savePaintedScreenshot(browser, 'outside-renamed-over-conflict');
    await pointerClick(browser, 'button', 'Discard mine (reload)');
    await waitFor('the outside text in the editor', async () => (await editorText(browser)).includes('Second outside save.'), 10_000);
    expect(readFileSync(file, 'utf8')).toContain('Second outside save.');
    await closeNotices(browser);
  });

  it('a deleted open document keeps its unsaved words and saves them again on request', async () => {
    const { browser } = session;
    const file = join(drafts, 'Deleted outside.md');
    await clickRow(browser, 'Deleted outside');
    await waitFor('the document', async () => (await editorText(browser)).includes('Words on disk.'), 15_000);
    await caretAfter(browser, 'Words on disk.');
    await type(browser, ' Kept words.');
    rmSync(file);
    await waitForText(browser, 'Deleted externally with unsaved edits', 'body', 10_000);
    expect(await editorText(browser)).toContain('Words on disk. Kept words.');
    await savePaintedScreenshot(browser, 'outside-deleted-unsaved');
    await pointerClick(browser, 'button', 'Save mine (overwrite)');
    await waitFor('the kept words written again', () => existsSync(file) && readFileSync(file, 'utf8').includes('Words on disk. Kept words.'), 5_000);
    await closeNotices(browser);
  });

  it('an open document renamed to a name that is no document, then written anew, keeps the writer at its path', async () => {
    const { browser } = session;
    const file = join(drafts, 'Moved aside.md');
    await clickRow(browser, 'Moved aside');
    await waitFor('the document', async () => (await editorText(browser)).includes('First version.'), 15_000);
    await caretAfter(browser, 'First version.');
    await type(browser, ' More.');
    // As a safe-write editor keeps its backup: the old file moved aside, a new one written.
    renameSync(file, `${file}~`);
    writeFileSync(file, documentFile('doc_moved_aside', 'Moved aside', folderId, 'Second version.'));
    await waitForText(browser, 'Save mine (overwrite)', 'body', 10_000);
    await pointerClick(browser, 'button', 'Save mine (overwrite)');
    await waitFor('the writer\'s words at the document\'s path', () => readFileSync(file, 'utf8').includes('First version. More.'), 5_000);
    expect(readFileSync(`${file}~`, 'utf8')).toContain('First version.');
    expect(await pageText(browser)).not.toContain('Failed to save');
    await closeNotices(browser);
  });

  it('Recent lists a document the writer just saved first, as updated now', async () => {
    const { browser } = session;
    await clickRow(browser, 'Zeta notes');
    await waitFor('the document', async () => (await editorText(browser)).includes('Last in the alphabet.'), 15_000);
    await caretAfter(browser, 'Last in the alphabet.');
    await type(browser, ' Edited.');
    await waitFor('the edit on disk', () => readFileSync(join(drafts, 'Zeta notes.md'), 'utf8').includes('alphabet. Edited.'), 5_000);
    await pointerClick(browser, 'button', 'Recent');
    const labels = () =>
      browser.execute(() => [...document.querySelectorAll('[aria-label*=", updated "]')].map((el) => el.getAttribute('aria-label') ?? ''));
    const first = await waitFor('the Recent rows', async () => (await labels())[0], 10_000);
    const today = new Date().toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
    expect(first.startsWith(`Zeta notes, updated ${today}`)).toBe(true);
    await savePaintedScreenshot(browser, 'outside-recent-after-save');
    await clickRow(browser, 'Zeta notes').catch(() => undefined);
  });

  // Another program's scratch copy lives a moment; the page's own reading of the folder (as after
  // the writer creates a document) may list it before the watcher reports it, and its removal
  // still takes it off the list.
  it('a document listed by the page and removed at once from outside leaves the list', async () => {
    const { browser } = session;
    const listed = (title = 'Scratch copy') =>
      browser.execute((t: string) => [...document.querySelectorAll('[aria-label="Projects"] [data-kind="document"]')].some((row) => row.textContent?.trim() === t), title);
    await waitFor('the tree', () => listed('Zeta notes'), 15_000);
    write('Scratch copy', 'doc_scratch_copy', 'Soon gone.');
    await listDocumentsAgain(browser);
    rmSync(join(drafts, 'Scratch copy.md'));
    expect(await listed()).toBe(true);
    await waitFor('the removed copy gone from the list', async () => !(await listed()), 10_000);
    await savePaintedScreenshot(browser, 'outside-scratch-copy-gone');
  });

  it("a Margin file that cannot be read shows its error, never the last document's notes, and is not written", async () => {
    const { browser } = session;
    const marginB = join(drafts, 'Margin B.margin.md');
    const before = readFileSync(marginB);
    await clickRow(browser, 'Margin A');
    await waitForText(browser, 'Note of A only', MARGIN_PANEL, 15_000);
    await clickRow(browser, 'Margin B');
    await waitFor('the document', async () => (await editorText(browser)).includes('Body of B.'), 15_000);
    await waitForText(browser, 'Unable to load margin notes', MARGIN_PANEL, 10_000);
    expect(await pageText(browser, MARGIN_PANEL)).not.toContain('Note of A');
    const addDisabled = await browser.execute(() => (document.querySelector('button[aria-label="Add Margin note"]') as HTMLButtonElement | null)?.disabled);
    expect(addDisabled).toBe(true);
    await closeNotices(browser);
    await savePaintedScreenshot(browser, 'outside-margin-unreadable');
    expect(readFileSync(marginB).equals(before)).toBe(true);
  });
});
