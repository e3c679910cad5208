// The editor mirrors every change into its Yjs document. The mirroring compares the changed
// document with the Yjs one from the top down, a cost that grows with the document, so in a
// long document it would dominate each keystroke. It runs once changes pause instead (after
// the painted frame), taking in all the keystrokes since, and at once whenever something
// reads the Yjs document: undo and redo, encoding the state, and the end of the view. Undo
// steps are unchanged: changes closer together than the pause fall into one step anyway.
import type { EditorState, Plugin } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';

const SYNC_KEY = 'y-sync$';
const UNDO_KEY = 'y-undo$';

type PluginView = { update?: (view: EditorView, prev: EditorState) => void; destroy?: () => void };
type ViewFactory = (view: EditorView) => PluginView;

interface UndoManagerLike {
  undo: () => unknown;
  redo: () => unknown;
  canUndo: () => boolean;
  canRedo: () => boolean;
}

export interface DeferredYjsSync {
  /** Brings the Yjs document up to date now. */
  flush(): void;
  /** Whether editor changes are waiting to reach the Yjs document. */
  pending(): boolean;
}

/** How long changes must pause before they are mirrored. */
export const YJS_MIRROR_PAUSE_MS = 150;

const afterPause = (run: () => void): (() => void) => {
  const timer = setTimeout(run, YJS_MIRROR_PAUSE_MS);
  return () => clearTimeout(timer);
};

const keyOf = (plugin: Plugin): string => (plugin as unknown as { key: string }).key;

/** Defers the Yjs mirroring of a mounted editor view. Returns null when the view has no Yjs binding. */
export function deferYjsSync(view: EditorView): DeferredYjsSync | null {
  const internals = view as unknown as { pluginViews?: PluginView[]; directPlugins?: readonly Plugin[] };
  const withViews = [...(internals.directPlugins ?? []), ...view.state.plugins].filter((p) => p.spec.view);
  const index = withViews.findIndex((p) => keyOf(p) === SYNC_KEY);
  const sync = withViews[index];
  const spec = sync?.spec as { view?: ViewFactory } | undefined;
  const makeView = spec?.view;
  const live = internals.pluginViews?.[index];
  if (!spec || !makeView || !live || internals.pluginViews?.length !== withViews.length) return null;
  let current: Deferred | null = null;

  const flush = () => {
    const c = current;
    if (!c || !c.prev) return;
    c.cancel?.();
    c.cancel = null;
    const prev = c.prev;
    c.prev = null;
    c.inner.update?.(c.view, prev);
  };
  const wrap = (v: EditorView, inner: PluginView): PluginView => {
    const mine: Deferred = { view: v, inner, prev: null, cancel: null };
    current = mine;
    patchUndo(v.state, flush);
    return {
      update(next: EditorView, prev: EditorState) {
        mine.view = next;
        // The first state not yet mirrored is what the mirroring compares against.
        mine.prev ??= prev;
        // A change kept out of the undo history, or one that came from the Yjs document itself,
        // is mirrored as it comes, as the binding expects.
        const syncState = sync.getState(next.state) as { addToHistory?: boolean; isChangeOrigin?: boolean } | undefined;
        if (syncState?.addToHistory === false || syncState?.isChangeOrigin) {
          flush();
          return;
        }
        mine.cancel?.();
        mine.cancel = afterPause(() => {
          mine.cancel = null;
          if (current === mine) flush();
        });
      },
      destroy() {
        if (current === mine) flush();
        mine.cancel?.();
        if (current === mine) current = null;
        inner.destroy?.();
      },
    };
  };
  // The live plugin view, and any the view makes again when its plugins change.
  internals.pluginViews![index] = wrap(view, live);
  spec.view = (v: EditorView) => wrap(v, makeView(v));
  return { flush, pending: () => current?.prev != null };
}

interface PositionMapping {
  mapPosition: (position: number, side?: 'left' | 'right') => () => number;
  __flushesFirst?: boolean;
}

/**
 * Positions the engine follows through later changes (where the slash menu's filter starts) are
 * kept as places in the Yjs document. Taken while changes still wait to be mirrored, such a
 * place is counted in a document without the latest blocks and text, and once the mirroring
 * catches up it names another spot: the slash menu typed in a freshly made nested block found
 * its filter in another block and closed, leaving "/table" as text. The Yjs document takes in
 * what is waiting before a position is taken.
 */
export function flushBeforePositionMapping(editor: { getExtension: (key: string) => unknown }, sync: DeferredYjsSync): void {
  const mapping = editor.getExtension('yPositionMapping') as PositionMapping | undefined;
  if (!mapping || typeof mapping.mapPosition !== 'function' || mapping.__flushesFirst) return;
  mapping.__flushesFirst = true;
  const original = mapping.mapPosition.bind(mapping);
  mapping.mapPosition = (position, side) => {
    sync.flush();
    return original(position, side);
  };
}

interface Deferred {
  view: EditorView;
  inner: PluginView;
  prev: EditorState | null;
  cancel: (() => void) | null;
}

// Undo and redo work on the Yjs document: it first takes in what is still waiting.
function patchUndo(state: EditorState, flush: () => void): void {
  const plugin = state.plugins.find((p) => keyOf(p) === UNDO_KEY);
  const manager = (plugin?.getState(state) as { undoManager?: UndoManagerLike & { __flushesFirst?: boolean } } | undefined)?.undoManager;
  if (!manager || manager.__flushesFirst) return;
  manager.__flushesFirst = true;
  for (const name of ['undo', 'redo', 'canUndo', 'canRedo'] as const) {
    const original = manager[name].bind(manager) as () => never;
    manager[name] = (() => {
      flush();
      return original();
    }) as never;
  }
}
