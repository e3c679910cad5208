import { MantineProvider } from '@mantine/core';
import { notifications as mantineNotifications } from '@mantine/notifications';
import { act, type ReactNode } from 'react';
import * as Y from 'yjs';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { aiProvenanceCueSetting } from '../core';
import { setWorkspaceStorageImpl, useWorkspaceStore, type DocumentRecord, type TextAnchor, type WorkspaceStorageImpl } from '../workspace';
import { TextSelection } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';

import { EditorPane, SPELLCHECK_MAX_BLOCKS, DOCUMENT_SAVE_DEBOUNCE_MS, DOCUMENT_SAVE_MAX_WAIT_MS, EDIT_EXPORT_PAUSE_MS, EDITOR_MAX_BODY_CHARS } from './EditorPane';
import { activeEditorHandle } from './handle';
import { configureEditor, editorHooks } from './hooks';
import { useDocumentStore } from './stores';
import { CONDITION_WAIT } from '../core/testing/waits';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const ROOT = '/ws';
const PATH = 'documents/Drafts/Draft.md';
const record: DocumentRecord = {
  id: 'd1',
  title: 'Draft',
  folder_id: 'f1',
  created_at: '2024-01-01T00:00:00.000Z',
  updated_at: '2024-01-01T00:00:00.000Z',
  last_opened_at: '2024-01-01T00:00:00.000Z',
  body: 'First paragraph here.\n',
};

let root: Root;
let container: HTMLDivElement;
const saved: DocumentRecord[] = [];
const states: Uint8Array[] = [];
let failSaves = false;
// What the workspace reads back: the record and the stored editor state.
let stored: { document: DocumentRecord; state: Uint8Array | null } = { document: record, state: null };

function render(node: ReactNode) {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  act(() => root.render(<MantineProvider env="test">{node}</MantineProvider>));
}

// The editor itself is loaded on first use; load it once up front so each case waits only for its mount.
beforeAll(async () => {
  await import('./DocumentEditor');
});

beforeEach(async () => {
  saved.length = 0;
  states.length = 0;
  failSaves = false;
  stored = { document: record, state: null };
  setWorkspaceStorageImpl({
    loadDocument: async () => stored.document,
    loadDocumentState: async () => stored.state,
    saveDocument: async (_root: string, _path: string, document: DocumentRecord) => {
      if (failSaves) throw new Error('disk full');
      saved.push(document);
    },
    saveDocumentState: async (_root: string, _id: string, bytes: Uint8Array) => void states.push(bytes),
  } as unknown as WorkspaceStorageImpl);
  useWorkspaceStore.setState({ workspace: { rootPath: ROOT, folders: [], settings: {} as never } });
  await useDocumentStore.getState().openDocument(ROOT, PATH);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  useDocumentStore.getState().closeDocument();
  setWorkspaceStorageImpl(null);
  vi.useRealTimers();
});

/** The editor has mounted (the first mount of a run also compiles the engine). */
const mounted = () => vi.waitFor(() => expect(activeEditorHandle()).not.toBeNull(), CONDITION_WAIT);

const pane = () => <EditorPane leftPanelOpened rightPanelOpened={false} findOpen={false} onOpenFind={() => {}} onCloseFind={() => {}} />;

