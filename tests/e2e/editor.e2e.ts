import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type Browser, type Session, makeHome, saveScreenshot, startSession, waitFor, waitForReady } from './harness';

// The block editor in the real app: a document opens, typing reaches the file with its comment
// markers about a second later, the editor state is kept beside it, outside edits reload it and
// find highlights and counts matches.

const OPEN = (id: string) => `<!-- comment-anchor id="${id}" -->`;
const CLOSE = (id: string) => `<!-- /comment-anchor id="${id}" -->`;
const DOC_ID = 'doc_editor_e2e';

function documentFile(folderId: string, body: string): string {
  const at = '2024-01-01T00:00:00.000Z';
  return `---\nid: ${DOC_ID}\ntitle: Editor notes\nfolder_id: ${folderId}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\n${body}`;
}

async function clickRow(browser: Browser, title: string): Promise<void> {
  await waitFor(`the document row "${title}"`, () =>
    browser.execute((label: string) => {
      const row = [...document.querySelectorAll<HTMLElement>('[data-kind="document"]')].find((el) => el.textContent?.trim() === label);
      if (!row) return false;
      setTimeout(() => row.click(), 0);
      return true;
    }, title),
  );
}

const editorText = (browser: Browser) =>
  browser.execute(() => document.querySelector('[data-testid="document-editor"] .ProseMirror')?.textContent ?? '');
const commentText = (browser: Browser, id: string) =>
  browser.execute(
    (commentId: string) => [...document.querySelectorAll(`span.comment-mark[data-comment-id="${commentId}"]`)].map((el) => el.textContent).join(''),
    id,
  );

/** Puts the text cursor at the end of the paragraph holding the text, through a real click. */
async function caretAfter(browser: Browser, text: string): Promise<void> {
  const point = await waitFor(`the paragraph holding "${text}"`, () =>
    browser.execute((needle: string) => {
      const paragraphs = [...document.querySelectorAll<HTMLElement>('[data-testid="document-editor"] .bn-inline-content')];
      const hit = paragraphs.find((p) => p.textContent?.includes(needle));
      if (!hit) return null;
      const box = hit.getBoundingClientRect();
      return { x: Math.round(box.left + 4), y: Math.round(box.top + box.height / 2) };
    }, text),
  );
  await browser.action('pointer').move({ x: point.x, y: point.y, origin: 'viewport' }).down().up().perform();
  await browser.keys(Key.End);
}

