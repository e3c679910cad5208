// The open document's change pipeline and saving, one per mounted editor: every edit becomes
// Markdown for the document store (after a pause in the typing, or at once for changes made
// from elsewhere) and is saved a second after the last edit, and at the latest two seconds after
// the first edit not yet saved however steadily the writer types; the editor's Yjs state is kept
// beside the document on the same pause and written when the editor closes.
import { createLogger, errorMessage, whenIdle } from '../core';
import { useWorkspaceStore, type CommentAnchor, type DocumentRecord } from '../workspace';
import { DOCUMENT_SAVE_DEBOUNCE_MS, DOCUMENT_SAVE_MAX_WAIT_MS, EDIT_EXPORT_PAUSE_MS } from './EditorPane';
import { editorHooks } from './hooks';
import { docToMarkdown, type AppBlockNoteEditor, type BodySource } from './markdown';
import { commentAnchorsFromState } from './plugins/commentHighlight';
import { useDocumentStore } from './stores';

const log = createLogger('editor');

type Timer = ReturnType<typeof setTimeout>;

/** How long each step of the longest wait's save may wait for the page to be idle. */
const LATEST_SAVE_IDLE_MS = 200;

export interface DocumentSavingOptions {
  root: string;
  path: string;
  documentId: string;
  editor: AppBlockNoteEditor;
  /** How the file wrote the body's blocks, so blocks left alone are written the same way. */
  bodySource: () => BodySource;
  /** The editor's Yjs state, encoded now. */
  encodeState: () => Uint8Array;
}

export interface SavedDocument {
  rootPath: string;
  documentId: string;
  relativePath: string;
}

export interface DocumentSaving {
  /** An editor change: exported after a pause in the typing while the editor has the focus, else at once. */
  changed(focused: boolean): void;
  /** Exports a change still waiting, now (the store's readers and leaving the editor ask for it). */
  exportNow(): void;
  /** The save shortcut (with `snapshot`, the snapshot one): the document and its state now. */
  save(snapshot: boolean): Promise<SavedDocument | null>;
  /** The editor closes: what is pending is written at once, or dropped when the text was replaced. */
  close(): void;
}

