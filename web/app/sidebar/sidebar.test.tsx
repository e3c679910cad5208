import { afterEach, describe, expect, it, vi } from 'vitest';

import { cleanupUi, click, contextMenu, fire, findBy, findByText, keyDown, queryByText, renderUi } from '../../ui/testing/render';
import type { TreeNodeData } from '../../ui';
import type { DocumentListEntry, Folder } from '../../workspace';
import { DocumentTree } from './DocumentTree';
import {
  DOC_PATH_DRAG_TYPE,
  documentTreeData,
  folderNodeValue,
  mergeExpansion,
  onboardingCopy,
  pinnedItems,
  recentItems,
  type PinRef,
} from './treeData';

const folder = (id: string, name: string): Folder => ({ id, name, color: 'blue', sort_order: 0 }) as Folder;
const doc = (id: string, folderId: string, title = id, updated_at = '2026-01-01T00:00:00Z'): DocumentListEntry => ({
  id,
  title,
  folder_id: folderId,
  relativePath: `documents/${folderId}/${id}.md`,
  updated_at,
});

afterEach(cleanupUi);

describe('pinned items', () => {
  const folders = [folder('f1', 'Drafts'), folder('f2', 'Thesis')];
  const docs = [doc('d1', 'f1'), doc('d2', 'f2'), doc('d3', 'f2')];
  const ids = (refs: PinRef[]) => {
    const pinned = pinnedItems(refs, folders, docs);
    return { folders: pinned.folders.map((f) => f.id), documents: pinned.documents.map((d) => d.id) };
  };
  it.each<[string, PinRef[], { folders: string[]; documents: string[] }]>([
    ['nothing pinned', [], { folders: [], documents: [] }],
    ['a pinned document inside a pinned folder shows only in the folder', [{ kind: 'folder', id: 'f2' }, { kind: 'document', id: 'd2' }], { folders: ['f2'], documents: [] }],
    ['a pinned document elsewhere stays listed', [{ kind: 'folder', id: 'f2' }, { kind: 'document', id: 'd1' }], { folders: ['f2'], documents: ['d1'] }],
    ['pins of deleted folders and documents are not shown', [{ kind: 'folder', id: 'gone' }, { kind: 'document', id: 'gone' }], { folders: [], documents: [] }],
    ['a repeated pin counts once', [{ kind: 'document', id: 'd3' }, { kind: 'document', id: 'd3' }, { kind: 'folder', id: 'f1' }, { kind: 'folder', id: 'f1' }], { folders: ['f1'], documents: ['d3'] }],
  ])('%s', (_name, refs, expected) => expect(ids(refs)).toEqual(expected));
});

describe('tree data and expansion', () => {
  it('nests documents under their folders in order and leaves out documents of unknown folders', () => {
    const data = documentTreeData([folder('f1', 'Drafts'), folder('f2', 'Empty')], [doc('b', 'f1'), doc('a', 'f1'), doc('lost', 'nope')]);
    expect(data.map((n) => [n.value, n.label, n.children?.map((c) => c.label)])).toEqual([
      ['folder:f1', 'Drafts', ['b', 'a']],
      ['folder:f2', 'Empty', []],
    ]);
  });

  it('a list read again finds the node of every entry it kept, and a new entry gets a new node', () => {
    const nodes = new WeakMap<DocumentListEntry, TreeNodeData>();
    const kept = doc('a', 'f1');
    const first = documentTreeData([folder('f1', 'Drafts')], [kept, doc('b', 'f1')], nodes);
    const retitled = doc('b', 'f1', 'B again');
    const second = documentTreeData([folder('f1', 'Drafts')], [retitled, kept], nodes);
    expect(second[0].children?.[1]).toBe(first[0].children?.[0]);
    expect(second[0].children?.map((c) => c.label)).toEqual(['B again', 'a']);
  });

  it('the merged expansion map keeps only folders that still exist', () => {
    const current = { [folderNodeValue('f1')]: false, [folderNodeValue('gone')]: false };
    expect(mergeExpansion(current, { [folderNodeValue('f2')]: true }, [folder('f1', 'A'), folder('f2', 'B')])).toEqual({
      'folder:f1': false,
      'folder:f2': true,
    });
  });

  it('orders recent items newest first, then by title, then by key', () => {
    const same = '2026-02-01T10:00:00.000Z';
    const items = recentItems(
      [doc('d1', 'f', 'Zebra', same), doc('d2', 'f', 'Old', '2025-01-01T00:00:00.000Z')],
      [{ id: 's1', title: 'Apple', path: 'sources/a.md', updated_at: same } as never],
    );
    expect(items.map((i) => i.key)).toEqual(['source:s1', 'document:documents/f/d1.md', 'document:documents/f/d2.md']);
  });

  it.each([
    [null, 'Set up your workspace', true],
    [{ code: 'PREVIOUS_WORKSPACE_UNREACHABLE', cachedPath: '/mnt/x' }, 'Workspace not found', false],
    [{ code: 'DEFAULT_WORKSPACE_PATH_IS_FILE', path: '/h/Documents/Morva' }, 'Set up your workspace', false],
    [{ code: 'DEFAULT_WORKSPACE_CREATE_FAILED', path: '/p', message: 'denied' }, "Couldn't set up your workspace", false],
  ] as const)('onboarding for %o is titled %s', (error, title, guide) => {
    const copy = onboardingCopy(error as never);
    expect([copy.title, copy.showGuide]).toEqual([title, guide]);
  });

  it('fills the error fields into the onboarding text', () => {
    expect(onboardingCopy({ code: 'DEFAULT_WORKSPACE_CREATE_FAILED', path: '/p', message: 'denied' }).description).toBe(
      "We couldn't create a workspace at /p: denied. Choose a different location to continue.",
    );
    expect(onboardingCopy({ code: 'DEFAULT_WORKSPACE_RESOLVE_FAILED', message: 'no home' }).description).toBe(
      "We couldn't resolve your Documents folder (no home). Choose a workspace location manually.",
    );
  });
});

