import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  type Browser,
  type Session,
  bytesRequest,
  defaultWorkspace,
  expectDrawn,
  firstFolderId,
  makeHome,
  pointerClick,
  requestsTo,
  savePaintedScreenshot,
  saveScreenshot,
  startSession,
  waitFor,
  waitForReady,
  watchRequests,
  caretAfter,
  clickRow,
} from './harness';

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

// A document written by hand, in forms the block editor would not write itself; a YAML comment
// and a key of its own in the front matter, and a comment marker in a block left as it is.
const HAND_ID = 'doc_hand_e2e';
const HAND_BLOCKS = [
  'Notes by Hand\n=============',
  'Escapes stay: \\# not a heading, 1\\. not a list, 2\\*3\\*4 and \\[x\\](y).',
  `Text <!-- note to self --> more, an image ![a figure](figure.png) and a _${OPEN('h1')}marked_ word${CLOSE('h1')}.`,
  'Edit this paragraph.',
  '    indented code\n    **not bold**',
  '> quoted\n>\n> - one\n> - two',
  '*star* and _under_, **strong** and __strong__.',
  'See [the paper][ref] again.',
  '[ref]: https://example.org/paper "The paper"',
  'Section\n-------',
  'A hard break  \nand another\\\nend.',
];
function handFile(folderId: string): string {
  const at = '2024-01-01T00:00:00.000Z';
  return `---\n# kept by hand\nid: ${HAND_ID}\ntitle: Hand notes\nfolder_id: ${folderId}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\nbody: a key of its own\n---\n\n${HAND_BLOCKS.join('\n\n')}\n`;
}

const TYPED_PARAGRAPHS = ['First typed paragraph.', 'Second typed paragraph.', 'Third typed paragraph.', 'Fourth typed paragraph.'];

const PARAGRAPH = '[data-testid="document-editor"] .bn-inline-content';

const editorText = (browser: Browser) =>
  browser.execute(() => document.querySelector('[data-testid="document-editor"] .ProseMirror')?.textContent ?? '');
const commentText = (browser: Browser, id: string) =>
  browser.execute(
    (commentId: string) => [...document.querySelectorAll(`span.comment-mark[data-comment-id="${commentId}"]`)].map((el) => el.textContent).join(''),
    id,
  );

/**
 * The look of the frame around the editor: colours, borders and type of every element of the
 * sidebar, the right panel and the main area outside the editor pane, keyed by its place in the
 * page. Document rows are left out (the open document's row is selected on purpose).
 */
const frameStyles = (browser: Browser) =>
  browser.execute(() => {
    const out: Record<string, string> = {};
    const roots = document.querySelectorAll<HTMLElement>('.mantine-AppShell-root, .mantine-AppShell-navbar, .mantine-AppShell-aside, .mantine-AppShell-main');
    const visit = (el: Element, key: string) => {
      // The chat panel is a lazy view of its own, with its own stylesheet.
      if (el.closest('[data-kind="document"], [data-testid="editor-pane"], [data-testid="chat-side-panel"]')) return;
      const s = getComputedStyle(el);
      out[key] = [s.backgroundColor, s.color, s.borderTopColor, s.borderRightColor, s.fontFamily, s.fontSize, s.boxShadow, s.padding, s.margin].join(' | ');
      [...el.children].forEach((child, i) => visit(child, `${key}>${child.tagName}${i}`));
    };
    roots.forEach((root, i) => {
      const s = getComputedStyle(root);
      out[`root${i}`] = [s.backgroundColor, s.color].join(' | ');
      [...root.children].forEach((child, k) => visit(child, `root${i}>${child.tagName}${k}`));
    });
    return out;
  });

