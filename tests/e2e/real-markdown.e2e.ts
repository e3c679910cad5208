import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type Browser, type Session, defaultWorkspace, expectDrawn, firstFolderId, makeHome, pointerClick, savePaintedScreenshot, startSession, waitFor, waitForReady } from './harness';

// Markdown as READMEs are written, typed into in the real app one key at a time: a header block
// of HTML, a paragraph of badges (reference-style links around images, defined at the end of the
// file, and an inline linked image) and a file with CRLF line ends. A save changes only what
// was typed. A paragraph nested with Tab is written nested and read back nested from the file.

const AT = '2024-01-01T00:00:00.000Z';
const front = (id: string, title: string, folderId: string) => `---\nid: ${id}\ntitle: ${title}\nfolder_id: ${folderId}\ncreated_at: '${AT}'\nupdated_at: '${AT}'\nlast_opened_at: '${AT}'\n---\n`;

const README_BODY = [
  '<div align="center">\n  <img src="logo.svg" width="120" alt="Widget logo">\n  <h1>Widget Kit <sup>beta</sup></h1>\n  <p>A header paragraph with a <a href="https://example.org/docs" target="_blank">documentation link</a> in it.</p>\n  <hr>\n</div>',
  '[![NPM version][npm-image]][npm-url]\n[![style][standard-image]][standard-url]\n[![Commits](badges/commits.svg)](https://example.org/commits)',
  'Plain words after the badges.',
  '[npm-image]: badges/npm.svg\n[npm-url]: https://example.org/npm\n[standard-image]: badges/standard.svg\n[standard-url]: https://example.org/standard',
].join('\n\n');

const sameDate = (text: string) => text.replace(/^updated_at: .*$/mu, 'updated_at: <saved>');
const editorText = (browser: Browser) => browser.execute(() => document.querySelector('[data-testid="document-editor"] .ProseMirror')?.textContent ?? '');

async function openRow(browser: Browser, title: string, shows: string): Promise<void> {
  await pointerClick(browser, '[data-kind="document"]', title);
  await waitFor(`the document "${title}"`, async () => (await editorText(browser)).includes(shows), 15_000);
}

/** The caret at the end of the editor block holding the text, or of the first empty line after an image. */
async function caretAtEnd(browser: Browser, which: { text?: string; emptyAfterImage?: boolean }): Promise<void> {
  const point = await waitFor('the text to type into', () =>
    browser.execute((wanted: { text?: string; emptyAfterImage?: boolean }) => {
      const lines = [...document.querySelectorAll<HTMLElement>('[data-testid="document-editor"] .bn-block-content')];
      const hit = wanted.emptyAfterImage
        ? lines.find((el, i) => i > 0 && lines[i - 1].getAttribute('data-content-type') === 'image' && el.getAttribute('data-content-type') === 'paragraph')
        : lines.find((el) => el.getAttribute('data-content-type') !== 'image' && el.textContent?.includes(wanted.text ?? ''));
      if (!hit) return null;
      const box = hit.getBoundingClientRect();
      return { x: Math.round(box.left + 4), y: Math.round(box.top + box.height / 2) };
    }, which),
  );
  await browser.action('pointer', { parameters: { pointerType: 'mouse' } }).move({ x: point.x, y: point.y, origin: 'viewport' }).down().pause(60).up().perform();
  await browser.keys(Key.End);
}

/** The text of the block the block holding the text is nested under, or null at the top level. */
const parentBlockText = (browser: Browser, text: string) =>
  browser.execute((wanted: string) => {
    const lines = [...document.querySelectorAll<HTMLElement>('[data-testid="document-editor"] .bn-block-content')];
    const line = lines.find((el) => el.textContent === wanted);
    const parent = line?.closest('.bn-block-group')?.parentElement?.querySelector(':scope > .bn-block-content');
    return line ? (parent?.textContent ?? null) : undefined;
  }, text);

/** The file once a save holds the text, read back (bounded wait). */
const savedWith = (path: string, text: string) =>
  waitFor(`"${text}" on disk`, () => {
    const saved = readFileSync(path, 'utf8');
    return saved.includes(text) ? saved : undefined;
  }, 10_000);