export function createDocumentSaving({ root, path, documentId, editor, bodySource, encodeState }: DocumentSavingOptions): DocumentSaving {
  const timers: { flush: Timer | null; doc: Timer | null; state: Timer | null; latest: Timer | null } = { flush: null, doc: null, state: null, latest: null };
  // The state is encoded when it is written, not on every change: encoding a long document
  // on each keystroke would cost more than the keystroke itself.
  let pendingState: { documentId: string; state: () => Uint8Array } | null = null;
  // The body this editor shows was replaced from outside it (a reload, a restore) once the
  // store's revision moved on: its pending edits and state belong to the text replaced, and
  // writing them would undo the replacement.
  const mountRevision = useDocumentStore.getState().documentRevision;
  const replacedFromOutside = () => useDocumentStore.getState().documentRevision !== mountRevision;
  // When the last edit was made: the save follows it after the pause, however late it was exported.
  let lastEditAt = 0;
  const saveDelay = () => Math.max(0, DOCUMENT_SAVE_DEBOUNCE_MS - (Date.now() - lastEditAt));
  const orphansWritten = new Set<string>();
  // The longest wait: armed by the first edit that no save under way holds, it exports what is
  // waiting and saves it, so steady typing (which keeps putting the pause off) still reaches the
  // disk. It is counted from that edit, so an edit made while a save is under way waits no longer
  // than the first: a save writes what was last exported, and such an edit re-arms the wait from
  // its own time once the save starts.
  // The export and the save are each one long task in a long document: they run apart, each
  // when the page is idle between two keys (at the latest by the longest wait), so a key waits
  // for one of them at most.
  let latestRound = 0;
  // When the first edit not yet exported was made (null when the export holds every edit).
  let unexportedSince: number | null = null;
  let closed = false;
  const armLatestSave = () => {
    if (closed || timers.latest || unexportedSince === null) return;
    const round = ++latestRound;
    const live = () => round === latestRound && !replacedFromOutside();
    const delay = Math.max(0, unexportedSince + DOCUMENT_SAVE_MAX_WAIT_MS - 2 * LATEST_SAVE_IDLE_MS - Date.now());
    timers.latest = setTimeout(() => {
      whenIdle(LATEST_SAVE_IDLE_MS, () => {
        if (!live()) return;
        if (timers.flush) (clearTimeout(timers.flush), flush());
        whenIdle(LATEST_SAVE_IDLE_MS, () => {
          if (!live()) return;
          timers.latest = null;
          if (useDocumentStore.getState().dirty) void saveDocumentNow();
          else armLatestSave();
        });
      });
    }, delay);
  };

  const flush = () => {
    timers.flush = null;
    unexportedSince = null;
    if (editor.prosemirrorView?.isDestroyed !== false && !editor.prosemirrorView) return;
    const view = editor.prosemirrorView;
    const exported = docToMarkdown(editor, view.state.doc, bodySource());
    const anchors = commentAnchorsFromState(view.state);
    // A comment whose marker cannot be written (inside code) is stored as orphaned, never dropped.
    for (const id of exported.unplaced) {
      if (orphansWritten.has(id)) continue;
      orphansWritten.add(id);
      const found = anchors.find((a) => a.id === id);
      const snapshot = found && 'text_snapshot' in found.anchor ? found.anchor.text_snapshot : '';
      void editorHooks().updateCommentAnchor(documentId, id, { state: 'orphaned', text_snapshot: snapshot, prefix: '', suffix: '', orphaned_at: new Date().toISOString() } as CommentAnchor);
    }
    for (const id of [...orphansWritten]) if (!exported.unplaced.includes(id)) orphansWritten.delete(id);
    onChangeMarkdown(exported.body, exported.commentAnchorRanges);
    onChangeDocumentState(encodeState);
  };

  const saveDocumentNow = async (): Promise<boolean> => {
    // This save holds what was last exported; edits not yet exported wait for a save of their own,
    // counted from the first of them.
    if (timers.latest) (clearTimeout(timers.latest), (timers.latest = null));
    latestRound += 1;
    armLatestSave();
    const store = useDocumentStore.getState();
    if (!store.document || store.selectedRelativePath !== path) return false;
    return store.saveDocumentSnapshot(root, path, store.document);
  };
  const saveStateNow = async (): Promise<void> => {
    const pending = pendingState;
    pendingState = null;
    if (pending && replacedFromOutside()) return;
    if (pending) await useDocumentStore.getState().saveDocumentStateSnapshot(root, pending.documentId, pending.state());
  };

  function onChangeMarkdown(body: string, ranges: DocumentRecord['commentAnchorRanges']) {
    const current = useDocumentStore.getState().document;
    if (!current || current.id !== documentId) return;
    // Unchanged ranges keep their identity, so the views that follow them stay as they are.
    const sameRanges = JSON.stringify(current.commentAnchorRanges ?? []) === JSON.stringify(ranges ?? []);
    if (current.body !== body || !sameRanges) {
      useDocumentStore.getState().updateDocument({ body, commentAnchorRanges: sameRanges ? current.commentAnchorRanges : ranges });
    }
    if (timers.doc) clearTimeout(timers.doc);
    timers.doc = setTimeout(() => {
      timers.doc = null;
      if (useDocumentStore.getState().dirty) void saveDocumentNow();
    }, saveDelay());
  }
  function onChangeDocumentState(state: () => Uint8Array) {
    pendingState = { documentId, state };
    if (timers.state) clearTimeout(timers.state);
    timers.state = setTimeout(() => {
      timers.state = null;
      void saveStateNow();
    }, saveDelay());
  }

  return {
    // Exporting the whole document to Markdown, and every view that follows the store's record,
    // would cost each keystroke more than the keystroke itself: while the writer types, the
    // export waits for a pause in the typing. Other changes (from the panels, the assistant)
    // are exported at once.
    changed(focused) {
      lastEditAt = Date.now();
      unexportedSince ??= lastEditAt;
      armLatestSave();
      if (focused) {
        // The record is unsaved from the first key, so an outside change is not taken as clean.
        if (!useDocumentStore.getState().dirty) useDocumentStore.setState({ dirty: true });
        if (timers.flush) clearTimeout(timers.flush);
        timers.flush = setTimeout(flush, EDIT_EXPORT_PAUSE_MS);
      } else timers.flush ??= setTimeout(flush, 0);
    },

    exportNow() {
      if (!timers.flush) return;
      clearTimeout(timers.flush);
      flush();
    },

    async save(snapshot) {
      if (timers.flush) (clearTimeout(timers.flush), flush());
      if (timers.doc) (clearTimeout(timers.doc), (timers.doc = null));
      if (timers.latest) (clearTimeout(timers.latest), (timers.latest = null));
      latestRound += 1;
      const ok = await useDocumentStore.getState().saveCurrentDocument(root);
      if (!ok) return null;
      if (timers.state) (clearTimeout(timers.state), (timers.state = null));
      await saveStateNow();
      const held = useDocumentStore.getState();
      if (!snapshot) return { rootPath: root, documentId, relativePath: path };
      if (held.document?.id !== documentId || held.selectedRelativePath !== path || useWorkspaceStore.getState().workspace?.rootPath !== root) return null;
      return (await editorHooks().snapshotCurrentState(root)) ? { rootPath: root, documentId, relativePath: path } : null;
    },

    close() {
      // Unmounting writes what is pending at once: the document, then the editor state; unless
      // the text was replaced, when what is pending is dropped.
      const hadFlush = timers.flush !== null;
      closed = true;
      for (const key of ['flush', 'doc', 'state', 'latest'] as const) if (timers[key]) (clearTimeout(timers[key] as Timer), (timers[key] = null));
      latestRound += 1;
      if (replacedFromOutside()) {
        pendingState = null;
        return;
      }
      if (hadFlush) {
        try {
          flush();
          if (timers.doc) (clearTimeout(timers.doc), (timers.doc = null));
          if (timers.state) (clearTimeout(timers.state), (timers.state = null));
        } catch (error) {
          log.warn('final flush failed', { error: errorMessage(error) });
        }
      }
      const pending = pendingState;
      if (pending) {
        const bytes = pending.state();
        pendingState = { documentId: pending.documentId, state: () => bytes };
        // A later mount of the same document (another view and back) starts from these edits.
        if (useDocumentStore.getState().document?.id === documentId) useDocumentStore.setState({ documentState: bytes });
      }
      void (async () => {
        if (useDocumentStore.getState().dirty) await saveDocumentNow();
        await saveStateNow();
      })();
    },
  };
}