/** Turns off (or on again) the stylesheets that come with the editor's code. */
const editorStylesheets = (browser: Browser, state: 'on' | 'off') =>
  browser.execute((off: boolean) => {
    const links = [...document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')].filter((link) => /\/(EditorPane|DocumentEditor|blocknote)[^/]*\.css$/u.test(link.href));
    for (const link of links) link.disabled = off;
    return links.length;
  }, state === 'off');

describe('the block editor in the real app', () => {
  let session: Session;
  let workspace: string;
  let file: string;
  let folderId: string;

  beforeAll(async () => {
    session = await startSession({ home: makeHome() });
    await waitForReady(session.browser);
    workspace = await defaultWorkspace(session.home);
    folderId = firstFolderId(workspace);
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
    await savePaintedScreenshot(browser, 'editor-empty');
    await clickRow(browser, 'Editor notes');
    await waitFor('the editor text', async () => (await editorText(browser)).includes('Bravo closing line.'), 15_000);
    expect(await commentText(browser, 'c1')).toBe('quick brown fox');
    await savePaintedScreenshot(browser, 'editor-open');
    // The editor's stylesheets (loaded with its code) leave the frame around it as it was.
    const withEditorStyles = await frameStyles(browser);
    expect(await editorStylesheets(browser, 'off')).toBeGreaterThan(0);
    await savePaintedScreenshot(browser, 'editor-open-without-editor-styles');
    const withoutEditorStyles = await frameStyles(browser);
    await editorStylesheets(browser, 'on');
    const changed = Object.keys(withoutEditorStyles).filter((key) => withEditorStyles[key] !== withoutEditorStyles[key]);
    expect(changed.map((key) => `${key}: ${withoutEditorStyles[key]} -> ${withEditorStyles[key]}`)).toEqual([]);
    expect(Object.keys(withoutEditorStyles).length).toBeGreaterThan(20);
  });

  it('saves typing to the file with its markers about a second later, and the editor state beside it', async () => {
    const { browser } = session;
    await watchRequests(browser);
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
    // The state is bytes: written through the shell's raw-bytes transfer, not as JSON numbers.
    expect(await requestsTo(browser)).toContain(bytesRequest('write_atomic', statePath));
    await saveScreenshot(browser, 'editor-typed');
  });

  it('paragraphs typed with Enter between them are each drawn in the window', async () => {
    const { browser } = session;
    await caretAfter(browser, 'Typed words.');
    for (const line of TYPED_PARAGRAPHS) {
      await browser.keys(Key.Enter);
      for (const ch of line) await browser.keys(ch);
    }
    await waitFor('the typed paragraphs on disk', () => readFileSync(file, 'utf8').includes(TYPED_PARAGRAPHS.at(-1)!), 5_000);
    for (const line of ['Alpha paragraph.', ...TYPED_PARAGRAPHS]) await expectDrawn(browser, PARAGRAPH, { text: line });
    await savePaintedScreenshot(browser, 'editor-typed-paragraphs');
  });

  it('reopening restores the editor state', async () => {
    const { browser } = session;
    await browser.refresh();
    await waitForReady(browser);
    await watchRequests(browser);
    await clickRow(browser, 'Editor notes');
    await waitFor('the typed text after reopening', async () => (await editorText(browser)).includes('Typed words.'), 15_000);
    expect(await commentText(browser, 'c1')).toBe('quick brown fox');
    for (const line of ['Alpha paragraph.', ...TYPED_PARAGRAPHS]) await expectDrawn(browser, PARAGRAPH, { text: line });
    expect(await requestsTo(browser)).toContain(bytesRequest('read_file', join(workspace, '.tavlin/states', `${DOC_ID}.yjs`)));
  });

  it("follows the writer's font size, text assistance and provenance cue settings", async () => {
    const { browser } = session;
    const editorState = () =>
      browser.execute(() => {
        const el = document.querySelector('[data-testid="editor-pane"] .bn-editor') as HTMLElement | null;
        return el && { size: getComputedStyle(el).fontSize, autocorrect: el.getAttribute('autocorrect'), cue: el.getAttribute('data-ai-provenance') };
      });
    expect(await editorState()).toEqual({ size: '16px', autocorrect: 'on', cue: 'on' });
    // As the settings view changes them: the stored value, then the setting's change event.
    await browser.execute(() => {
      const set = (key: string, value: string, event: string) => {
        localStorage.setItem(key, value);
        window.dispatchEvent(new Event(event));
      };
      set('tavlin:editorFontSize', '20', 'tavlin:editor-font-size-changed');
      set('tavlin:textAssistance', JSON.stringify({ spellcheck: true, autocorrect: false }), 'tavlin:text-assistance-settings-changed');
      set('tavlin:aiProvenanceCue', 'false', 'tavlin:ai-provenance-cue-changed');
    });
    await waitFor('the editor to follow the settings', async () => {
      const state = await editorState();
      return state?.size === '20px' && state.autocorrect === 'off' && state.cue === 'off' ? true : undefined;
    });
    await browser.execute(() => {
      for (const key of ['tavlin:editorFontSize', 'tavlin:textAssistance', 'tavlin:aiProvenanceCue']) localStorage.removeItem(key);
      for (const event of ['tavlin:editor-font-size-changed', 'tavlin:text-assistance-settings-changed', 'tavlin:ai-provenance-cue-changed'])
        window.dispatchEvent(new Event(event));
    });
    await waitFor('the defaults again', async () => ((await editorState())?.size === '16px' ? true : undefined));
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

  it('a copy carries where its text came from beside the plain text', async () => {
    const { browser } = session;
    await caretAfter(browser, 'jumps.');
    await browser.keys([Key.Shift, Key.Home]);
    await browser.keys(Key.Shift);
    await browser.execute(() => {
      // What the page writes into the copy's data transfer, in order.
      const w = window as unknown as { __copied?: Record<string, string> };
      delete w.__copied;
      window.addEventListener(
        'copy',
        (event) => {
          const transfer = event.clipboardData;
          if (!transfer) return;
          const written: Record<string, string> = {};
          const setData = transfer.setData.bind(transfer);
          transfer.setData = (type: string, value: string) => ((written[type] = value), setData(type, value));
          w.__copied = written;
        },
        { once: true, capture: true },
      );
    });
    await browser.keys([Key.Ctrl, 'c']);
    await browser.keys(Key.Ctrl);
    const copied = await waitFor('the copy', () => browser.execute(() => (window as unknown as { __copied?: Record<string, string> }).__copied), 5_000);
    expect(copied['text/plain']?.trim()).toBe('The quick brown fox jumps.');
    expect(JSON.parse(copied['application/x-tavlin-selection+json'] ?? 'null')).toMatchObject({
      version: 1,
      origin: { kind: 'document', id: DOC_ID, title: 'Editor notes', path: 'documents/Drafts/Editor notes.md' },
      text: 'The quick brown fox jumps.',
      first_block_index: 2,
      last_block_index: 2,
      anchor: { state: 'attached', text_snapshot: 'The quick brown fox jumps.' },
    });
  });

  it('the link form links the selection to a workspace item found after "@", or to a typed address', async () => {
    const { browser } = session;
    const at = '2024-01-01T00:00:00.000Z';
    writeFileSync(
      join(workspace, 'documents/Drafts/Harbour plan.md'),
      `---\nid: doc_harbour\ntitle: Harbour plan\nfolder_id: ${folderId}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\nThe plan.\n`,
    );
    await waitFor('the new document in the sidebar', () =>
      browser.execute(() => [...document.querySelectorAll('[data-kind="document"]')].some((el) => el.textContent?.trim() === 'Harbour plan')),
    10_000);
    const openForm = async (text: string) => {
      await caretAfter(browser, text);
      await browser.keys([Key.Shift, Key.Home]);
      await browser.keys(Key.Shift);
      await browser.keys([Key.Ctrl, 'k']);
      await browser.keys(Key.Ctrl);
      await (await browser.$('[data-testid="link-form"] input[aria-label="URL"]')).waitForExist({ timeout: 5_000 });
    };
    const onDisk = (needle: string) =>
      waitFor(`"${needle}" on disk`, () => {
        const t = readFileSync(file, 'utf8');
        return t.includes(needle) ? t : undefined;
      }, 5_000);

    await openForm('Bravo closing line.');
    for (const ch of '@zz') await browser.keys(ch);
    await waitFor('no candidates', async () => (await browser.execute(() => document.querySelector('[data-testid="link-form"] [role="listbox"]')?.textContent)) === 'No matches');
    await savePaintedScreenshot(browser, 'editor-link-form-no-match');
    for (const ch of [Key.Backspace, Key.Backspace, ...'harb']) await browser.keys(ch);
    const highlighted = await waitFor('the highlighted candidate', () =>
      browser.execute(() => document.querySelector('[data-testid="link-form"] [role="option"][aria-selected="true"]')?.textContent ?? undefined),
    );
    expect(highlighted).toBe('Harbour plan');
    await savePaintedScreenshot(browser, 'editor-link-form-mention');
    await browser.keys(Key.Enter);
    expect(await onDisk('](morva://document/doc_harbour)')).toMatch(/\[Bravo closing line\.[^\]]*\]\(morva:\/\/document\/doc_harbour\)/u);

    await openForm('before the comment.');
    // Typed key by key: a WebDriver clear would take the focus out of the editor's toolbar.
    for (const ch of 'example.org') await browser.keys(ch);
    await savePaintedScreenshot(browser, 'editor-link-form');
    // The pane is narrower than the toolbar's one row: its buttons wrap, and every one shows.
    const overflow = await browser.execute(() => {
      const pane = document.querySelector('[data-testid="document-editor"]')!.getBoundingClientRect();
      const buttons = [...document.querySelectorAll('.bn-formatting-toolbar button')].map((b) => b.getBoundingClientRect());
      return { buttons: buttons.length, outside: buttons.filter((b) => b.left < pane.left - 0.5 || b.right > pane.right + 0.5).length };
    });
    expect(overflow.buttons).toBeGreaterThan(4);
    expect(overflow.outside).toBe(0);
    await browser.keys(Key.Enter);
    const written = await onDisk('](https://example.org)');
    expect(written).toMatch(/\[A new paragraph[^\]]*\]\(https:\/\/example\.org\)/u);
    expect(written).toContain(`The ${OPEN('c1')}quick brown fox${CLOSE('c1')} jumps.`);
  });

  it('typing in one paragraph of a hand-written document leaves every other block and the front matter as they were', async () => {
    const { browser } = session;
    const handPath = join(workspace, 'documents/Drafts/Hand notes.md');
    const original = handFile(folderId);
    writeFileSync(handPath, original);
    await clickRow(browser, 'Hand notes');
    await waitFor('the hand-written document', async () => (await editorText(browser)).includes('Edit this paragraph.'), 15_000);
    expect(await commentText(browser, 'h1')).toBe('marked word');
    // The quote is text to read, drawn in the secondary text colour rather than the grey of
    // the empty-line placeholder.
    const quoteColours = await browser.execute(() => {
      const quote = document.querySelector('[data-testid="document-editor"] [data-content-type="quote"] blockquote')!;
      const probe = (colour: string) => {
        const span = document.createElement('span');
        span.style.color = colour;
        quote.parentElement!.appendChild(span);
        const drawn = getComputedStyle(span).color;
        span.remove();
        return drawn;
      };
      return { quote: getComputedStyle(quote).color, secondary: probe('var(--text-secondary)'), placeholder: probe('var(--bn-colors-side-menu)') };
    });
    expect(quoteColours.quote).toBe(quoteColours.secondary);
    expect(quoteColours.quote).not.toBe(quoteColours.placeholder);
    // Opening it wrote nothing.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    expect(readFileSync(handPath, 'utf8')).toBe(original);
    await caretAfter(browser, 'Edit this paragraph.');
    for (const ch of ' Typed.') await browser.keys(ch);
    const written = await waitFor('the edit on disk', () => {
      const text = readFileSync(handPath, 'utf8');
      return text.includes('Edit this paragraph. Typed.') ? text : undefined;
    }, 5_000);
    const sameDate = (text: string) => text.replace(/^updated_at: .*$/mu, 'updated_at: <saved>');
    expect(sameDate(written)).toBe(sameDate(original.replace('Edit this paragraph.', 'Edit this paragraph. Typed.')));
    await savePaintedScreenshot(browser, 'editor-hand-written');
  });

  it('an accepted AI edit is marked, and hovering it names its origin and day', async () => {
    const { browser } = session;
    const at = '2024-01-01T00:00:00.000Z';
    const proposal = {
      id: 'c1',
      target_kind: 'document',
      target: { kind: 'document', document_id: DOC_ID },
      anchor: { state: 'attached', text_snapshot: 'quick brown fox', prefix: '', suffix: '' },
      body: 'A livelier fox',
      author: 'ai',
      proposed_edit: { replacement: 'swift red fox', author: 'ai', created_at: at },
      links: [],
      mentions: [],
      created_at: at,
      updated_at: at,
    };
    writeFileSync(join(workspace, '.tavlin/annotations.json'), JSON.stringify({ annotations: [proposal] }, null, 2));
    await browser.refresh();
    await waitForReady(browser);
    await clickRow(browser, 'Editor notes');
    await waitFor('the comment mark', async () => (await commentText(browser, 'c1')) === 'quick brown fox', 15_000);
    // The comment's rail stands beside its line.
    const rail = await waitFor('the comment rail beside its line', () =>
      browser.execute(() => {
        const rail = document.querySelector('.rail[data-comment-rail-id="c1"]')?.getBoundingClientRect();
        const mark = document.querySelector('span.comment-mark[data-comment-id="c1"]')?.getBoundingClientRect();
        if (!rail || !mark || rail.height < 1) return null;
        return { overlaps: rail.top < mark.bottom && rail.bottom > mark.top, leftOfText: rail.left < mark.left };
      }),
    );
    expect(rail).toEqual({ overlaps: true, leftOfText: true });
    await browser.execute(() => (document.querySelector('span.comment-mark[data-comment-id="c1"]') as HTMLElement).click());
    await pointerClick(browser, 'button', 'Accept');
    await waitFor('the accepted edit in the text', async () => (await editorText(browser)).includes('swift red fox'), 5_000);
    expect(await commentText(browser, 'c1')).toBe('swift red fox');
    // Hovered until the acceptance is stored with the comment.
    const tooltip = await waitFor('the provenance tooltip', () =>
      browser.execute(() => {
        document.querySelector('.ai-provenance')?.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
        return document.querySelector('.ai-provenance-tooltip')?.textContent ?? `${document.querySelectorAll('.ai-provenance').length}`;
      }).then((text) => (text.startsWith('AI') ? text : undefined)),
    5_000).catch(async (error) => {
      console.log('DEBUG', await browser.execute(() => `${document.querySelectorAll('.ai-provenance').length}|${document.querySelector('[data-ai-provenance]')?.getAttribute('data-ai-provenance')}`));
      throw error;
    });
    expect(tooltip).toMatch(/^AI · [A-Z][a-z]{2} \d{1,2}, \d{4}$/u);
    await savePaintedScreenshot(browser, 'editor-ai-provenance');
  });
});

describe('the open document in the real app: keys in nested blocks, its overview', () => {
  let session: Session;
  const NEST_ID = 'doc_nesting_e2e';

  const blockOf = (browser: Browser, text: string) =>
    browser.execute((needle: string) => {
      const content = [...document.querySelectorAll<HTMLElement>('[data-testid="document-editor"] .bn-inline-content')].find((p) => p.textContent?.includes(needle));
      // How many block groups hold the block: 1 at the top level.
      let depth = 0;
      for (let el = content?.parentElement; el; el = el.parentElement) if (el.classList.contains('bn-block-group')) depth++;
      const active = document.activeElement;
      return {
        found: Boolean(content),
        depth,
        focusInEditor: Boolean(active?.closest('[data-testid="document-editor"] .ProseMirror')),
        focused: active ? `<${active.tagName.toLowerCase()}${active.getAttribute('role') ? ` role=${active.getAttribute('role')}` : ''}${active.getAttribute('aria-label') ? ` "${active.getAttribute('aria-label')}"` : ''}>` : 'nothing',
      };
    }, text);

  beforeAll(async () => {
    session = await startSession({ home: makeHome() });
    await waitForReady(session.browser);
    const workspace = await defaultWorkspace(session.home);
    const folderId = firstFolderId(workspace);
    const at = '2024-01-01T00:00:00.000Z';
    writeFileSync(
      join(workspace, 'documents/Drafts/Short-lived notes.md'),
      `---\nid: doc_short_lived_e2e\ntitle: Short-lived notes\nfolder_id: ${folderId}\ninquiry: Is this worth keeping?\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\nSoon gone.\n`,
    );
    writeFileSync(
      join(workspace, 'documents/Drafts/Nesting notes.md'),
      `---\nid: ${NEST_ID}\ntitle: Nesting notes\nfolder_id: ${folderId}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\nFirst block.\n\nSecond block.\n\nThird block.\n`,
    );
    await session.browser.refresh();
    await waitForReady(session.browser);
    await clickRow(session.browser, 'Nesting notes');
    await waitFor('the editor text', async () => (await editorText(session.browser)).includes('Third block.'), 15_000);
  });
  afterAll(async () => {
    await session?.end();
  });

  it('Tab nests a block where it can and otherwise keeps the caret in the text; Shift+Tab lifts it back', async () => {
    const { browser } = session;
    // The first block has nothing to nest under.
    await caretAfter(browser, 'First block.');
    await browser.keys(Key.Tab);
    expect(await blockOf(browser, 'First block.')).toMatchObject({ depth: 1, focusInEditor: true });
    await caretAfter(browser, 'Second block.');
    await browser.keys(Key.Tab);
    expect(await blockOf(browser, 'Second block.')).toMatchObject({ depth: 2, focusInEditor: true });
    // Nested once, it is its parent's only child: more Tabs change nothing and leave the focus.
    for (let i = 0; i < 3; i++) await browser.keys(Key.Tab);
    expect(await blockOf(browser, 'Second block.')).toMatchObject({ depth: 2, focusInEditor: true });
    for (const ch of ' More.') await browser.keys(ch);
    await waitFor('the typed text in the nested block', async () => (await editorText(browser)).includes('Second block. More.'));
    await browser.keys([Key.Shift, Key.Tab]);
    await browser.keys(Key.Shift);
    expect(await blockOf(browser, 'Second block.')).toMatchObject({ depth: 1, focusInEditor: true });
    for (let i = 0; i < 2; i++) {
      await browser.keys([Key.Shift, Key.Tab]);
      await browser.keys(Key.Shift);
    }
    expect(await blockOf(browser, 'Second block.')).toMatchObject({ depth: 1, focusInEditor: true });
    await savePaintedScreenshot(browser, 'editor-tab-nesting');
    // Over a selection, Tab goes on into the formatting toolbar.
    await browser.keys([Key.Shift, Key.Home]);
    await browser.keys(Key.Shift);
    await waitFor('the formatting toolbar', () => browser.execute(() => Boolean(document.querySelector('.bn-formatting-toolbar'))));
    await browser.keys(Key.Tab);
    expect(await browser.execute(() => Boolean(document.activeElement?.closest('.bn-formatting-toolbar')))).toBe(true);
  });

  it('the slash menu stays open while its filter is typed in a nested block, and inserts what it shows', async () => {
    const { browser } = session;
    await caretAfter(browser, 'Third block.');
    await browser.keys(Key.Tab);
    expect(await blockOf(browser, 'Third block.')).toMatchObject({ depth: 2 });
    await browser.keys(Key.Enter);
    // Typed as a writer types it, key after key, with no pause for the menu.
    for (const ch of '/table') await browser.keys(ch);
    // Open and filtered to the typed word (a closing menu fades out with its last items).
    const items = await waitFor('the slash menu filtered to the table', async () => {
      const shown = await browser.execute(() => [...document.querySelectorAll('.bn-suggestion-menu-item')].map((el) => el.textContent?.trim() ?? ''));
      return shown.some((t) => t.startsWith('Table')) ? shown : undefined;
    });
    expect(items.some((t) => t.startsWith('Table'))).toBe(true);
    await expectDrawn(browser, '.bn-suggestion-menu');
    await savePaintedScreenshot(browser, 'editor-slash-menu-nested');
    await browser.keys(Key.Enter);
    await waitFor('the table', () => browser.execute(() => Boolean(document.querySelector('[data-testid="document-editor"] table'))), 5_000);
    expect(await editorText(browser)).not.toContain('/table');
    // Tab walks the cells; past the last one the caret stays in the text.
    for (let i = 0; i < 8; i++) await browser.keys(Key.Tab);
    expect(await browser.execute(() => Boolean(document.activeElement?.closest('[data-testid="document-editor"] .ProseMirror')))).toBe(true);
  });

  it("the overview closes with its document: deleted from the overview, the next document opens without it", async () => {
    const { browser } = session;
    const overviewShown = () => browser.execute(() => Boolean(document.querySelector('[data-testid="inquiry-overview"]')));
    await clickRow(browser, 'Short-lived notes');
    await waitFor('the document', async () => (await editorText(browser)).includes('Soon gone.'), 15_000);
    await pointerClick(browser, '[data-testid="document-title-menu"]');
    await pointerClick(browser, '[role="menuitem"]', 'Overview');
    await waitFor('the overview', overviewShown);
    await pointerClick(browser, '[role="dialog"] button[aria-label="Document actions"]');
    await pointerClick(browser, '[role="menuitem"]', 'Delete');
    const question = await waitFor('the confirmation', () => browser.getAlertText().catch(() => undefined));
    expect(question).toBe('Delete "Short-lived notes"? This cannot be undone.');
    await browser.acceptAlert();
    await waitFor('the document closed', () =>
      browser.execute(() => document.querySelector('[data-testid="editor-pane"]')?.textContent?.includes('Select a document from the sidebar')),
    10_000);
    await clickRow(browser, 'Nesting notes');
    await waitFor('the next document', async () => (await editorText(browser)).includes('First block.'), 15_000);
    await savePaintedScreenshot(browser, 'editor-after-overview-delete');
    expect(await overviewShown()).toBe(false);
  });
});
