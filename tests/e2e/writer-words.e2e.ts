import { createHash } from 'node:crypto';
import { readFileSync, renameSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  type Browser,
  type Session,
  closeNotifications,
  defaultWorkspace,
  firstFolderId,
  makeHome,
  pointerClick,
  savePaintedScreenshot,
  startSession,
  waitFor,
  waitForReady,
  waitForText,
} from './harness';

// What the writer types stays where it was typed, in the real app with real keys and clicks:
// steady typing reaches the file while it goes on, a click in commented text leaves the caret in
// the draft, a table that ends the document has a paragraph after it, an editor's save through a
// backup is a change (of a document and of AGENTS.md), and a document file that cannot be listed
// is named.

const AT = '2024-01-01T00:00:00.000Z';
const OPEN = (id: string) => `<!-- comment-anchor id="${id}" -->`;
const CLOSE = (id: string) => `<!-- /comment-anchor id="${id}" -->`;
const EDITOR = '[data-testid="document-editor"] .ProseMirror';

const readJson = (path: string) => JSON.parse(readFileSync(path, 'utf8'));
const editorText = (browser: Browser) => browser.execute((sel: string) => document.querySelector(sel)?.textContent ?? '', EDITOR);
/** Whether the keyboard is in the draft's text. */
const caretInDraft = (browser: Browser) => browser.execute((sel: string) => Boolean(document.activeElement?.closest(sel)), EDITOR);

async function openDocument(browser: Browser, title: string, shows: string): Promise<void> {
  await pointerClick(browser, '[data-kind="document"]', title);
  await waitFor(`"${title}" in the editor`, async () => (await editorText(browser)).includes(shows), 15_000);
}

/** One key at a time, as a writer types. */
async function type(browser: Browser, text: string): Promise<void> {
  for (const ch of text) await browser.keys(ch);
}