describe('editor pane', () => {
  it('a document larger than the editor holds says so and offers the file elsewhere instead of opening', async () => {
    const big = { ...record, body: `${'word '.repeat(EDITOR_MAX_BODY_CHARS / 5)}end\n` };
    setWorkspaceStorageImpl({ loadDocument: async () => big, loadDocumentState: async () => null, saveDocument: async () => void saved.push(big) } as unknown as WorkspaceStorageImpl);
    useDocumentStore.getState().closeDocument();
    await useDocumentStore.getState().openDocument(ROOT, PATH);
    render(pane());
    const notice = container.querySelector('[data-testid="document-too-large"]');
    expect(notice?.textContent).toContain('This document is too large for the editor (2.0 MB; it holds up to 2.0 MB).');
    expect(notice?.querySelector('button')?.textContent).toBe('Show in file manager');
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(activeEditorHandle()).toBeNull();
    expect(container.querySelector('.ProseMirror')).toBeNull();
    expect(saved).toEqual([]);
  });

  it.each([
    ['640,000 one-letter paragraphs', Array.from({ length: 640_000 }, () => 'a').join('\n\n'), '(640,000 blocks; it holds up to 10,000)'],
    ['a list nested 1,300 levels deep', Array.from({ length: 1300 }, (_, i) => `${'  '.repeat(i)}- item`).join('\n'), '(lists or quotes nested 1,300 deep; it holds up to 32)'],
  ])('a document of %s, within the characters it holds, gets the same notice without the editor', async (_name, body, size) => {
    const many = { ...record, body };
    setWorkspaceStorageImpl({ loadDocument: async () => many, loadDocumentState: async () => null, saveDocument: async () => void saved.push(many) } as unknown as WorkspaceStorageImpl);
    useDocumentStore.getState().closeDocument();
    await useDocumentStore.getState().openDocument(ROOT, PATH);
    render(pane());
    expect(container.querySelector('[data-testid="document-too-large"]')?.textContent).toContain(`This document is too large for the editor ${size}.`);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(activeEditorHandle()).toBeNull();
    expect(container.querySelector('.ProseMirror')).toBeNull();
    expect(saved).toEqual([]);
  });

  it('shows the document, registers its handle and saves an edit after the pause', async () => {
    render(pane());
    await mounted();
    expect(container.textContent).toContain('First paragraph here.');
    vi.useFakeTimers();
    act(() => {
      activeEditorHandle()?.appendBitBlocks('Added by a bit.');
    });
    act(() => void vi.advanceTimersByTime(0));
    expect(useDocumentStore.getState().dirty).toBe(true);
    expect(useDocumentStore.getState().document?.body).toContain('Added by a bit.');
    expect(saved).toHaveLength(0);
    await act(async () => void (await vi.advanceTimersByTimeAsync(DOCUMENT_SAVE_DEBOUNCE_MS)));
    expect(saved.at(-1)?.body).toContain('Added by a bit.');
    expect(states.length).toBeGreaterThan(0);
    expect(useDocumentStore.getState().dirty).toBe(false);
  });

  it('a failed save keeps the text, says so, and the next edit saves again', async () => {
    render(pane());
    await mounted();
    vi.useFakeTimers();
    failSaves = true;
    act(() => void activeEditorHandle()?.appendBitBlocks('Kept despite the failure.'));
    await act(async () => void (await vi.advanceTimersByTimeAsync(DOCUMENT_SAVE_DEBOUNCE_MS + 10)));
    expect(container.querySelector('[data-testid="editor-save-error"]')?.textContent).toContain('Failed to save documents/Drafts/Draft.md: disk full');
    expect(useDocumentStore.getState().dirty).toBe(true);
    failSaves = false;
    act(() => void activeEditorHandle()?.appendBitBlocks('One more.'));
    await act(async () => void (await vi.advanceTimersByTimeAsync(DOCUMENT_SAVE_DEBOUNCE_MS + 10)));
    expect(saved.at(-1)?.body).toContain('Kept despite the failure.');
    expect(saved.at(-1)?.body).toContain('One more.');
    expect(container.querySelector('[data-testid="editor-save-error"]')).toBeNull();
  });

  it('typing reaches the record once it pauses; saving, leaving the editor and outside changes take it in first', async () => {
    const presence = vi.fn();
    render(<EditorPane leftPanelOpened rightPanelOpened={false} findOpen={false} onOpenFind={() => {}} onCloseFind={() => {}} onCommentRangePresenceChange={presence} />);
    await mounted();
    const editable = container.querySelector('.ProseMirror') as HTMLElement & { editor: { view: EditorView } };
    const view = editable.editor.view;
    const type = (text: string) =>
      act(() => {
        view.focus();
        view.dispatch(view.state.tr.insertText(text, view.state.doc.content.size - 3));
      });
    const body = () => useDocumentStore.getState().document?.body ?? '';
    vi.useFakeTimers();
    const reports = presence.mock.calls.length;

    type('a');
    type('b');
    act(() => void vi.advanceTimersByTime(EDIT_EXPORT_PAUSE_MS - 1));
    expect(view.hasFocus()).toBe(true);
    expect(body()).not.toContain('ab');
    // Unsaved from the first key, so an outside change meets a dirty record.
    expect(useDocumentStore.getState().dirty).toBe(true);
    act(() => void vi.advanceTimersByTime(1));
    expect(body()).toContain('ab');
    // The save still follows the last key after the usual pause.
    expect(saved).toHaveLength(0);
    await act(async () => void (await vi.advanceTimersByTimeAsync(DOCUMENT_SAVE_DEBOUNCE_MS - EDIT_EXPORT_PAUSE_MS)));
    expect(saved.at(-1)?.body).toContain('ab');
    // Edits without comments leave the reported comment presence alone.
    expect(presence.mock.calls.length).toBe(reports);

    type('c');
    await act(async () => void (await useDocumentStore.getState().saveCurrentDocument(ROOT)));
    expect(saved.at(-1)?.body).toContain('abc');

    type('d');
    act(() => void editable.dispatchEvent(new FocusEvent('blur')));
    expect(body()).toContain('abcd');

    type('e');
    let branch = '';
    await act(async () => void (branch = (await useDocumentStore.getState().handleExternalFileChange(ROOT, { kind: 'modify', relative_path: PATH })).branch));
    expect(branch).toBe('dirty-refuse');
    expect(body()).toContain('abcde');
  });

  it('steady typing that never pauses is saved at the latest two seconds after its first unsaved key', async () => {
    render(pane());
    await mounted();
    const view = (container.querySelector('.ProseMirror') as HTMLElement & { editor: { view: EditorView } }).editor.view;
    vi.useFakeTimers();
    // A key every 150 ms: the typing pause and the save's pause never come.
    let typed = '';
    for (let i = 0; i < 40; i += 1) {
      const ch = String.fromCharCode(97 + (i % 26));
      typed += ch;
      act(() => {
        view.focus();
        view.dispatch(view.state.tr.insertText(ch, view.state.doc.content.size - 3));
      });
      await act(async () => void (await vi.advanceTimersByTimeAsync(150)));
      const elapsed = (i + 1) * 150;
      // Everything typed up to the last longest wait is saved.
      if (elapsed >= DOCUMENT_SAVE_MAX_WAIT_MS + 150) expect(saved.length).toBeGreaterThan(0);
    }
    const last = saved.at(-1)?.body ?? '';
    // The last save holds every key typed up to two seconds before the typing stopped.
    expect(last).toContain(typed.slice(0, typed.length - Math.ceil(DOCUMENT_SAVE_MAX_WAIT_MS / 150)));
    expect(saved.length).toBeGreaterThanOrEqual(2);
  });

  it('a key typed while a save is under way is saved at the latest two seconds after it, on a page that is never idle', async () => {
    render(pane());
    await mounted();
    const view = (container.querySelector('.ProseMirror') as HTMLElement & { editor: { view: EditorView } }).editor.view;
    vi.useFakeTimers();
    // The page never goes idle between keys: each idle wait runs out its time, so keys arrive
    // between the export and the save that follows it.
    const idle = globalThis as { requestIdleCallback?: unknown };
    const hadIdle = 'requestIdleCallback' in idle;
    const previous = idle.requestIdleCallback;
    idle.requestIdleCallback = (cb: () => void, options?: { timeout: number }) => setTimeout(cb, options?.timeout ?? 0);
    try {
      const start = Date.now();
      const keys: Array<{ at: number; typed: string }> = [];
      let typed = '';
      for (let i = 0; i < 48; i += 1) {
        typed += String.fromCharCode(97 + (i % 26));
        keys.push({ at: Date.now() - start, typed });
        const ch = typed.at(-1) as string;
        act(() => {
          view.focus();
          view.dispatch(view.state.tr.insertText(ch, view.state.doc.content.size - 3));
        });
        await act(async () => void (await vi.advanceTimersByTimeAsync(150)));
        const now = Date.now() - start;
        const due = keys.filter((k) => k.at <= now - DOCUMENT_SAVE_MAX_WAIT_MS).at(-1);
        if (due) expect(saved.at(-1)?.body ?? '', `at ${now} ms, the key typed at ${due.at} ms`).toContain(due.typed);
      }
    } finally {
      if (hadIdle) idle.requestIdleCallback = previous;
      else delete idle.requestIdleCallback;
    }
  });

  it('takes no edits while another document opens, without building its view again', async () => {
    render(pane());
    await mounted();
    const element = () => container.querySelector('.ProseMirror') as HTMLElement & { editor: { view: EditorView } };
    const view = element().editor.view;
    expect(element().getAttribute('contenteditable')).toBe('true');
    act(() => useDocumentStore.setState({ pendingRelativePath: 'documents/Drafts/Other.md' }));
    expect(element().getAttribute('contenteditable')).toBe('false');
    act(() => useDocumentStore.setState({ pendingRelativePath: null }));
    expect(element().getAttribute('contenteditable')).toBe('true');
    expect(element().editor.view).toBe(view);
  });

  it("a long document's spellcheck notice is shown once its first frame is painted, not while it is built", async () => {
    // A notice entering the page measures itself: in the mount that lays out the whole document.
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
    const show = vi.spyOn(mantineNotifications, 'show');
    const body = Array.from({ length: SPELLCHECK_MAX_BLOCKS }, (_, i) => `Paragraph ${i + 1} of the draft.`).join('\n\n');
    act(() => useDocumentStore.setState((s) => ({ document: { ...record, body }, documentRevision: s.documentRevision + 1 })));
    try {
      render(pane());
      await mounted();
      const notices = () => show.mock.calls.filter(([data]) => data.title === 'Spellcheck paused on long document');
      expect(container.querySelector('.ProseMirror')?.getAttribute('spellcheck')).toBe('false');
      expect(notices()).toHaveLength(0);
      act(() => frames.splice(0).forEach((frame) => frame(performance.now())));
      await vi.waitFor(() => expect(notices()).toHaveLength(1), CONDITION_WAIT);
    } finally {
      vi.restoreAllMocks();
    }
  });

  it("a document's blocks are built off the page and join it at once, in the editor's place, with the comment layers beside the text", async () => {
    // Each block put one by one into the live page costs the web view its own check of the
    // page's styles; built apart, the whole text joins the page in one insertion.
    const body = Array.from({ length: 40 }, (_, i) => `Paragraph ${i + 1} of the draft.`).join('\n\n');
    act(() => useDocumentStore.setState((s) => ({ document: { ...record, body }, documentRevision: s.documentRevision + 1 })));
    const added: Element[] = [];
    const observer = new MutationObserver((records) => {
      for (const r of records) for (const node of r.addedNodes) if (node instanceof Element) added.push(node);
    });
    observer.observe(document.body, { childList: true, subtree: true });
    try {
      render(pane());
      await mounted();
      for (const r of observer.takeRecords()) for (const node of r.addedNodes) if (node instanceof Element) added.push(node);
    } finally {
      observer.disconnect();
    }
    const blocksAddedAlone = added.filter((node) => node.matches('.bn-block-outer'));
    expect(blocksAddedAlone).toHaveLength(0);
    const editable = container.querySelector('.ProseMirror') as HTMLElement;
    expect(editable.closest('.bn-container')).not.toBeNull();
    expect(editable.querySelectorAll('.bn-block-outer')).toHaveLength(40);
    expect(editable.textContent).toContain('Paragraph 40 of the draft.');
    // The comment layers stand beside the text, not inside it.
    await act(async () => void (await new Promise((r) => requestAnimationFrame(() => r(null)))));
    expect(editable.querySelector('.rail-layer, .comment-boundary-handle-layer')).toBeNull();
    expect(editable.parentElement?.querySelector(':scope > .rail-layer')).not.toBeNull();
    expect(editable.parentElement?.querySelector(':scope > .comment-boundary-handle-layer')).not.toBeNull();
  });

  it("Tab in a table's last cell adds a row, in a view built off the page", async () => {
    const body = 'Before the table.\n\n| Name | Role |\n| --- | --- |\n| Ada | Author |\n';
    act(() => useDocumentStore.setState((s) => ({ document: { ...record, body }, documentRevision: s.documentRevision + 1 })));
    render(pane());
    await mounted();
    const editable = container.querySelector('.ProseMirror') as HTMLElement & { editor: { view: EditorView } };
    const view = editable.editor.view;
    expect(editable.querySelectorAll('table tr')).toHaveLength(2);
    let lastCellText = -1;
    view.state.doc.descendants((node, pos) => {
      if (node.isTextblock && node.textContent === 'Author') lastCellText = pos + node.nodeSize - 1;
    });
    act(() => view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, lastCellText))));
    act(() => void editable.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', code: 'Tab', bubbles: true, cancelable: true })));
    expect(editable.querySelectorAll('table tr')).toHaveLength(3);
  });

  it('the Yjs state read right after an edit holds it, and undo takes in what was still waiting', async () => {
    render(pane());
    await mounted();
    const stateText = () => {
      const doc = new Y.Doc();
      Y.applyUpdate(doc, activeEditorHandle()!.captureDocumentState());
      return doc.getXmlFragment('prosemirror').toString();
    };
    act(() => void activeEditorHandle()?.appendBitBlocks('First addition.'));
    expect(stateText()).toContain('First addition.');
    // Past the undo grouping time, so the next edit is an undo step of its own.
    await act(async () => void (await new Promise((r) => setTimeout(r, 700))));
    act(() => void activeEditorHandle()?.appendBitBlocks('Second addition.'));
    const editable = container.querySelector('.ProseMirror') as HTMLElement;
    act(() => void editable.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', code: 'KeyZ', ctrlKey: true, bubbles: true, cancelable: true })));
    expect(editable.textContent).toContain('First addition.');
    expect(editable.textContent).not.toContain('Second addition.');
    expect(stateText()).not.toContain('Second addition.');
  });

  it('a document reopened with the state its editor wrote as it closed shows it, and takes edits, undo and saves as before', async () => {
    render(pane());
    await mounted();
    act(() => void activeEditorHandle()?.appendBitBlocks('Written before closing.'));
    const written = states.length;
    act(() => root.unmount());
    await vi.waitFor(() => expect(states.length).toBeGreaterThan(written), CONDITION_WAIT);
    // Read back from the disk: the same bytes, in a buffer of their own.
    stored = { document: useDocumentStore.getState().document as DocumentRecord, state: Uint8Array.from(states.at(-1) as Uint8Array) };
    useDocumentStore.getState().closeDocument();
    await useDocumentStore.getState().openDocument(ROOT, PATH);
    expect(useDocumentStore.getState().documentState).not.toBeNull();
    render(pane());
    await mounted();
    const editable = () => container.querySelector('.ProseMirror') as HTMLElement;
    const stateText = () => {
      const doc = new Y.Doc();
      Y.applyUpdate(doc, activeEditorHandle()!.captureDocumentState());
      return doc.getXmlFragment('prosemirror').toString();
    };
    expect(editable().textContent).toContain('First paragraph here.Written before closing.');
    await act(async () => void (await new Promise((r) => setTimeout(r, 700))));
    act(() => void activeEditorHandle()?.appendBitBlocks('Written after reopening.'));
    expect(editable().textContent?.split('Written after reopening.').length).toBe(2);
    expect(stateText()).toContain('Written after reopening.');
    act(() => void editable().dispatchEvent(new KeyboardEvent('keydown', { key: 'z', code: 'KeyZ', ctrlKey: true, bubbles: true, cancelable: true })));
    expect(editable().textContent).not.toContain('Written after reopening.');
    expect(editable().textContent).toContain('Written before closing.');
    expect(stateText()).not.toContain('Written after reopening.');
    expect(stateText()).toContain('Written before closing.');
  });

  it('a restore right after an edit stays: the replaced text is neither written nor brought back by a remount', async () => {
    render(pane());
    await mounted();
    const fragment = (bytes: Uint8Array | null | undefined) => {
      if (!bytes || bytes.byteLength === 0) return '';
      const doc = new Y.Doc();
      Y.applyUpdate(doc, bytes);
      return doc.getXmlFragment('prosemirror').toString();
    };
    vi.useFakeTimers();
    act(() => void activeEditorHandle()?.appendBitBlocks('Edited before the restore.'));
    act(() => void vi.advanceTimersByTime(0));
    await act(async () => void (await useDocumentStore.getState().restoreWorkingTree(ROOT, { body: 'Restored body.\n', inquiryBase: null })));
    const written = states.length;
    await act(async () => void (await vi.advanceTimersByTimeAsync(DOCUMENT_SAVE_DEBOUNCE_MS + 10)));
    vi.useRealTimers();
    await mounted();
    expect(states.slice(written).map(fragment).filter((f) => f.includes('Edited before the restore.'))).toEqual([]);
    expect(fragment(useDocumentStore.getState().documentState)).not.toContain('Edited before the restore.');
    expect(saved.at(-1)?.body).toBe('Restored body.\n');
    // Another view and back: the editor mounts again from what the store holds.
    act(() => root.unmount());
    render(pane());
    await mounted();
    await vi.waitFor(() => expect(container.textContent).toContain('Restored body.'), CONDITION_WAIT);
    expect(container.textContent).not.toContain('Edited before the restore.');
  });

  it('shows the empty states', async () => {
    useDocumentStore.getState().closeDocument();
    render(pane());
    expect(container.textContent).toContain('Select a document from the sidebar');
    act(() => useWorkspaceStore.setState({ workspace: null }));
    expect(container.textContent).toContain('Open a workspace to begin');
  });
});