describe('the block editor in the real app', () => {
  let session: Session;
  let workspace: string;
  let file: string;
  let folderId: string;

  beforeAll(async () => {
    session = await startSession({ home: makeHome() });
    await waitForReady(session.browser);
    workspace = join(session.home.env.HOME!, 'Documents/Morva');
    await waitFor('the default workspace', () => existsSync(join(workspace, '.tavlin/settings.json')), 15_000);
    const folders = JSON.parse(readFileSync(join(workspace, '.tavlin/folders.json'), 'utf8'));
    folderId = (folders.folders ?? folders)[0].id;
    file = join(workspace, 'documents/Drafts/Editor notes.md');
    writeFileSync(file, documentFile(folderId, `Alpha paragraph.\n\nThe ${OPEN('c1')}quick brown fox${CLOSE('c1')} jumps.\n\nBravo closing line.\n`));
    await session.browser.refresh();
    await waitForReady(session.browser);
  });
  afterAll(async () => {
    await session?.end();
  });

  it('opens a document with its comment marked', async () => {
    const { browser } = session;
    await waitFor('the empty editor', () =>
      browser.execute(() => document.querySelector('[data-testid="editor-pane"]')?.textContent?.includes('Select a document from the sidebar')),
    );
    await saveScreenshot(browser, 'editor-empty');
    await clickRow(browser, 'Editor notes');
    await waitFor('the editor text', async () => (await editorText(browser)).includes('Bravo closing line.'), 15_000);
    expect(await commentText(browser, 'c1')).toBe('quick brown fox');
    await saveScreenshot(browser, 'editor-open');
  });

  it('saves typing to the file with its markers about a second later, and the editor state beside it', async () => {
    const { browser } = session;
    await caretAfter(browser, 'Bravo closing line.');
    // One key at a time, as a writer types (a whole chain of keys at once can drop spaces).
    for (const ch of ' Typed words.') await browser.keys(ch);
    const written = await waitFor('the typed text on disk', () => {
      const text = readFileSync(file, 'utf8');
      return text.includes('Bravo closing line. Typed words.') ? text : undefined;
    }, 5_000);
    expect(written).toContain(`The ${OPEN('c1')}quick brown fox${CLOSE('c1')} jumps.`);
    expect(written).toMatch(/^---\nid: doc_editor_e2e\n/u);
    const statePath = join(workspace, '.tavlin/states', `${DOC_ID}.yjs`);
    await waitFor('the editor state file', () => existsSync(statePath) && readFileSync(statePath).length > 0, 5_000);
    await saveScreenshot(browser, 'editor-typed');
  });

  it('reopening restores the editor state', async () => {
    const { browser } = session;
    await browser.refresh();
    await waitForReady(browser);
    await clickRow(browser, 'Editor notes');
    await waitFor('the typed text after reopening', async () => (await editorText(browser)).includes('Typed words.'), 15_000);
    expect(await commentText(browser, 'c1')).toBe('quick brown fox');
  });

  it('an outside edit before the comment reloads the document and the comment follows its text', async () => {
    const { browser } = session;
    const text = readFileSync(file, 'utf8');
    writeFileSync(file, text.replace('Alpha paragraph.', 'Alpha paragraph.\n\nA new paragraph written by another program, before the comment.'));
    await waitFor('the outside edit in the editor', async () => (await editorText(browser)).includes('written by another program'), 10_000);
    expect(await commentText(browser, 'c1')).toBe('quick brown fox');
    await browser.refresh();
    await waitForReady(browser);
    await clickRow(browser, 'Editor notes');
    await waitFor('the document after a reload', async () => (await editorText(browser)).includes('written by another program'), 15_000);
    expect(await commentText(browser, 'c1')).toBe('quick brown fox');
    // A stale editor state never hides the outside edit, and saving keeps the comment in place.
    await caretAfter(browser, 'Bravo closing line.');
    for (const ch of ' Again.') await browser.keys(ch);
    const written = await waitFor('the second edit on disk', () => {
      const t = readFileSync(file, 'utf8');
      return t.includes('Again.') ? t : undefined;
    }, 5_000);
    expect(written).toContain('written by another program');
    expect(written).toContain(`The ${OPEN('c1')}quick brown fox${CLOSE('c1')} jumps.`);
  });

  it('find highlights and counts the matches', async () => {
    const { browser } = session;
    await caretAfter(browser, 'Bravo');
    await browser.keys([Key.Ctrl, 'f']);
    await browser.keys(Key.Ctrl);
    const input = await browser.$('input[aria-label="Find query"]');
    await input.waitForExist({ timeout: 5_000 });
    await input.setValue('o');
    const counter = await waitFor('the find counter', async () => {
      const text = await browser.execute(() => document.querySelector('[data-testid="find-counter"]')?.textContent ?? '');
      return /^1 of \d+$/u.test(text) ? text : undefined;
    }, 5_000);
    const painted = await browser.execute(() => ({
      current: document.querySelectorAll('.find-match-current').length,
      others: document.querySelectorAll('.find-match').length,
    }));
    expect(painted.current).toBe(1);
    expect(painted.others + painted.current).toBe(Number(counter.split(' of ')[1]));
    await saveScreenshot(browser, 'editor-find');
    await input.setValue('no such words');
    await waitFor('"No results"', async () =>
      (await browser.execute(() => document.querySelector('[data-testid="find-counter"]')?.textContent)) === 'No results',
    );
    await saveScreenshot(browser, 'editor-find-none');
    expect(readdirSync(join(workspace, 'documents/Drafts')).filter((n) => n.endsWith('.md'))).toEqual(['Editor notes.md']);
  });
});
