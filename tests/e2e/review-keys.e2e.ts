// The selection shortcuts and comment re-attachment in the real editor, driven as a writer
// drives them: text selected with the pointer and Shift+End, the shortcut typed on a keyboard
// through the X server, the comment row clicked with the pointer.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { APP_SHORTCUTS } from '../../web/app/palette/hotkeys';
import {
  type Browser,
  type Session,
  closeWindowTool,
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

const AT = '2024-01-01T00:00:00.000Z';
const DOC_ID = 'doc_review_keys_e2e';
const PARAGRAPHS = {
  comment: 'Alpha passage the writer comments on.',
  bit: 'Bravo passage that becomes a bit.',
  margin: 'Charlie passage moved to the Margin.',
  reattach: 'Delta passage the lost comment belongs to.',
};

const readJson = (path: string) => JSON.parse(readFileSync(path, 'utf8'));

/** A comment whose passage is gone from the document: it needs re-attaching. */
const lostComment = {
  id: 'c_lost',
  target_kind: 'document',
  target: { kind: 'document', document_id: DOC_ID },
  anchor: { state: 'attached', text_snapshot: 'words no longer in the draft', prefix: '', suffix: '' },
  body: 'Where did this go?',
  author: 'writer',
  links: [],
  mentions: [],
  created_at: AT,
  updated_at: AT,
};

/** The keys as a keyboard types them, through the X server to the focused main window. */
const typeKeys = (session: Session, keys: string) => execFileSync(closeWindowTool, ['key', String(session.appPid), 'main', keys], { encoding: 'utf8' });

/**
 * Selects a whole paragraph as a writer does with the keyboard: the caret at its start, then
 * Shift+End. (The caret is put there through the page's selection, which the editor follows: the
 * formatting toolbar of the last selection may lie over the paragraph.)
 */
async function selectParagraph(browser: Browser, text: string): Promise<void> {
  await waitFor(`the caret at the start of "${text}"`, () =>
    browser.execute((wanted: string) => {
      const p = [...document.querySelectorAll<HTMLElement>('[data-testid="document-editor"] .bn-inline-content')].find((el) => el.textContent === wanted);
      const node = p?.firstChild;
      if (!node) return false;
      (p.closest('[contenteditable="true"]') as HTMLElement).focus();
      const range = document.createRange();
      range.setStart(node, 0);
      range.collapse(true);
      window.getSelection()?.removeAllRanges();
      window.getSelection()?.addRange(range);
      return true;
    }, text),
  );
  await browser.execute(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 50))));
  await browser.keys([Key.Shift, Key.End]);
  await waitFor('the paragraph selected', () => browser.execute((wanted: string) => window.getSelection()?.toString() === wanted, text));
}

const blockTypeOf = (browser: Browser, text: string) =>
  browser.execute(
    (wanted: string) =>
      [...document.querySelectorAll<HTMLElement>('[data-testid="document-editor"] [data-content-type]')].find((el) => el.textContent === wanted)?.getAttribute('data-content-type') ?? null,
    text,
  );