// "paragraph" in "First paragraph here."
const PARAGRAPH: TextAnchor = {
  state: 'attached',
  start: { block_index: 0, offset: 6, context: 'First ' },
  end: { block_index: 0, offset: 15, context: ' here.' },
  text_snapshot: 'paragraph',
};

function clipboardEvent(type: 'copy' | 'cut') {
  const data = new Map<string, string>();
  const clipboardData = {
    getData: (t: string) => data.get(t) ?? '',
    setData: (t: string, v: string) => void data.set(t, v),
    clearData: () => data.clear(),
    types: [] as string[],
  };
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'clipboardData', { value: clipboardData });
  return { event, data };
}

describe('editor pane: clipboard payload and provenance tooltip', () => {
  const original = { ...editorHooks() };
  afterEach(() => {
    configureEditor(original);
    localStorage.removeItem(aiProvenanceCueSetting.STORAGE_KEY);
  });

  it.each(['copy', 'cut'] as const)('a %s carries the selection payload beside the plain text the editor wrote', async (type) => {
    const written: unknown[] = [];
    configureEditor({
      writeSelectionPayload: (transfer, selection, plainText) => {
        written.push({ selection, plainText, editorText: transfer.getData('text/plain') });
        return true;
      },
    });
    render(pane());
    await mounted();
    act(() => void activeEditorHandle()?.revealAnchorRange(PARAGRAPH));
    const { event } = clipboardEvent(type);
    act(() => void container.querySelector('.ProseMirror')?.dispatchEvent(event));
    expect(written).toEqual([
      {
        selection: {
          origin: { kind: 'document', id: 'd1', title: 'Draft', path: PATH },
          text: 'paragraph',
          anchor: PARAGRAPH,
          firstBlockIndex: 0,
          lastBlockIndex: 0,
        },
        plainText: 'paragraph\n',
        editorText: 'paragraph\n',
      },
    ]);
    expect(container.querySelector('.ProseMirror')?.textContent).toBe(type === 'cut' ? 'First  here.' : 'First paragraph here.');
  });

  it('an empty selection writes no payload', async () => {
    const write = vi.fn(() => true);
    configureEditor({ writeSelectionPayload: write });
    render(pane());
    await mounted();
    act(() => void container.querySelector('.ProseMirror')?.dispatchEvent(clipboardEvent('copy').event));
    expect(write).not.toHaveBeenCalled();
  });

  it('hovering an accepted AI edit shows "AI · " and the day it was accepted, only with the cue on', async () => {
    configureEditor({ proposedEditAcceptedAt: (id) => (id === 'c1' ? '2024-03-05T10:00:00.000Z' : undefined) });
    render(pane());
    await mounted();
    act(() => {
      activeEditorHandle()?.createCommentMark('c1', PARAGRAPH);
      activeEditorHandle()?.applyProposedEdit({ commentId: 'c1', replacement: 'sentence' });
    });
    const marked = () => container.querySelector('.ai-provenance[data-ai-comment="c1"]') as HTMLElement;
    expect(marked().textContent).toBe('sentence');
    // The comment stays on the replacing text.
    expect(container.querySelector('span.comment-mark[data-comment-id="c1"]')?.textContent).toBe('sentence');
    const tooltip = () => document.querySelector('.ai-provenance-tooltip')?.textContent ?? null;
    act(() => void marked().dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    expect(tooltip()).toBe('AI · Mar 5, 2024');
    act(() => void marked().dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: container })));
    expect(tooltip()).toBeNull();
    aiProvenanceCueSetting.write(false);
    act(() => void marked().dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    expect(tooltip()).toBeNull();
  });

  it('a provenance mark goes when its annotation is gone', async () => {
    let exists = true;
    let notify = () => {};
    configureEditor({ annotationExists: () => exists, subscribeComments: (listener) => ((notify = listener), () => {}) });
    render(pane());
    await mounted();
    act(() => {
      activeEditorHandle()?.createCommentMark('c1', PARAGRAPH);
      activeEditorHandle()?.applyProposedEdit({ commentId: 'c1', replacement: 'sentence' });
    });
    expect(container.querySelector('.ai-provenance')).not.toBeNull();
    exists = false;
    act(() => notify());
    expect(container.querySelector('.ai-provenance')).toBeNull();
  });
});