describe('the writer\'s words stay where they were typed', () => {
  let session: Session;
  let workspace: string;
  let drafts: string;
  const file = (name: string) => join(drafts, name);
  const documentFile = (id: string, title: string, body: string) =>
    `---\nid: ${id}\ntitle: ${title}\nfolder_id: ${firstFolderId(workspace)}\ncreated_at: '${AT}'\nupdated_at: '${AT}'\nlast_opened_at: '${AT}'\n---\n${body}`;
  const table = '| Head A | Head B |\n| --- | --- |\n| one | two |\n';

  beforeAll(async () => {
    session = await startSession({ home: makeHome() });
    await waitForReady(session.browser);
    workspace = await defaultWorkspace(session.home);
    drafts = join(workspace, 'documents/Drafts');
    const folderId = firstFolderId(workspace);
    writeFileSync(file('Steady.md'), documentFile('doc_steady', 'Steady', 'Typed without a pause.\n'));
    writeFileSync(file('Commented.md'), documentFile('doc_commented', 'Commented', `The ${OPEN('c1')}quick brown fox${CLOSE('c1')} jumps.\n`));
    writeFileSync(
      join(workspace, '.tavlin/annotations.json'),
      JSON.stringify({
        annotations: [
          {
            id: 'c1',
            target_kind: 'document',
            target: { kind: 'document', document_id: 'doc_commented' },
            anchor: { state: 'attached', text_snapshot: 'quick brown fox', prefix: '', suffix: '' },
            body: 'Check the fox.',
            author: 'writer',
            links: [],
            mentions: [],
            created_at: AT,
            updated_at: AT,
          },
        ],
      }, null, 2),
    );
    writeFileSync(file('Table down.md'), documentFile('doc_table_down', 'Table down', `Rows below.\n\n${table}`));
    writeFileSync(file('Table click.md'), documentFile('doc_table_click', 'Table click', `Click below.\n\n${table}`));
    writeFileSync(file('Table end.md'), documentFile('doc_table_end', 'Table end', `Jump to the end.\n\n${table}`));
    writeFileSync(file('Outside.md'), documentFile('doc_outside', 'Outside', 'Written here first.\n'));
    // A brief for the folder, so the program keeps its AGENTS.md.
    writeFileSync(
      join(workspace, '.tavlin/projects.json'),
      JSON.stringify({ projects: [{ folder_id: folderId, schema_version: 1, description: 'Field notes.', agent_notes: 'First note.', updated_at: AT }] }, null, 2),
    );
    await session.browser.refresh();
    await waitForReady(session.browser);
    await waitFor('AGENTS.md written from the brief', () => {
      try {
        return readFileSync(file('AGENTS.md'), 'utf8').includes('First note.');
      } catch {
        return false;
      }
    }, 15_000);
  });
  afterAll(async () => {
    await session?.end();
  });

  it('steady typing reaches the file while it goes on, never waiting for a pause', async () => {
    const { browser } = session;
    await openDocument(browser, 'Steady', 'Typed without a pause.');
    await pointerClick(browser, '[data-testid="document-editor"] .bn-inline-content', 'Typed without a pause.');
    await browser.keys(Key.End);
    const words = Array.from({ length: 300 }, (_, i) => `w${i} `).join('');
    const sentAt: number[] = [];
    const started = Date.now();
    let found = false;
    // Keys keep coming (the pause the save waited for never comes); within a bounded time, what
    // was typed 2.5 s ago must be on disk.
    for (let i = 0; i < words.length && !found; i += 1) {
      await browser.keys(words[i]);
      sentAt.push(Date.now());
      const elapsed = Date.now() - started;
      if (elapsed < 3_000) continue;
      const due = words.slice(0, sentAt.filter((t) => t < Date.now() - 2_500).length).trimEnd();
      found = readFileSync(file('Steady.md'), 'utf8').includes(`Typed without a pause.${due}`);
      if (elapsed > 15_000) break;
    }
    expect(found).toBe(true);
  });

  it('a click in commented text opens its popover and leaves the caret in the draft', async () => {
    const { browser } = session;
    await openDocument(browser, 'Commented', 'quick brown fox');
    await pointerClick(browser, '[data-testid="document-editor"] [data-comment-id="c1"]');
    await waitForText(browser, 'Check the fox.', '[data-comment-popover="c1"]');
    // The popover's note has shown and settled (a note that took the focus would have it now).
    await waitFor('the note drawn', () => browser.execute(() => Boolean(document.querySelector('[data-comment-popover="c1"] [role="textbox"], [data-comment-popover="c1"] textarea'))));
    expect(await caretInDraft(browser)).toBe(true);
    await savePaintedScreenshot(browser, 'comment-popover-caret-in-draft');
    await type(browser, 'XYZ');
    await waitFor('the typed letters in the draft', async () => (await editorText(browser)).includes('XYZ'));
    await waitFor('the typed letters in the file', () => readFileSync(file('Commented.md'), 'utf8').includes('XYZ'), 5_000);
    const comment = readJson(join(workspace, '.tavlin/annotations.json')).annotations.find((a: { id: string }) => a.id === 'c1');
    expect(comment.body).toBe('Check the fox.');
    await browser.keys(Key.Escape);
  });

  it('Tab in a table\'s last cell adds a row, and Down from the last row reaches a paragraph below', async () => {
    const { browser } = session;
    await openDocument(browser, 'Table down', 'Rows below.');
    await pointerClick(browser, '[data-testid="document-editor"] td', 'two');
    await browser.keys(Key.End);
    await browser.keys(Key.Tab);
    await waitFor('a third row', () => browser.execute(() => document.querySelectorAll('[data-testid="document-editor"] tr').length === 3));
    await type(browser, 'three');
    await browser.keys(Key.ArrowDown);
    await type(browser, 'After the table.');
    const text = await waitFor('the row and the paragraph in the file', () => {
      const saved = readFileSync(file('Table down.md'), 'utf8');
      return saved.includes('After the table.') && saved.includes('three') ? saved : null;
    }, 5_000);
    expect(text).toMatch(/\| three[^\n]*\n\nAfter the table\.\n?$/u);
    expect(await browser.execute(() => document.querySelector('[data-testid="document-editor"] tr:last-child td')?.textContent)).toBe('three');
    await savePaintedScreenshot(browser, 'paragraph-after-table');
  });

  it('a click below a table that ends the document, and Ctrl+End, put the caret in a paragraph after it', async () => {
    const { browser } = session;
    await openDocument(browser, 'Table click', 'Click below.');
    const below = await browser.execute(() => {
      const tables = document.querySelectorAll('[data-testid="document-editor"] table');
      const box = tables[tables.length - 1].getBoundingClientRect();
      return { x: Math.round(box.left + 20), y: Math.round(box.bottom + 40) };
    });
    await browser.action('pointer', { parameters: { pointerType: 'mouse' } }).move({ x: below.x, y: below.y, origin: 'viewport' }).down().pause(60).up().perform();
    await type(browser, 'Clicked below.');
    await waitFor('the clicked paragraph in the file', () => /\n\nClicked below\.\n?$/u.test(readFileSync(file('Table click.md'), 'utf8')), 5_000);

    await openDocument(browser, 'Table end', 'Jump to the end.');
    await pointerClick(browser, '[data-testid="document-editor"] .bn-inline-content', 'Jump to the end.');
    await browser.keys([Key.Ctrl, Key.End]);
    await browser.keys(Key.Ctrl);
    await type(browser, 'At the end.');
    await waitFor('the last paragraph in the file', () => /\n\nAt the end\.\n?$/u.test(readFileSync(file('Table end.md'), 'utf8')), 5_000);
  });

  it('a save through a backup file (as vim makes) reloads the open document instead of closing it', async () => {
    const { browser } = session;
    await openDocument(browser, 'Outside', 'Written here first.');
    const path = file('Outside.md');
    const text = readFileSync(path, 'utf8');
    renameSync(path, `${path}~`);
    writeFileSync(path, text.replace('Written here first.', 'Changed by another editor.'));
    unlinkSync(`${path}~`);
    await waitFor('the new text in the editor', async () => (await editorText(browser)).includes('Changed by another editor.'), 10_000);
    // Still open, and still listed.
    expect(await browser.execute(() => document.querySelector('[data-testid="editor-pane"]')?.textContent?.includes('Select a document from the sidebar'))).toBe(false);
    await waitFor('the document still listed', () =>
      browser.execute(() => [...document.querySelectorAll('[data-kind="document"]')].some((row) => row.textContent?.trim() === 'Outside')),
    );

    // AGENTS.md the same way, and through a temporary file renamed over it: the notes reach the brief.
    const agents = file('AGENTS.md');
    const notes = (note: string) => readFileSync(agents, 'utf8').replace(/## Agent notes\n[\s\S]*$/u, `## Agent notes\n${note}\n`);
    const viaBackup = notes('Note saved through a backup.');
    renameSync(agents, `${agents}~`);
    writeFileSync(agents, viaBackup);
    unlinkSync(`${agents}~`);
    const briefNotes = () => readJson(join(workspace, '.tavlin/projects.json')).projects[0].agent_notes as string;
    await waitFor('the backup-saved note in the brief', () => briefNotes() === 'Note saved through a backup.', 10_000);
    // The program has written AGENTS.md from the brief again, as an agent would find it next.
    await waitFor('AGENTS.md written again from the brief', () => {
      const brief = readJson(join(workspace, '.tavlin/projects.json')).projects[0];
      return createHash('sha256').update(readFileSync(agents, 'utf8')).digest('hex') === brief.last_generated_sha256;
    }, 10_000);
    const viaTemp = notes('Note from a temporary file.');
    writeFileSync(file('.AGENTS.md.tmp'), viaTemp);
    renameSync(file('.AGENTS.md.tmp'), agents);
    await waitFor('the temporary file\'s note in the brief', () => briefNotes() === 'Note from a temporary file.', 10_000);
    expect(readFileSync(agents, 'utf8')).toContain('Note from a temporary file.');
    await closeNotifications(browser);
  });

  it('a document whose front matter has no last-opened time is listed; a file that cannot be listed is named', async () => {
    const { browser } = session;
    const handWritten = file('Hand written.md');
    writeFileSync(handWritten, `---\nid: doc_hand\ntitle: Hand written\nfolder_id: ${firstFolderId(workspace)}\ncreated_at: '${AT}'\nupdated_at: '${AT}'\n---\nWritten by hand.\n`);
    writeFileSync(file('Broken.md'), '---\nid: [unclosed\n---\nNot readable front matter.\n');
    const notice = await waitForText(browser, 'documents/Drafts/Broken.md', '[data-testid="unlisted-documents"]', 10_000);
    expect(notice).not.toContain('Hand written');
    await savePaintedScreenshot(browser, 'unlisted-document-notice');
    await closeNotifications(browser);
    await openDocument(browser, 'Hand written', 'Written by hand.');
    expect(readFileSync(handWritten, 'utf8')).not.toContain('last_opened_at');
    await pointerClick(browser, '[data-testid="document-editor"] .bn-inline-content', 'Written by hand.');
    await browser.keys(Key.End);
    await type(browser, ' More.');
    const saved = await waitFor('the save with the time', () => {
      const text = readFileSync(handWritten, 'utf8');
      return text.includes('Written by hand. More.') ? text : null;
    }, 5_000);
    expect(saved).toMatch(/\nlast_opened_at: /u);
  });
});
