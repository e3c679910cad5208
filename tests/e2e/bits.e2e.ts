// Bits, tasks, comments and the Margin in the real app: a bit is placed into a document, closing
// a task resolves the comment it links (also when offered after accepting a suggested edit), a
// comment is resolved from its row, a new comment mentions another, the Margin is edited in its
// modal (a failed save keeps the text and a retry writes it), and text is dragged between the
// draft and the Margin.
import { existsSync, mkdirSync, readFileSync, rmSync, rmdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  type Browser,
  type Session,
  click,
  closeNotifications,
  defaultWorkspace,
  expectDrawn,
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
const DOC_ID = 'doc_bits_e2e';
const BIT_ID = '2024-01-02-0930-abc123';
const TASK_ID = 'task_close_me';
const EDIT_TASK_ID = 'task_ground_me';
const SOURCE_ID = 'src_field_guide';
const OPEN = (id: string) => `<!-- comment-anchor id="${id}" -->`;
const CLOSE = (id: string) => `<!-- /comment-anchor id="${id}" -->`;

const comment = (id: string, text: string, body: string) => ({
  id,
  target_kind: 'document',
  target: { kind: 'document', document_id: DOC_ID },
  anchor: { state: 'attached', text_snapshot: text, prefix: '', suffix: '' },
  body,
  author: 'writer',
  links: [],
  mentions: [],
  created_at: AT,
  updated_at: AT,
});

const readJson = (path: string) => JSON.parse(readFileSync(path, 'utf8'));

/** Right-clicks the element found by the selector, so its context menu opens. */
async function contextClick(browser: Browser, selector: string): Promise<void> {
  await waitFor(`${selector} to right-click`, () =>
    browser.execute((sel: string) => {
      const el = document.querySelector<HTMLElement>(sel);
      if (!el) return false;
      const box = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 10 }));
      return true;
    }, selector),
  );
}

/** Closes the notifications on screen, so a screenshot shows the view under them. */
/** Puts the caret in the draft's paragraph holding the word, then selects the word (the editor follows the page's selection). */
async function selectInEditor(browser: Browser, word: string): Promise<void> {
  const point = await waitFor(`the paragraph with "${word}"`, () =>
    browser.execute((w: string) => {
      const p = [...document.querySelectorAll<HTMLElement>('[data-testid="document-editor"] .bn-inline-content')].find((el) => el.textContent?.includes(w));
      if (!p) return null;
      const box = p.getBoundingClientRect();
      return { x: Math.round(box.left + 4), y: Math.round(box.top + box.height / 2) };
    }, word),
  );
  await browser.action('pointer').move({ x: point.x, y: point.y, origin: 'viewport' }).down().up().perform();
  await browser.execute((w: string) => {
    const p = [...document.querySelectorAll<HTMLElement>('[data-testid="document-editor"] .bn-inline-content')].find((el) => el.textContent?.includes(w));
    const walker = document.createTreeWalker(p as Node, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.textContent?.indexOf(w) ?? -1;
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + w.length);
      const selection = window.getSelection();
      selection?.removeAllRanges();
      selection?.addRange(range);
      break;
    }
  }, word);
  await browser.execute(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 50))));
}

/** Clicks a sidebar view button by its label (the count beside it is not part of the label). */
/** Whether the passage of a comment is drawn underlined in the editor. */
const underlined = (browser: Browser, id: string) =>
  browser.execute((commentId: string) => {
    const mark = document.querySelector(`[data-testid="document-editor"] span.comment-mark[data-comment-id="${commentId}"]`);
    if (!mark) return false;
    const around: Element[] = [mark, ...mark.querySelectorAll('*')];
    for (let el = mark.parentElement; el && !el.classList.contains('bn-inline-content'); el = el.parentElement) around.push(el);
    return around.some((el) => getComputedStyle(el).borderBottomStyle !== 'none');
  }, id);