describe('real-world Markdown typed into in the real app', () => {
  let session: Session;
  let workspace: string;
  let folderId: string;

  beforeAll(async () => {
    session = await startSession({ home: makeHome() });
    await waitForReady(session.browser);
    workspace = await defaultWorkspace(session.home);
    folderId = firstFolderId(workspace);
  });
  afterAll(async () => {
    await session?.end();
  });

  it('typing one word into an HTML header block and into a paragraph of badges changes only that word', async () => {
    const { browser } = session;
    const path = join(workspace, 'documents/Drafts/Widget readme.md');
    const original = `${front('doc_readme_e2e', 'Widget readme', folderId)}${README_BODY}\n`;
    writeFileSync(path, original);
    await browser.refresh();
    await waitForReady(browser);
    await openRow(browser, 'Widget readme', 'Plain words after the badges.');
    await savePaintedScreenshot(browser, 'real-markdown-readme');

    await caretAtEnd(browser, { text: 'in it.' });
    for (const ch of ' Typed') await browser.keys(ch);
    const header = await savedWith(path, 'in it. Typed');
    expect(sameDate(header)).toBe(sameDate(original.replace('in it.', 'in it. Typed')));

    await caretAtEnd(browser, { emptyAfterImage: true });
    for (const ch of 'Badged') await browser.keys(ch);
    const badges = await savedWith(path, 'Badged');
    expect(sameDate(badges.replace('Badged', ''))).toBe(sameDate(original.replace('in it.', 'in it. Typed')));
    await savePaintedScreenshot(browser, 'real-markdown-readme-typed');
  });

  it('a document with CRLF line ends keeps them around an edit', async () => {
    const { browser } = session;
    const path = join(workspace, 'documents/Drafts/Windows notes.md');
    const original = `${front('doc_crlf_e2e', 'Windows notes', folderId)}\nFirst line of the notes\nand its second line.\n\nThe paragraph to edit.\n`.replace(/\n/gu, '\r\n');
    writeFileSync(path, original);
    await browser.refresh();
    await waitForReady(browser);
    await openRow(browser, 'Windows notes', 'The paragraph to edit.');
    await caretAtEnd(browser, { text: 'The paragraph to edit.' });
    for (const ch of ' Typed') await browser.keys(ch);
    const written = await savedWith(path, 'edit. Typed');
    expect(sameDate(written)).toBe(sameDate(original.replace('edit.', 'edit. Typed')));
  });

  it('Tab-nested paragraph survives reopen', async () => {
    const { browser } = session;
    const path = join(workspace, 'documents/Drafts/Nested notes.md');
    const statePath = join(workspace, '.tavlin/states/doc_nested_e2e.yjs');
    const original = `${front('doc_nested_e2e', 'Nested notes', folderId)}\nParent paragraph.\n\nChild paragraph.\n\nAfter the nesting.\n`;
    const nested = original.replace('Child paragraph.\n', '<div style="margin-left: 1.5em">\n\nChild paragraph.\n\n</div>\n');
    writeFileSync(path, original);
    writeFileSync(join(workspace, 'documents/Drafts/Other notes.md'), `${front('doc_other_e2e', 'Other notes', folderId)}\nAnother document.\n`);
    await browser.refresh();
    await waitForReady(browser);
    await openRow(browser, 'Nested notes', 'After the nesting.');
    expect(await parentBlockText(browser, 'Child paragraph.')).toBeNull();

    await caretAtEnd(browser, { text: 'Child paragraph.' });
    await browser.keys(Key.Tab);
    await waitFor('the paragraph nested in the editor', async () => (await parentBlockText(browser, 'Child paragraph.')) === 'Parent paragraph.', 5_000);
    const saved = await savedWith(path, '<div');
    expect(sameDate(saved)).toBe(sameDate(nested));
    await waitFor('the editor state file', () => existsSync(statePath), 10_000);

    // Reopened from the file alone: another document open, the page reloaded, the editor state gone.
    await openRow(browser, 'Other notes', 'Another document.');
    await browser.refresh();
    await waitForReady(browser);
    rmSync(statePath, { force: true });
    await openRow(browser, 'Nested notes', 'After the nesting.');
    await waitFor('the paragraph nested after reopening', async () => (await parentBlockText(browser, 'Child paragraph.')) === 'Parent paragraph.', 10_000);
    expect(await parentBlockText(browser, 'After the nesting.')).toBeNull();
    // Drawn under its parent, indented.
    const lefts = await browser.execute(() =>
      ['Parent paragraph.', 'Child paragraph.'].map((text) => [...document.querySelectorAll<HTMLElement>('[data-testid="document-editor"] .bn-inline-content')].find((el) => el.textContent === text)?.getBoundingClientRect().left ?? 0),
    );
    expect(lefts[1]).toBeGreaterThan(lefts[0] + 8);
    await expectDrawn(browser, '[data-testid="document-editor"] .bn-block-group .bn-block-group .bn-inline-content', { text: 'Child paragraph.' });
    await savePaintedScreenshot(browser, 'real-markdown-nested');
    expect(readFileSync(path, 'utf8')).toBe(saved);
  });
});
