import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  type Browser,
  type Session,
  click,
  makeHome,
  pageText,
  pointerClick,
  savePaintedScreenshot as saveScreenshot,
  startSession,
  typeIntoLabelled,
  waitFor,
  waitForReady,
  waitForText,
} from './harness';

function treeLabels(browser: Browser): Promise<string[]> {
  return browser.execute(() =>
    [...document.querySelectorAll('[aria-label="Projects"] [data-kind="document"]')].map((row) => row.textContent?.trim() ?? ''),
  );
}

function draftsFiles(workspace: string): string[] {
  const dir = join(workspace, 'documents/Drafts');
  return existsSync(dir) ? readdirSync(dir).filter((name) => name.endsWith('.md')) : [];
}

// The frame as a writer first meets it: onboarding on a fresh home, then a workspace, the
// sidebar's document tree and the command palette.
describe('the app frame on a fresh home', () => {
  let session: Session;
  let workspace: string;

  beforeAll(async () => {
    const home = makeHome();
    // A file where the default workspace would go: the onboarding has to explain it.
    const documents = join(home.env.HOME!, 'Documents');
    mkdirSync(documents, { recursive: true });
    workspace = join(documents, 'Morva');
    writeFileSync(workspace, 'not a folder');
    session = await startSession({ home });
    await waitForReady(session.browser);
  });
  afterAll(async () => {
    await session?.end();
  });

  // The cases after the sidebar's work on the default workspace holding "Harbour survey", which
  // the cases before them leave; a case run without them sets up what it needs itself.
  async function ensureWorkspace(): Promise<void> {
    const { browser } = session;
    if (existsSync(join(workspace, '.tavlin/settings.json'))) return;
    // The file put in the way at the start goes: the default workspace is then set up on load.
    rmSync(workspace, { force: true });
    await browser.execute(() => localStorage.removeItem('tavlin:lastWorkspace'));
    await browser.refresh();
    await waitForReady(browser);
    await waitFor('the workspace files', () => existsSync(join(workspace, '.tavlin/settings.json')));
    await waitFor('the Drafts folder in the tree', () =>
      browser.execute(() => Boolean(document.querySelector('[aria-label="More actions for Drafts"]'))),
    );
  }
  async function ensureDocument(title: string): Promise<void> {
    const { browser } = session;
    await ensureWorkspace();
    if ((await treeLabels(browser)).includes(title)) return;
    await click(browser, 'button', 'More actions for Drafts');
    await click(browser, '[role="menuitem"]', 'Add Document');
    await typeIntoLabelled(browser, 'Document title', title);
    await pointerClick(browser, '.mantine-Modal-content button', 'Create');
    await waitFor(`"${title}" in the tree`, async () => (await treeLabels(browser)).includes(title));
    await waitFor('the dialog to close', () => browser.execute(() => !document.querySelector('.mantine-Modal-content')));
  }

  it('installs every hook the areas leave to the frame', async () => {
    const unset = await session.browser.execute(() => (window as unknown as { __morvaUnsetHooks?: () => string[] }).__morvaUnsetHooks?.() ?? ['the page offers no hook list']);
    expect(unset).toEqual([]);
  });

  it('explains why the default workspace could not be set up', async () => {
    const { browser } = session;
    const text = await waitForText(browser, 'A file (not a folder) exists at', '[data-testid="workspace-onboarding"]');
    expect(text).toContain(`A file (not a folder) exists at ${workspace}.`);
    expect(text).toContain('Choose Folder…');
    expect(await pageText(browser, 'nav, [class*="Navbar"]')).toContain('No workspace');
    await saveScreenshot(browser, 'frame-onboarding-file-in-the-way');
  });

  it('creates the workspace from the onboarding view once the way is clear', async () => {
    const { browser } = session;
    rmSync(workspace);
    // A remembered workspace that is gone offers to try again or to start fresh.
    await browser.execute((path: string) => localStorage.setItem('tavlin:lastWorkspace', path), join(workspace, '..', 'Gone'));
    await browser.refresh();
    await waitForReady(browser);
    const text = await waitForText(browser, 'Workspace not found', '[data-testid="workspace-onboarding"]');
    expect(text).toContain('Try Again');
    await saveScreenshot(browser, 'frame-onboarding-unreachable');

    await click(browser, 'button', 'Start fresh at ~/Documents/Morva');
    await waitFor('the workspace files', () => existsSync(join(workspace, '.tavlin/settings.json')));
    await waitForText(browser, 'Projects');
    await waitFor('the Drafts folder in the tree', () =>
      browser.execute(() => Boolean(document.querySelector('[aria-label="More actions for Drafts"]'))),
    );
    await waitFor('the onboarding to give way', () => browser.execute(() => !document.querySelector('[data-testid="no-workspace-view"]')));
    await waitForText(browser, 'Select a document from the sidebar');
    await saveScreenshot(browser, 'frame-workspace-empty');
  });

  it('creates, opens, renames and deletes a document from the sidebar', async () => {
    const { browser } = session;
    await click(browser, 'button', 'More actions for Drafts');
    await click(browser, '[role="menuitem"]', 'Add Document');
    await typeIntoLabelled(browser, 'Document title', 'Field notes');
    await saveScreenshot(browser, 'frame-new-document-dialog');
    await pointerClick(browser, '.mantine-Modal-content button', 'Create');
    await waitFor('the new document in the tree', async () => (await treeLabels(browser)).includes('Field notes'));
    await waitFor('the new document selected', () =>
      browser.execute(() => document.querySelector('[data-kind="document"][data-selected="true"]')?.textContent?.trim() === 'Field notes'),
    );
    expect(draftsFiles(workspace)).toHaveLength(1);
    expect(readFileSync(join(workspace, 'documents/Drafts', draftsFiles(workspace)[0]), 'utf8')).toContain('Field notes');
    await waitFor('the editor on the new document', () => browser.execute(() => Boolean(document.querySelector('[data-testid="document-editor"]'))));
    await waitFor('the dialog to close', () => browser.execute(() => !document.querySelector('.mantine-Modal-content')));
    // The new document is ready for writing: the keys go into its editor.
    await waitFor('the editor to take the focus', () => browser.execute(() => Boolean(document.activeElement?.closest('[data-testid="document-editor"] .ProseMirror'))));
    await browser.keys('Tide'.split(''));
    await waitFor('the typed text in the document', () =>
      browser.execute(() => (document.querySelector('[data-testid="document-editor"] .ProseMirror')?.textContent ?? '').includes('Tide')),
    );
    await saveScreenshot(browser, 'frame-document-open');

    await click(browser, 'button', 'More actions for Field notes');
    await click(browser, '[role="menuitem"]', 'Rename');
    const input = await browser.$('input[aria-label="New name"]');
    await input.waitForExist({ timeout: 5_000 });
    // The field opens focused with its text selected, so typing replaces it.
    await waitFor('the rename field to take the focus', () => browser.execute(() => document.activeElement?.getAttribute('aria-label') === 'New name'));
    await browser.keys('Harbour survey'.split(''));
    await browser.keys(Key.Enter);
    await waitFor('the renamed document in the tree', async () => (await treeLabels(browser)).includes('Harbour survey'));
    await waitFor('the renamed file', () => draftsFiles(workspace).some((name) => name.startsWith('harbour-survey')));
    expect(draftsFiles(workspace)).toHaveLength(1);
    // The renamed document stays the open, selected one.
    expect(
      await browser.execute(() => document.querySelector('[data-kind="document"][data-selected="true"]')?.textContent?.trim()),
    ).toBe('Harbour survey');

    await click(browser, 'button', 'Recent');
    await waitForText(browser, 'Updated ', '[role="region"]');
    expect(await pageText(browser, '[role="region"]')).toContain('Harbour survey');
    await saveScreenshot(browser, 'frame-recent');
  });

  it('opens the palette with Ctrl+Shift+P and finds the document from the workspace search', async () => {
    const { browser } = session;
    await ensureDocument('Harbour survey');
    await click(browser, '[data-kind="document"]', 'Harbour survey');
    await waitFor('the editor on the document', () => browser.execute(() => Boolean(document.querySelector('[data-testid="document-editor"]'))));
    // A start that never opens the palette loads none of its code: it comes from its own chunk,
    // whose style sheet the page links when the palette first opens.
    const paletteStyles = () => browser.execute(() => document.querySelectorAll('link[rel="stylesheet"][href*="CommandPalette-"]').length);
    expect(await paletteStyles()).toBe(0);
    await browser.action('key').down(Key.Ctrl).down(Key.Shift).down('P').up('P').up(Key.Shift).up(Key.Ctrl).perform();
    const search = await browser.$('input[aria-label="Search commands…"]');
    await search.waitForExist({ timeout: 5_000 });
    expect(await paletteStyles()).toBe(1);
    await waitForText(browser, 'Export', '.mantine-Spotlight-content');
    const commands = await pageText(browser, '.mantine-Spotlight-content');
    expect(commands).toContain('Open tasks');
    expect(commands).toContain('Insert inquiry…');
    await search.setValue('export');
    await waitFor('the palette narrowed to Export', async () => {
      const labels = await browser.execute(() =>
        [...document.querySelectorAll('.mantine-Spotlight-action')].map((el) => el.querySelector('[class*="actionLabel"]')?.textContent ?? el.textContent),
      );
      return labels.length > 0 && labels[0]?.startsWith('Export') ? labels : undefined;
    });
    await waitFor('the typed query', async () => (await search.getValue()) === 'export');
    await saveScreenshot(browser, 'frame-palette-commands');
    await browser.keys(Key.Escape);
    await waitFor('the palette to close', async () => !(await search.isExisting()));

    await click(browser, 'button', 'Search Workspace');
    const content = await browser.$('input[aria-label="Search workspace…"]');
    await content.waitForExist({ timeout: 5_000 });
    await content.setValue('harbour');
    await waitForText(browser, 'Harbour survey', '.mantine-Spotlight-content');
    await waitFor('the typed query', async () => (await content.getValue()) === 'harbour');
    await saveScreenshot(browser, 'frame-palette-search');
    await browser.keys(Key.Escape);
  });

  // The dialogs the frame mounts from their first opening on show at once on that opening.
  it('shows the export and remember dialogs on their first opening', async () => {
    const { browser } = session;
    await ensureDocument('Harbour survey');
    // Escape closes a dialog opened from a menu or the palette once these have gone: until then
    // the key goes to the closing menu's item or the palette's field, which keep it for themselves.
    const closeWithEscape = async (what: string) => {
      await waitFor(`the menu and palette gone from over the ${what}`, () =>
        browser.execute(() => !document.querySelector('[role="menu"], .mantine-Spotlight-content')),
      );
      await browser.keys(Key.Escape);
      await waitFor(`the ${what} to close`, () => browser.execute(() => !document.querySelector('.mantine-Modal-content')));
    };
    await click(browser, 'button', 'More actions for Harbour survey');
    await click(browser, '[role="menuitem"]', 'Export');
    await waitForText(browser, 'Export', '.mantine-Modal-content');
    await closeWithEscape('export dialog');

    await browser.action('key').down(Key.Ctrl).down(Key.Shift).down('P').up('P').up(Key.Shift).up(Key.Ctrl).perform();
    const search = await browser.$('input[aria-label="Search commands…"]');
    await search.waitForExist({ timeout: 5_000 });
    await search.setValue('Remember');
    await click(browser, '.mantine-Spotlight-actionLabel', 'Remember…');
    await waitForText(browser, 'Remember', '.mantine-Modal-content');
    expect(await browser.execute(() => Boolean(document.querySelector('.mantine-Modal-content textarea')))).toBe(true);
    await closeWithEscape('remember dialog');
  });

  // This machine has neither a file manager on the session bus nor a handler for folders.
  it('says so when no file manager can show the document', async () => {
    const { browser } = session;
    await ensureDocument('Harbour survey');
    await click(browser, 'button', 'More actions for Harbour survey');
    await click(browser, '[role="menuitem"]', 'Show in file manager');
    await waitForText(browser, "Couldn't show in file manager", 'body', 15_000);
  });

  it('follows forwarded menu commands and bits saved by the capture window', async () => {
    const { browser } = session;
    await ensureWorkspace();
    const emit = (event: string, payload: unknown) =>
      browser.execute((e: string, p: unknown) => (window as any).__TAVLIN_IPC__.emit(e, p), event, payload);
    await emit('tavlin://menu-command', 'new-document');
    await waitForText(browser, 'New Document', '.mantine-Modal-content');
    await click(browser, 'button', 'Cancel');
    await waitFor('the dialog to close', () => browser.execute(() => !document.querySelector('.mantine-Modal-content')));
    await emit('tavlin://menu-command', 'no-such-item');

    const bitsCount = () =>
      browser.execute(() => {
        const bits = [...document.querySelectorAll('button')].find((b) => b.textContent?.startsWith('Bits'));
        return bits?.textContent?.replace('Bits', '').trim();
      });
    expect(await bitsCount()).toBe('0');
    const bit = { id: 'bit-e2e-1', body: 'A fragment', created_at: '2026-12-16T00:00:00.000Z' };
    await emit('tavlin://bit-created', bit);
    await emit('tavlin://bit-created', bit);
    await waitFor('the new bit to be counted', async () => (await bitsCount()) === '1');
  });

  it('pins a folder into its own section and unpins it', async () => {
    const { browser } = session;
    await ensureWorkspace();
    await click(browser, 'button', 'More actions for Drafts');
    await click(browser, '[role="menuitem"]', 'Pin');
    await waitFor('the Pinned section', () =>
      browser.execute(() => Boolean(document.querySelector('[aria-label="Pinned"] [data-kind="folder"]'))),
    );
    expect(JSON.parse(readFileSync(join(workspace, '.tavlin/settings.json'), 'utf8')).pinned_refs).toEqual([
      { kind: 'folder', id: expect.any(String) },
    ]);
    await saveScreenshot(browser, 'frame-pinned');
    await click(browser, 'button', 'More actions for Drafts');
    await click(browser, '[role="menuitem"]', 'Unpin');
    await waitFor('the Pinned section to go', () => browser.execute(() => !document.querySelector('[aria-label="Pinned"]')));
  });

  // The document's row takes its id from its list entry: pinning it from the row's menu, with
  // the pointer, pins that document and shows it in the Pinned section.
  it('pins a document from its row with the pointer and unpins it', async () => {
    const { browser } = session;
    await ensureDocument('Harbour survey');
    const file = draftsFiles(workspace).find((name) => readFileSync(join(workspace, 'documents/Drafts', name), 'utf8').includes('title: Harbour survey'))!;
    const id = /^id: (.+)$/m.exec(readFileSync(join(workspace, 'documents/Drafts', file), 'utf8'))![1].trim();
    await pointerClick(browser, 'button', 'More actions for Harbour survey');
    await pointerClick(browser, '[role="menuitem"]', 'Pin');
    await waitFor('the document pinned', () => JSON.parse(readFileSync(join(workspace, '.tavlin/settings.json'), 'utf8')).pinned_refs?.length > 0);
    expect(JSON.parse(readFileSync(join(workspace, '.tavlin/settings.json'), 'utf8')).pinned_refs).toEqual([{ kind: 'document', id }]);
    // Shown in the Pinned section as well as in its folder's tree.
    const pinnedButton = () =>
      browser.execute(() => [...document.querySelectorAll('[aria-label="Sidebar"] button')].some((b) => !b.closest('[role="tree"]') && b.textContent?.trim() === 'Harbour survey'));
    await waitFor('the pinned document shown', pinnedButton);
    await saveScreenshot(browser, 'frame-pinned-document');
    await pointerClick(browser, '[aria-label="Projects"] button', 'More actions for Harbour survey');
    await pointerClick(browser, '[role="menuitem"]', 'Unpin');
    await waitFor('the pinned document gone', async () => !(await pinnedButton()));
  });

  it('shows the project view of a folder, and offers no "Delete" for the default folder', async () => {
    const { browser } = session;
    await ensureDocument('Harbour survey');
    await click(browser, 'button', 'More actions for Drafts');
    await click(browser, '[role="menuitem"]', 'View Project');
    await waitForText(browser, 'Source conventions');
    expect(await pageText(browser, 'main')).toContain('Harbour survey');
    await saveScreenshot(browser, 'frame-project-view');

    // New documents go to the default folder: it cannot be deleted, so its menu does not offer it.
    await click(browser, 'button', 'More actions for Drafts');
    const entries = await waitFor('the folder menu', async () => {
      const labels = await browser.execute(() => [...document.querySelectorAll('[role="menuitem"]')].map((item) => item.textContent?.trim() ?? ''));
      return labels.length > 0 ? labels : null;
    });
    expect(entries).toContain('Rename');
    expect(entries).not.toContain('Delete');
    await saveScreenshot(browser, 'frame-default-folder-menu');
    await browser.keys(Key.Escape);
    await waitFor('the menu closed', () => browser.execute(() => document.querySelector('[role="menuitem"]') === null));
    expect(await treeLabels(browser)).toEqual(['Harbour survey']);
    await click(browser, '[data-kind="document"]', 'Harbour survey');
    await waitFor('the editor on the document', () => browser.execute(() => Boolean(document.querySelector('[data-testid="document-editor"]'))));
  });

  it('deletes the document after the confirmation', async () => {
    const { browser } = session;
    await ensureDocument('Harbour survey');
    await click(browser, 'button', 'More actions for Harbour survey');
    await click(browser, '[role="menuitem"]', 'Delete');
    await waitForText(browser, 'Delete "Harbour survey"? This cannot be undone.', '[data-testid="confirm-delete"]');
    await pointerClick(browser, '[data-testid="confirm-delete"] button', 'Delete');
    await waitFor('the document to leave the tree', async () => (await treeLabels(browser)).length === 0);
    await waitFor('the file to be removed', () => draftsFiles(workspace).length === 0);
    await waitForText(browser, 'Select a document from the sidebar');
    await saveScreenshot(browser, 'frame-after-delete');
  });
});