async function clickNav(browser: Browser, label: string): Promise<void> {
  await waitFor(`the sidebar button "${label}"`, () =>
    browser.execute((name: string) => {
      const button = [...document.querySelectorAll<HTMLElement>('[data-panel-navigation]')].find(
        (el) => el.querySelector('.mantine-NavLink-label')?.textContent?.trim() === name,
      );
      if (!button) return false;
      setTimeout(() => button.click(), 0);
      return true;
    }, label),
  );
}

describe('bits, tasks, comments and the Margin in the real app', () => {
  let session: Session;
  let workspace: string;
  let docFile: string;
  let marginFile: string;
  const taskOnDisk = (id: string) => readJson(join(workspace, '.tavlin/tasks.json')).tasks.find((t: { id: string }) => t.id === id);
  const annotationOnDisk = (id: string) => readJson(join(workspace, '.tavlin/annotations.json')).annotations.find((a: { id: string }) => a.id === id);

  beforeAll(async () => {
    session = await startSession({ home: makeHome() });
    await waitForReady(session.browser);
    workspace = await defaultWorkspace(session.home);
    const folderId = firstFolderId(workspace);
    docFile = join(workspace, 'documents/Drafts/Field notes.md');
    marginFile = join(workspace, 'documents/Drafts/Field notes.margin.md');
    writeFileSync(
      docFile,
      `---\nid: ${DOC_ID}\ntitle: Field notes\nfolder_id: ${folderId}\ncreated_at: '${AT}'\nupdated_at: '${AT}'\nlast_opened_at: '${AT}'\n---\n` +
        `The ${OPEN('c1')}quick brown fox${CLOSE('c1')} jumps.\n\nFoxes ${OPEN('c3')}sleep all day${CLOSE('c3')} mostly.\n\nA ${OPEN('c2')}second claim${CLOSE('c2')} here.\n`,
    );
    writeFileSync(marginFile, '---\n_2024-01-03 10:15_\n\nCheck the date');
    mkdirSync(join(workspace, 'bits'), { recursive: true });
    writeFileSync(
      join(workspace, '.tavlin/sources.json'),
      JSON.stringify({ sources: [{ id: SOURCE_ID, title: 'Field guide', path: 'sources/field-guide.md', created_at: AT, updated_at: AT }] }),
    );
    mkdirSync(join(workspace, 'sources'), { recursive: true });
    writeFileSync(join(workspace, 'sources/field-guide.md'), 'Foxes rest by day and hunt at night.\n');
    writeFileSync(join(workspace, `bits/${BIT_ID}.md`), `---\nid: ${BIT_ID}\ncreated_at: '2024-01-02T09:30:00.000Z'\n---\n\nIdea for the ending\n`);
    const grounded = {
      ...comment('c3', 'sleep all day', `Per [[source:${SOURCE_ID}]]`),
      mentions: [{ id: 'mn_c3', target_kind: 'source', target_source_id: SOURCE_ID }],
      proposed_edit: { replacement: 'rest by day', author: 'ai', created_at: AT },
    };
    writeFileSync(
      join(workspace, '.tavlin/annotations.json'),
      JSON.stringify({ annotations: [comment('c1', 'quick brown fox', 'Check the fox'), grounded, comment('c2', 'second claim', 'Needs a source')] }, null, 2),
    );
    writeFileSync(
      join(workspace, '.tavlin/tasks.json'),
      JSON.stringify({
        version: 2,
        tasks: [
          {
            id: TASK_ID,
            project_id: folderId,
            description: 'Verify the fox fact',
            status: 'open',
            links: [{ type: 'comment', comment_id: 'c1' }],
            deliverables: [],
            created_by: 'user',
            created_at: AT,
            updated_at: AT,
          },
          {
            id: EDIT_TASK_ID,
            project_id: folderId,
            description: 'Ground the sleep claim',
            status: 'open',
            links: [{ type: 'comment', comment_id: 'c3' }],
            deliverables: [{ type: 'annotation', annotation_id: 'c3' }],
            created_by: 'user',
            created_at: '2024-01-01T00:00:01.000Z',
            updated_at: AT,
          },
        ],
      }),
    );
    await session.browser.refresh();
    await waitForReady(session.browser);
  });
  afterAll(async () => {
    await session?.end();
  });

  it('places a bit into a document from the bits pane', async () => {
    const { browser } = session;
    await clickNav(browser, 'Bits');
    await waitForText(browser, 'Idea for the ending', '[data-bit-id]');
    await savePaintedScreenshot(browser, 'bits-full');
    await click(browser, `[data-bit-id="${BIT_ID}"] button`, 'More actions');
    await click(browser, '[role="menuitem"]', 'Insert into Draft…');
    await click(browser, 'input[aria-label="Insert into Draft"]');
    await click(browser, '[role="option"]', 'Field notes');
    await savePaintedScreenshot(browser, 'bits-picker');
    await click(browser, 'button', 'Insert');
    await waitFor('the bit in the document file', () => readFileSync(docFile, 'utf8').includes('here.\n\nIdea for the ending'));
    await waitFor('the bit file removed', () => !existsSync(join(workspace, `bits/${BIT_ID}.md`)));
    await waitForText(browser, 'No bits yet');
    await closeNotifications(browser);
    await savePaintedScreenshot(browser, 'bits-empty');
  });

  it('closing a task resolves the comment it links', async () => {
    const { browser } = session;
    await clickNav(browser, 'Tasks');
    await waitForText(browser, 'Verify the fox fact', `[data-task-id="${TASK_ID}"]`);
    await closeNotifications(browser);
    await savePaintedScreenshot(browser, 'tasks-open');
    await click(browser, `[data-task-id="${TASK_ID}"] button`, 'Mark done');
    await waitFor('the task closed on disk', () => taskOnDisk(TASK_ID).status === 'done');
    const c1 = await waitFor('the comment resolved by the task', () => {
      const found = readJson(join(workspace, '.tavlin/annotations.json')).annotations.find((a: { id: string }) => a.id === 'c1');
      return found?.lifecycle === 'resolved' ? found : null;
    });
    expect(c1.resolved_via).toBe('task');
    await waitFor('the task gone from the open list', () => browser.execute((id: string) => document.querySelector(`[data-task-id="${id}"]`) === null, TASK_ID));
    await closeNotifications(browser);
    await savePaintedScreenshot(browser, 'tasks-open-after');
  });

  it('accepting a suggested edit offers to close the task waiting for it, which resolves the comment', async () => {
    const { browser } = session;
    await click(browser, '[data-kind="document"]', 'Field notes');
    await waitForText(browser, 'Needs a source', '[data-comment-list-id="c2"]');

    // A comment that mentions a source offers grounding; without the grounding skill the writer is told so.
    await contextClick(browser, '[data-comment-list-id="c3"]');
    await click(browser, '[role="menuitem"]', 'Ground in source');
    await waitForText(browser, 'Grounding needs the "source-ground-claim" skill');
    await closeNotifications(browser);

    await click(browser, '[data-testid="document-editor"] [data-comment-id="c3"]');
    await waitForText(browser, 'rest by day', '[data-comment-popover="c3"]');
    await savePaintedScreenshot(browser, 'review-suggested-edit');
    await click(browser, '[data-comment-popover="c3"] button', 'Accept');
    await waitForText(browser, 'Mark task done?');
    await waitForText(browser, 'Ground the sleep claim', '.mantine-Notification-root');
    await savePaintedScreenshot(browser, 'review-task-offer');
    await click(browser, '.mantine-Notification-root button', 'Mark done');
    await waitFor('the offered task closed on disk', () => taskOnDisk(EDIT_TASK_ID).status === 'done');
    const c3 = await waitFor('the comment resolved by its task', () => {
      const found = annotationOnDisk('c3');
      return found?.lifecycle === 'resolved' ? found : null;
    });
    expect(c3.resolved_via).toBe('task');
    expect(c3.proposed_edit).toMatchObject({ replacement: 'rest by day', accepted_at: expect.any(String) });
    await waitFor('the accepted text in the document file', () => {
      const text = readFileSync(docFile, 'utf8');
      return text.includes('rest by day') && !text.includes('sleep all day');
    });
    await closeNotifications(browser);
  });

  it('resolves a comment from its row', async () => {
    const { browser } = session;
    await click(browser, '[data-kind="document"]', 'Field notes').catch(async (error: unknown) => {
      await savePaintedScreenshot(browser, 'bits-no-document-row');
      throw error;
    });
    await waitForText(browser, 'Needs a source', '[data-comment-list-id="c2"]');
    // The comment the task resolved is no longer in the open list.
    expect(await browser.execute(() => document.querySelector('[data-comment-list-id="c1"]') === null)).toBe(true);
    await closeNotifications(browser);
    await savePaintedScreenshot(browser, 'review-comments');
    expect(await underlined(browser, 'c2')).toBe(true);
    await contextClick(browser, '[data-comment-list-id="c2"]');
    await click(browser, '[role="menuitem"]', 'Resolve');
    const c2 = await waitFor('the comment resolved on disk', () => {
      const found = readJson(join(workspace, '.tavlin/annotations.json')).annotations.find((a: { id: string }) => a.id === 'c2');
      return found?.lifecycle === 'resolved' ? found : null;
    });
    expect(c2.resolved_via).toBe('manual');
    await waitForText(browser, 'No comments yet', '[role="region"][aria-label="Open comments"]');
    // Its passage keeps the comment's markers but is no longer underlined.
    await waitFor('the resolved passage without its underline', async () => !(await underlined(browser, 'c2')));
    await closeNotifications(browser);
    await savePaintedScreenshot(browser, 'review-comments-resolved');
  });

  it('adds a comment on a selected passage from the composer', async () => {
    const { browser } = session;
    await selectInEditor(browser, 'here');
    await pointerClick(browser, 'button', 'Add Comment');
    const field = await browser.$('[role="textbox"][aria-label="Comment"]');
    await field.waitForExist({ timeout: 10_000 });
    await savePaintedScreenshot(browser, 'review-composer-empty');
    // The placeholder shows whole: the empty line is as tall as the placeholder wrapped in it.
    const room = await browser.execute(() => {
      const line = document.querySelector<HTMLElement>('[role="textbox"][aria-label="Comment"] p')!;
      const probe = document.createElement('div');
      const style = getComputedStyle(line);
      probe.style.cssText = `position:absolute;visibility:hidden;width:${line.clientWidth}px;font:${style.font};line-height:${style.lineHeight};white-space:pre-wrap;overflow-wrap:anywhere`;
      probe.textContent = line.getAttribute('data-placeholder');
      line.parentElement!.append(probe);
      const needed = probe.getBoundingClientRect().height;
      probe.remove();
      const box = line.getBoundingClientRect();
      const field = line.closest('[role="dialog"], [data-floating-popover]') ?? line.parentElement!;
      return { needed, height: box.height, clipped: box.bottom > field.getBoundingClientRect().bottom + 0.5 };
    });
    expect(room.needed).toBeGreaterThan(0);
    expect(room.height).toBeGreaterThanOrEqual(room.needed - 1);
    expect(room.clipped).toBe(false);
    // While the draft is open the formatting toolbar stays away from it.
    expect(await browser.execute(() => document.querySelector('.bn-formatting-toolbar') !== null)).toBe(false);
    await field.click();
    // The driver drops the second of two equal keys in a row, so the text has none.
    await browser.keys('Say where, cf @a sourc');
    await savePaintedScreenshot(browser, 'review-composer-mention');
    await waitForText(browser, 'Needs a source', '[role="listbox"][aria-label="Mentions"]');
    await savePaintedScreenshot(browser, 'review-composer-mention');
    await browser.keys(Key.Enter);
    await waitFor('the mention chip in the composer', () => browser.execute(() => document.querySelector('[aria-label="Comment"] [data-mention-id="c2"]') !== null));
    await savePaintedScreenshot(browser, 'review-composer');
    await pointerClick(browser, 'button', 'Add comment');
    const added = await waitFor('the new comment on disk', () =>
      readJson(join(workspace, '.tavlin/annotations.json')).annotations.find((a: { body: string }) => a.body.startsWith('Say where')),
    );
    expect(added.body).toBe('Say where, cf [[annotation:c2]]');
    expect(added.mentions).toEqual([expect.objectContaining({ target_kind: 'annotation', target_annotation_id: 'c2' })]);
    expect(added.anchor).toMatchObject({ state: 'attached', text_snapshot: 'here' });
    await waitFor('the new comment marked in the file', () => readFileSync(docFile, 'utf8').includes(`${OPEN(added.id)}here${CLOSE(added.id)}`));
    // The row shows the mention as the comment it names.
    await waitForText(browser, 'Say where, cf Needs a source', `[data-comment-list-id="${added.id}"]`);

    // The header's comments tray lists the same comments.
    await click(browser, 'button[aria-label="Comments"]');
    await waitForText(browser, 'Say where', '[role="dialog"][aria-label="Comments"]');
    await savePaintedScreenshot(browser, 'review-header-popover');
    await browser.keys(Key.Escape);
    await waitFor('the tray closed', () => browser.execute(() => document.querySelector('[role="dialog"][aria-label="Comments"]') === null));
  });

  it('edits the Margin in its modal; a failed save keeps the text and a retry writes it', async () => {
    const { browser } = session;
    await waitForText(browser, 'Check the date', '[aria-label="Edit Margin notes"]');
    await click(browser, '[aria-label="Edit Margin notes"]');
    const field = await browser.$('textarea[aria-label="Margin item 1 body"]');
    await field.waitForExist({ timeout: 10_000 });
    await field.click();
    await browser.keys(Key.End);
    await field.addValue(' again');
    await waitFor('the edit on disk', () => readFileSync(marginFile, 'utf8') === '---\n_2024-01-03 10:15_\n\nCheck the date again');
    await savePaintedScreenshot(browser, 'margin-modal');
    // The dialog dims the window as the others do: the sidebar still shows through.
    await expectDrawn(browser, '[data-panel-navigation] .mantine-NavLink-label', { text: 'Bits' });

    // A folder where the Margin file goes: the next save cannot land.
    rmSync(marginFile);
    mkdirSync(marginFile);
    await field.addValue(' twice');
    await waitForText(browser, 'Unable to save margin notes', '[data-margin-editor]');
    await browser.keys(Key.Escape);
    await savePaintedScreenshot(browser, 'margin-save-error');
    expect(await browser.execute(() => document.querySelector('[data-margin-editor]') !== null)).toBe(true);
    expect(await field.getValue()).toBe('Check the date again twice');

    rmdirSync(marginFile);
    await pointerClick(browser, 'button', 'Retry save');
    await waitFor('the kept text on disk', () => existsSync(marginFile) && readFileSync(marginFile, 'utf8') === '---\n_2024-01-03 10:15_\n\nCheck the date again twice');
    await waitFor('the error gone', () => browser.execute(() => !document.body.textContent?.includes('Unable to save margin notes')));
    await browser.keys(Key.Escape);
    await waitFor('the modal closed', () => browser.execute(() => document.querySelector('[data-margin-editor]') === null));
    await waitForText(browser, 'Check the date again twice', '[aria-label="Edit Margin notes"]');
    await closeNotifications(browser);
    await savePaintedScreenshot(browser, 'margin-panel');

    // The corner button beside the draft opens the same Margin in its tray.
    await click(browser, 'button[aria-label="Margin notes"]');
    await waitForText(browser, 'Check the date again twice', '[aria-label="Margin notes tray"]');
    await savePaintedScreenshot(browser, 'margin-corner');
    await click(browser, '[aria-label="Margin notes tray"] button[aria-label="Close Margin notes"]');
    await waitFor('the tray closed', () => browser.execute(() => document.querySelector('[aria-label="Margin notes tray"]') === null));
  });
  it('drags editor text onto the Margin (Undo puts it back) and a Margin row into the draft', async () => {
    const { browser } = session;
    await closeNotifications(browser);
    const marginBefore = readFileSync(marginFile, 'utf8');
    await selectInEditor(browser, 'jumps');
    // Native drag and drop cannot be driven under Xvfb: the drag is a sequence of synthesised
    // drag events sharing one data transfer, as the web view would send them.
    const types = await browser.execute(() => {
      const transfer = new DataTransfer();
      (window as unknown as { e2eDrag: DataTransfer }).e2eDrag = transfer;
      const selected = window.getSelection()?.anchorNode?.parentElement;
      selected?.dispatchEvent(new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: transfer }));
      const panel = document.querySelector<HTMLElement>('[aria-label="Edit Margin notes"]');
      const box = panel!.getBoundingClientRect();
      const at = { clientX: box.left + 20, clientY: box.top + 10 };
      for (const type of ['dragenter', 'dragover', 'drop'])
        panel!.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer, ...at }));
      selected?.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: transfer }));
      return [...transfer.types];
    });
    expect(types).toContain('text/plain');
    await waitFor('the text in the Margin file', () => readFileSync(marginFile, 'utf8').includes('\n\njumps'));
    await waitFor('the text gone from the document file', () => readFileSync(docFile, 'utf8').includes(`${CLOSE('c1')} .`));
    await waitForText(browser, 'Moved to margin');
    await waitForText(browser, 'jumps', '[aria-label="Edit Margin notes"]');
    await savePaintedScreenshot(browser, 'margin-drop-from-editor');
    await click(browser, '.mantine-Notification-root button', 'Undo');
    await waitFor('the Margin file as before', () => readFileSync(marginFile, 'utf8') === marginBefore);
    await waitFor('the text back in its sentence', () => readFileSync(docFile, 'utf8').includes(`${CLOSE('c1')} jumps.`));
    await closeNotifications(browser);

    // A Margin row dropped on the draft's last paragraph becomes text there and leaves the Margin.
    const moved = await browser.execute(() => {
      const row = document.querySelector<HTMLElement>('[aria-label="Edit Margin notes"] [draggable="true"]');
      const target = [...document.querySelectorAll<HTMLElement>('[data-testid="document-editor"] .bn-inline-content')].find((el) => el.textContent?.includes('here.'));
      if (!row || !target) return null;
      const transfer = new DataTransfer();
      row.dispatchEvent(new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: transfer }));
      const box = target.getBoundingClientRect();
      const at = { clientX: box.left + 4, clientY: box.bottom - 2 };
      for (const type of ['dragenter', 'dragover', 'drop'])
        target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer, ...at }));
      // A script's data transfer keeps "none" as its drop effect; the web view would end the drag
      // with the effect the drop target chose, which the editor's drop handler reported as "move".
      const end = new DragEvent('dragend', { bubbles: true });
      Object.defineProperty(end, 'dataTransfer', { value: { dropEffect: 'move', types: transfer.types, getData: (t: string) => transfer.getData(t) } });
      row.dispatchEvent(end);
      return { types: [...transfer.types] };
    });
    expect(moved?.types).toContain('text/x-tavlin-margin-item');
    await waitFor('the row in the document file', () => readFileSync(docFile, 'utf8').includes('Check the date again twice'));
    await waitFor('the row gone from the Margin file', () => !readFileSync(marginFile, 'utf8').includes('Check the date again twice'));
    await waitForText(browser, 'Moved to document');
    await waitForText(browser, 'No margin notes yet', '[aria-label="Edit Margin notes"]');
    await savePaintedScreenshot(browser, 'margin-row-into-draft');
    // Undo puts the row back in the Margin (the text placed in the draft stays).
    await click(browser, '.mantine-Notification-root button', 'Undo');
    await waitFor('the row back in the Margin file', () => readFileSync(marginFile, 'utf8').includes('Check the date again twice'));
    await closeNotifications(browser);
  });
});