describe('the document tree', () => {
  const folders = [folder('f1', 'Drafts'), folder('f2', 'Thesis')];
  const docs = [doc('d1', 'f1', 'Field notes')];

  const dataTransfer = () => {
    const data = new Map<string, string>();
    return {
      get types() {
        return [...data.keys()];
      },
      setData: (type: string, value: string) => void data.set(type, value),
      getData: (type: string) => data.get(type) ?? '',
      dropEffect: 'none',
      effectAllowed: 'all',
    };
  };
  const drag = (type: string, target: Element, transfer: ReturnType<typeof dataTransfer>) => {
    const event = new Event(type, { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'dataTransfer', { value: transfer });
    return fire(target, event);
  };
  const row = (label: string) => queryByText(label)!.closest('[data-kind]')!;
  const menuEntry = (label: string) =>
    [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((item) => item.textContent === label);

  it('marks the open document as the selected row', () => {
    const ui = renderUi(<DocumentTree folders={folders} documents={docs} selectedDocPath="documents/f1/d1.md" />);
    expect(ui.container.querySelector('[data-kind="document"][data-selected="true"]')?.textContent).toBe('Field notes');
    ui.rerender(<DocumentTree folders={folders} documents={docs} selectedDocPath={null} />);
    expect(ui.container.querySelector('[data-selected="true"]')).toBeNull();
  });

  it('after a new list, a row keeps its look and calls the handlers given last', () => {
    const first = vi.fn();
    const last = vi.fn();
    const ui = renderUi(<DocumentTree folders={folders} documents={docs} onSelectDocument={first} />);
    // The list read again: equal entries in new objects, one more, and the handler given anew.
    const again = [doc('d1', 'f1', 'Field notes'), doc('d2', 'f1', 'Chapter one')];
    ui.rerender(<DocumentTree folders={folders} documents={again} onSelectDocument={last} />);
    click(row('Field notes'));
    click(row('Chapter one'));
    expect(first).not.toHaveBeenCalled();
    expect(last.mock.calls).toEqual([['documents/f1/d1.md'], ['documents/f1/d2.md']]);
    ui.rerender(<DocumentTree folders={folders} documents={[doc('d1', 'f1', 'Retitled'), again[1]]} onSelectDocument={last} />);
    expect(queryByText('Field notes')).toBeNull();
    expect(row('Retitled')).not.toBeNull();
  });

  it('moves a dragged document onto a folder, and a folder accepts only document drags', () => {
    const onMove = vi.fn();
    renderUi(<DocumentTree folders={folders} documents={docs} onMoveDocument={onMove} />);
    const transfer = dataTransfer();
    drag('dragstart', row('Field notes'), transfer);
    expect(transfer.getData(DOC_PATH_DRAG_TYPE)).toBe('documents/f1/d1.md');
    expect(drag('dragover', row('Thesis'), transfer)).toBe(false);
    expect(row('Thesis').getAttribute('data-drop-target')).toBe('true');
    drag('drop', row('Thesis'), transfer);
    expect(onMove).toHaveBeenCalledWith('documents/f1/d1.md', 'f2');

    const other = dataTransfer();
    other.setData('text/plain', 'x');
    expect(drag('dragover', row('Drafts'), other)).toBe(true);
    drag('drop', row('Drafts'), other);
    expect(onMove).toHaveBeenCalledTimes(1);
  });

  it('offers only the menu entries whose handlers are given', async () => {
    renderUi(<DocumentTree folders={folders} documents={docs} onRenameDocument={() => {}} onPersistDocumentDelete={() => {}} />);
    expect(document.querySelector('[aria-label="More actions for Drafts"]')).toBeNull();
    click(document.querySelector('[aria-label="More actions for Field notes"]')!);
    await findByText('Rename');
    const entries = [...document.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent);
    expect(entries).toEqual(['Rename', 'Delete']);
  });

  it.each([
    ['Drafts', ['Rename']],
    ['Thesis', ['Rename', 'Delete']],
  ])('offers "Delete" only for a folder other than the default one, where new documents go (%s)', async (name, expected) => {
    renderUi(<DocumentTree folders={folders} documents={docs} onRenameFolder={() => {}} onPersistFolderDelete={() => {}} defaultFolderId="f1" />);
    contextMenu(row(name));
    await findByText('Rename');
    expect([...document.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent)).toEqual(expected);
  });

  it("mounts a row's menu only once it is asked for, by its button or a right-click", async () => {
    renderUi(<DocumentTree folders={folders} documents={docs} onRenameDocument={() => {}} onRenameFolder={() => {}} />);
    const withMenu = () => [...document.querySelectorAll('[aria-haspopup="menu"]')].map((b) => b.getAttribute('aria-label'));
    expect(withMenu()).toEqual([]);
    contextMenu(row('Field notes'));
    await findByText('Rename');
    expect(withMenu()).toEqual(['More actions for Field notes']);
    expect(document.querySelector('[aria-label="More actions for Field notes"]')?.getAttribute('aria-expanded')).toBe('true');
  });

  it('renames only to a new, non-blank title, once', async () => {
    const onRename = vi.fn();
    renderUi(<DocumentTree folders={folders} documents={docs} onRenameDocument={onRename} />);
    const rename = async (value: string, key: string) => {
      click(document.querySelector('[aria-label="More actions for Field notes"]')!);
      click(await findBy('the menu entry "Rename"', () => menuEntry('Rename')));
      const input = await findBy('the rename field', () => document.querySelector<HTMLInputElement>('input[aria-label="New name"]'));
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
      setter?.call(input, value);
      fire(input, new Event('input', { bubbles: true }));
      keyDown(input, { key });
      fire(input, new FocusEvent('focusout', { bubbles: true }));
      await findBy('the rename field to close', () => !document.querySelector('input[aria-label="New name"]'));
      await findBy('the menu to close', () => !menuEntry('Rename'));
    };
    await rename('Field notes', 'Enter');
    await rename('   ', 'Enter');
    await rename('Harbour', 'Escape');
    expect(onRename).not.toHaveBeenCalled();
    await rename('  Harbour survey ', 'Enter');
    expect(onRename).toHaveBeenCalledTimes(1);
    expect(onRename).toHaveBeenCalledWith('documents/f1/d1.md', 'Harbour survey');
  });

  it('deletes a document only after the writer confirms in the app\'s own dialog', async () => {
    const onDelete = vi.fn();
    const original = window.confirm;
    const engineBox = vi.fn<(message?: string) => boolean>(() => true);
    window.confirm = engineBox;
    renderUi(<DocumentTree folders={folders} documents={docs} onPersistDocumentDelete={onDelete} />);
    const question = 'Delete "Field notes"? This cannot be undone.';
    const dialogButton = (label: string) =>
      [...document.querySelectorAll<HTMLButtonElement>('[data-testid="confirm-delete"] button')].find((b) => b.textContent === label);
    // Each round waits for what it acts on: the menu entry (not the dialog's own "Delete" button,
    // which outlives the dialog's closing for a moment) and the dialog's button, and ends once the
    // dialog is gone.
    for (const answer of ['Cancel', 'Delete']) {
      click(document.querySelector('[aria-label="More actions for Field notes"]')!);
      click(await findBy('the menu entry "Delete"', () => menuEntry('Delete')));
      expect(await findByText(question)).toBeTruthy();
      click(await findBy(`the dialog's "${answer}" button`, () => dialogButton(answer)));
      await findBy('the dialog to close', () => !queryByText(question));
    }
    expect(engineBox).not.toHaveBeenCalled();
    expect(onDelete).toHaveBeenCalledTimes(1);
    window.confirm = original;
  });
});