describe('selection shortcuts and re-attaching in the real editor', () => {
  let session: Session;
  let workspace: string;
  let docFile: string;
  const annotation = (id: string) => readJson(join(workspace, '.tavlin/annotations.json')).annotations.find((a: { id: string }) => a.id === id);

  beforeAll(async () => {
    session = await startSession({ home: makeHome() });
    await waitForReady(session.browser);
    workspace = await defaultWorkspace(session.home);
    docFile = join(workspace, 'documents/Drafts/Review keys.md');
    writeFileSync(
      docFile,
      `---\nid: ${DOC_ID}\ntitle: Review keys\nfolder_id: ${firstFolderId(workspace)}\ncreated_at: '${AT}'\nupdated_at: '${AT}'\nlast_opened_at: '${AT}'\n---\n` +
        `${Object.values(PARAGRAPHS).join('\n\n')}\n`,
    );
    writeFileSync(join(workspace, '.tavlin/annotations.json'), JSON.stringify({ annotations: [lostComment] }, null, 2));
    await session.browser.refresh();
    await waitForReady(session.browser);
    await waitFor('the document row', () =>
      session.browser.execute(() => {
        const row = [...document.querySelectorAll<HTMLElement>('[data-kind="document"]')].find((el) => el.textContent?.trim() === 'Review keys');
        if (row) setTimeout(() => row.click(), 0);
        return Boolean(row);
      }),
    );
    await waitFor('the document in the editor', () =>
      session.browser.execute((last: string) => (document.querySelector('[data-testid="document-editor"]')?.textContent ?? '').includes(last), PARAGRAPHS.reattach),
    15_000);
  });
  afterAll(async () => {
    await session?.end();
  });

  it('opens the comment composer on its shortcut and leaves the paragraph as it was', async () => {
    const { browser } = session;
    await selectParagraph(browser, PARAGRAPHS.comment);
    // The toolbar's button names its shortcut's keys when the pointer rests on it.
    const button = await waitFor('the toolbar comment button', () =>
      browser.execute(() => {
        const b = [...document.querySelectorAll<HTMLElement>('.bn-formatting-toolbar button')].find((el) => el.textContent?.trim() === 'Add Comment');
        if (!b) return null;
        const r = b.getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      }),
    );
    await browser.action('pointer', { parameters: { pointerType: 'mouse' } }).move({ x: button.x, y: button.y, origin: 'viewport' }).perform();
    await waitForText(browser, APP_SHORTCUTS['add-comment'].label);
    await savePaintedScreenshot(browser, 'review-keys-toolbar-shortcut');
    typeKeys(session, APP_SHORTCUTS['add-comment'].hotkey);
    await waitFor('the comment composer', () => browser.execute(() => document.querySelector('[role="textbox"][aria-label="Comment"]') !== null), 10_000).catch(async (error: unknown) => {
      await savePaintedScreenshot(browser, 'review-keys-no-composer');
      throw error;
    });
    expect(await blockTypeOf(browser, PARAGRAPHS.comment)).toBe('paragraph');
    await savePaintedScreenshot(browser, 'review-keys-composer');
    await browser.keys('Check this');
    await browser.keys([Key.Control, Key.Enter]);
    await waitFor('the comment on disk', () => readJson(join(workspace, '.tavlin/annotations.json')).annotations.some((a: { body: string }) => a.body === 'Check this'));
    const text = await waitFor('the comment markers in the file', () => {
      const t = readFileSync(docFile, 'utf8');
      return t.includes('comment-anchor') ? t : null;
    });
    expect(text).not.toContain('```');
  });

  it('extracts a bit and moves a passage to the Margin on their shortcuts', async () => {
    const { browser } = session;
    await selectParagraph(browser, PARAGRAPHS.bit);
    typeKeys(session, APP_SHORTCUTS['extract-bit'].hotkey);
    const bits = () => (existsSync(join(workspace, 'bits')) ? readdirSync(join(workspace, 'bits')).filter((n) => n.endsWith('.md')) : []);
    const [bit] = await waitFor('the bit file', () => (bits().length === 1 ? bits() : null), 10_000);
    expect(readFileSync(join(workspace, 'bits', bit!), 'utf8')).toContain(PARAGRAPHS.bit);
    await waitFor('the passage gone from the draft', () => !readFileSync(docFile, 'utf8').includes(PARAGRAPHS.bit));

    await selectParagraph(browser, PARAGRAPHS.margin);
    typeKeys(session, APP_SHORTCUTS['move-margin'].hotkey);
    const marginFile = join(workspace, 'documents/Drafts/Review keys.margin.md');
    await waitFor('the passage in the Margin file', () => existsSync(marginFile) && readFileSync(marginFile, 'utf8').includes(PARAGRAPHS.margin), 10_000);
    await waitForText(browser, 'Moved to Margin');
  });

  it('re-attaches a lost comment to the selected text on a pointer click of its row', async () => {
    const { browser } = session;
    const row = `[data-comment-list-id="${lostComment.id}"]`;
    await browser.execute(() => window.getSelection()?.collapseToEnd());
    await waitForText(browser, 'Needs reattach', row);
    await selectParagraph(browser, PARAGRAPHS.reattach);
    await waitForText(browser, 'Reattach selected text', row);
    await savePaintedScreenshot(browser, 'review-keys-reattach-offered');
    await pointerClick(browser, row);
    await waitFor('the comment re-attached on disk', () => annotation(lostComment.id)?.anchor?.text_snapshot === PARAGRAPHS.reattach, 10_000).catch(async (error: unknown) => {
      await savePaintedScreenshot(browser, 'review-keys-reattach-missed');
      throw error;
    });
    await waitFor('the passage marked in the editor', () =>
      browser.execute((id: string) => document.querySelector(`[data-testid="document-editor"] span.comment-mark[data-comment-id="${id}"]`)?.textContent ?? '', lostComment.id).then((t) => t === PARAGRAPHS.reattach),
    );
  });
});
