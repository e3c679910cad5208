// Small editor plugins: the flash over an applied edit, the AI provenance underline, Shift+Enter
// acting as Enter, Tab keeping the focus in the text, a way out below a table or other block
// that ends the document, typed text keeping the web view's own scroll, and dropping Margin rows
// into the text.
import type { Node as PmNode } from '@tiptap/pm/model';
import { NodeSelection, Plugin, PluginKey, TextSelection, type EditorState } from '@tiptap/pm/state';
import { addRowAfter, goToNextCell, isInTable } from '@tiptap/pm/tables';
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view';

import { createLogger, MARGIN_ITEM_MIME } from '../../core';

export const EDIT_FLASH_MS = 1500;

// ---- edit flash ----

export const editFlashKey = new PluginKey<Map<string, Decoration>>('edit-flash');
type FlashMeta = { type: 'flash'; id: string; from: number; to: number } | { type: 'expire'; id: string };

export function createEditFlashPlugin() {
  return new Plugin<Map<string, Decoration>>({
    key: editFlashKey,
    state: {
      init: () => new Map(),
      apply(tr, value) {
        let next = value;
        if (tr.docChanged && value.size > 0) {
          next = new Map();
          for (const [id, deco] of value) {
            const from = tr.mapping.map(deco.from, 1);
            const to = tr.mapping.map(deco.to, -1);
            if (to > from) next.set(id, Decoration.inline(from, to, { class: 'edit-applied-flash' }, { inclusiveStart: false, inclusiveEnd: false }));
          }
        }
        const meta = tr.getMeta(editFlashKey) as FlashMeta | undefined;
        if (!meta) return next;
        next = new Map(next);
        if (meta.type === 'flash') next.set(meta.id, Decoration.inline(meta.from, meta.to, { class: 'edit-applied-flash' }, { inclusiveStart: false, inclusiveEnd: false }));
        else next.delete(meta.id);
        return next;
      },
    },
    props: {
      decorations(state) {
        const map = editFlashKey.getState(state);
        return map && map.size > 0 ? DecorationSet.create(state.doc, [...map.values()]) : null;
      },
    },
  });
}

/** Flashes a range and lets the flash expire unless the view is gone by then. */
export function flashRange(view: EditorView, id: string, from: number, to: number): void {
  view.dispatch(view.state.tr.setMeta(editFlashKey, { type: 'flash', id, from, to }));
  setTimeout(() => {
    if (!view.isDestroyed) view.dispatch(view.state.tr.setMeta(editFlashKey, { type: 'expire', id }));
  }, EDIT_FLASH_MS);
}

// ---- AI provenance ----

export const aiProvenanceKey = new PluginKey<Map<string, { from: number; to: number }>>('ai-provenance');
type ProvenanceMeta = { type: 'mark'; id: string; from: number; to: number } | { type: 'clear'; id: string };

export function mapProvenance(
  value: ReadonlyMap<string, { from: number; to: number }>,
  steps: ReadonlyArray<{ from: number; to: number }>,
  map: (pos: number, assoc: number) => number,
): Map<string, { from: number; to: number }> {
  const next = new Map<string, { from: number; to: number }>();
  for (const [id, range] of value) {
    // A replace step touching the range (inside it or overlapping it) drops the mark.
    if (steps.some((s) => s.from <= range.to && s.to >= range.from && !(s.to === range.from || s.from === range.to))) continue;
    if (steps.some((s) => s.from > range.from && s.from < range.to)) continue;
    const from = map(range.from, 1);
    const to = map(range.to, -1);
    if (to > from) next.set(id, { from, to });
  }
  return next;
}

export function createAiProvenancePlugin() {
  return new Plugin<Map<string, { from: number; to: number }>>({
    key: aiProvenanceKey,
    state: {
      init: () => new Map(),
      apply(tr, value) {
        let next = value;
        if (tr.docChanged && value.size > 0) {
          const steps: Array<{ from: number; to: number }> = [];
          tr.steps.forEach((step, index) => {
            const json = step.toJSON() as { stepType?: string; from?: number; to?: number };
            if (json.stepType !== 'replace' && json.stepType !== 'replaceAround') return;
            // Positions of earlier steps' documents: map back to the starting document.
            const back = tr.mapping.slice(0, index).invert();
            steps.push({ from: back.map(json.from ?? 0, -1), to: back.map(json.to ?? 0, 1) });
          });
          next = mapProvenance(value, steps, (pos, assoc) => tr.mapping.map(pos, assoc));
        }
        const meta = tr.getMeta(aiProvenanceKey) as ProvenanceMeta | undefined;
        if (!meta) return next;
        next = new Map(next);
        if (meta.type === 'mark') {
          if (meta.to > meta.from) next.set(meta.id, { from: meta.from, to: meta.to });
        } else next.delete(meta.id);
        return next;
      },
    },
    props: {
      decorations(state) {
        const map = aiProvenanceKey.getState(state);
        if (!map || map.size === 0) return null;
        return DecorationSet.create(
          state.doc,
          [...map].map(([id, r]) => Decoration.inline(r.from, r.to, { class: 'ai-provenance', 'data-ai-comment': id })),
        );
      },
    },
  });
}

// ---- Shift+Enter ----

function shiftEnterAsEnter(view: EditorView, event: KeyboardEvent): boolean {
  if (event.key !== 'Enter' || !event.shiftKey || event.metaKey || event.ctrlKey || event.altKey) return false;
  const synthetic = new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true });
  // Offered to the editor's other key handlers; the answer is theirs.
  return (
    view.someProp('handleKeyDown', (handler) => (handler === shiftEnterAsEnter ? undefined : handler(view, synthetic) || undefined)) ?? false
  );
}

export function createShiftEnterPlugin() {
  return new Plugin({ key: new PluginKey('shiftEnterAsEnter'), props: { handleKeyDown: shiftEnterAsEnter } });
}

// ---- Tab ----

// Tab nests the block under the one before it and Shift+Tab lifts it out, where the engine can
// (in a table they move between cells). Where it cannot (the first block, a block that is
// already its parent's only child, a top-level block), the key was left to the web view, which
// moves the focus out of the text onto the next control in the window (the panel's resize
// handle): the writer's next keys then go nowhere. The key stays in the text instead. Only
// while the formatting toolbar is over a selection does Tab go on into that toolbar, as the
// engine means it to, and while a comment's popover is open it goes on into the comment's note.
export function createTabStaysInTextPlugin(formattingToolbarShown: () => boolean) {
  return new Plugin({
    key: new PluginKey('tabStaysInText'),
    // A listener of its own, added after the editor's: it sees the key once every key handler
    // of the editor has declined it.
    view(view) {
      const onKeyDown = (event: KeyboardEvent) => {
        // Shift+Tab can come as the key "Unidentified" (the keyboard's left-tab key) with the
        // Tab key code, as the editor's own key handling reads it.
        const tab = event.key === 'Tab' || (event.key === 'Unidentified' && event.keyCode === 9);
        if (!tab || event.defaultPrevented || event.isComposing || event.ctrlKey || event.metaKey || event.altKey) return;
        if (!event.shiftKey && formattingToolbarShown()) return;
        event.preventDefault();
        // With a comment's popover open over the text (a click in the comment opened it and
        // left the caret here), Tab moves on into its note.
        if (!event.shiftKey) view.dom.ownerDocument.querySelector<HTMLElement>('[data-comment-popover] [contenteditable="true"], [data-comment-popover] textarea')?.focus();
      };
      view.dom.addEventListener('keydown', onKeyDown);
      return { destroy: () => view.dom.removeEventListener('keydown', onKeyDown) };
    },
  });
}

// ---- below the last block ----

// A table, image or divider that ends the document leaves nowhere to write below it: Down stays
// in the table, Ctrl+End lands in its last cell and a click under it takes the focus out of the
// text. Each of these brings an empty paragraph after such a block (the one already there when
// it is empty) and puts the caret in it. Tab in a table's last cell adds a row and moves into it.

interface LastBlock {
  /** Where the last top-level block starts. */
  pos: number;
  node: PmNode;
  /** Where the top-level block group's content ends: a block appended goes here. */
  end: number;
}

function lastTopLevelBlock(doc: PmNode): LastBlock | null {
  const group = doc.firstChild;
  const last = group?.lastChild;
  if (!group || !last) return null;
  const end = 1 + group.content.size;
  return { pos: end - last.nodeSize, node: last, end };
}

/** Whether a top-level block ends in text the caret can go on in (a paragraph, a heading, code). */
function holdsText(block: PmNode): boolean {
  let innermost = block;
  // A block with nested blocks ends in its last nested one.
  while (innermost.childCount === 2 && innermost.lastChild?.lastChild) innermost = innermost.lastChild.lastChild;
  return Boolean(innermost.firstChild?.isTextblock);
}

/** Puts the caret in an empty paragraph after the last block; false when the last block holds text. */
function caretBelowLastBlock(view: EditorView): boolean {
  const last = lastTopLevelBlock(view.state.doc);
  if (!last || holdsText(last.node)) return false;
  const { schema } = view.state;
  const paragraph = schema.nodes.paragraph?.create();
  const container = paragraph && schema.nodes.blockContainer?.create(null, paragraph);
  if (!container) return false;
  const tr = view.state.tr.insert(last.end, container);
  tr.setSelection(TextSelection.create(tr.doc, last.end + 2)).scrollIntoView();
  view.dispatch(tr);
  view.focus();
  return true;
}

/** Whether the caret is on the last row of the table that is the document's last block (or the block is selected whole). */
function caretAtBottomOfLastBlock(view: EditorView): boolean {
  const last = lastTopLevelBlock(view.state.doc);
  const { selection } = view.state;
  if (!last || holdsText(last.node) || selection.from < last.pos) return false;
  if (selection instanceof NodeSelection) return true;
  const $head = selection.$head;
  for (let depth = $head.depth; depth > 0; depth -= 1) {
    if ($head.node(depth).type.spec.tableRole !== 'row') continue;
    const table = $head.node(depth - 1);
    return $head.index(depth - 1) === table.childCount - 1 && view.endOfTextblock('down');
  }
  return view.endOfTextblock('down');
}

export function createBlockExitPlugin() {
  return new Plugin({
    key: new PluginKey('blockExit'),
    view(view) {
      // On the way down to the text, before the editor's own keys: its table keys take Tab even
      // in the last cell, and its arrows keep the caret in a table.
      const host = view.dom.parentElement;
      const onKey = (event: KeyboardEvent) => {
        if (event.isComposing || event.altKey || event.shiftKey || !view.dom.contains(event.target as Node)) return;
        const mod = event.ctrlKey || event.metaKey;
        let taken = false;
        if (event.key === 'End' && mod) taken = caretBelowLastBlock(view);
        else if (event.key === 'ArrowDown' && !mod) taken = caretAtBottomOfLastBlock(view) && caretBelowLastBlock(view);
        else if (event.key === 'Tab' && !mod && isInTable(view.state) && !goToNextCell(1)(view.state) && addRowAfter(view.state, view.dispatch)) {
          goToNextCell(1)(view.state, view.dispatch);
          taken = true;
        }
        if (!taken) return;
        event.preventDefault();
        event.stopPropagation();
      };
      // A press under the last block, where the page has no text: the caret goes below it (or to
      // the end of the text) instead of the focus leaving the text.
      const onPress = (event: MouseEvent) => {
        const target = event.target as Element | null;
        if (event.button !== 0 || !target || view.isDestroyed || view.dom.contains(target) || !scrollerOf(view.dom)?.contains(target)) return;
        if (target.closest('button, a, input, textarea, [role="dialog"], [contenteditable]')) return;
        const last = lastTopLevelBlock(view.state.doc);
        const element = last && (view.nodeDOM(last.pos) as HTMLElement | null);
        if (!last || !element?.getBoundingClientRect || event.clientY <= element.getBoundingClientRect().bottom) return;
        const box = view.dom.getBoundingClientRect();
        if (event.clientX < box.left || event.clientX > box.right) return;
        event.preventDefault();
        if (caretBelowLastBlock(view)) return;
        view.dispatch(view.state.tr.setSelection(TextSelection.atEnd(view.state.doc)).scrollIntoView());
        view.focus();
      };
      const page = view.dom.ownerDocument;
      host?.addEventListener('keydown', onKey, true);
      page.addEventListener('mousedown', onPress);
      return {
        destroy: () => {
          host?.removeEventListener('keydown', onKey, true);
          page.removeEventListener('mousedown', onPress);
        },
      };
    },
  });
}

// ---- typed text ----

// Text typed into the page is put in by the web view, which brings the caret into view as it
// does so. The editor reads that change back and would then scroll to the selection itself,
// measuring the caret a second time: in a long document a forced layout on every keystroke.
// While the caret is in view, a change that typed text made leaves the scrolling to the web view
// (the mark lasts to the end of the input's task, so a typed character that never arrives leaves
// nothing behind). Typing with the caret scrolled out of view scrolls as any change does, and then
// again over the next frames until the caret shows: blocks not yet laid out have only an estimated
// height, and laying out those the scroll passes moves the caret away from where it was aimed.
const REVEAL_FRAMES = 8;

const scrollers = new WeakMap<HTMLElement, HTMLElement | null>();

/** The element the editor scrolls in (looked up once per editor). */
function scrollerOf(element: HTMLElement): HTMLElement | null {
  if (scrollers.has(element)) return scrollers.get(element) ?? null;
  let found: HTMLElement | null = null;
  for (let el = element.parentElement; el && !found; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') found = el;
  }
  if (element.isConnected) scrollers.set(element, found);
  return found;
}

function caretElement(view: EditorView): HTMLElement | null {
  const { node } = view.domAtPos(view.state.selection.head);
  return node.nodeType === Node.ELEMENT_NODE ? (node as HTMLElement) : node.parentElement;
}

/** Whether the element holding the caret shows; the web view's own scroll then reaches the caret. */
function caretInView(view: EditorView): boolean {
  const element = caretElement(view);
  if (!element) return true;
  const caret = element.getBoundingClientRect();
  const scroller = scrollerOf(view.dom);
  const box = scroller ? scroller.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
  return caret.bottom > box.top && caret.top < box.bottom;
}

// Checked after each frame, once the blocks that came into view have been laid out.
function revealCaret(view: EditorView, frames: number): void {
  if (frames <= 0) return;
  requestAnimationFrame(() =>
    setTimeout(() => {
      if (view.isDestroyed || caretInView(view)) return;
      caretElement(view)?.scrollIntoView({ block: 'center' });
      revealCaret(view, frames - 1);
    }, 0),
  );
}

export function createTypedTextScrollPlugin() {
  let typed = false;
  let clear: ReturnType<typeof setTimeout> | null = null;
  const end = () => {
    typed = false;
    if (clear) (clearTimeout(clear), (clear = null));
    return false;
  };
  return new Plugin({
    key: new PluginKey('typedTextScroll'),
    props: {
      handleDOMEvents: {
        beforeinput: (view, event) => {
          end();
          if ((event as InputEvent).inputType !== 'insertText' || event.defaultPrevented) return false;
          if (caretInView(view)) {
            typed = true;
            clear = setTimeout(end, 0);
          } else revealCaret(view, REVEAL_FRAMES);
          return false;
        },
        input: end,
        keydown: end,
      },
      handleScrollToSelection: () => typed,
    },
  });
}

// ---- dropping Margin rows ----

export const marginDropKey = new PluginKey<DropTarget | null>('margin-drop');
const dropLog = createLogger('margin-drop');

export interface DropTarget {
  blockId: string;
  pos: number; // position before the block container
  end: number; // position after it
  side: 'before' | 'after';
}

export interface MarginDropOptions {
  /** Inserts parsed Markdown before or after the block with that id; throws on failure. */
  insertMarkdown: (markdown: string, blockId: string, side: 'before' | 'after') => 'inserted' | 'empty' | 'missing-block';
}

const acceptsDrag = (types: readonly string[]): boolean =>
  types.includes(MARGIN_ITEM_MIME) || (types.includes('text/plain') && !types.some((t) => t === 'Files' || t === 'text/html' || t === 'text/uri-list'));

function containerAt(state: EditorState, pos: number): { node: PmNode; pos: number } | null {
  const $pos = state.doc.resolve(Math.min(pos, state.doc.content.size));
  for (let depth = $pos.depth; depth > 0; depth--) {
    const node = $pos.node(depth);
    if (node.type.name === 'blockContainer') return { node, pos: $pos.before(depth) };
  }
  return null;
}

function topContainers(state: EditorState): Array<{ node: PmNode; pos: number }> {
  const list: Array<{ node: PmNode; pos: number }> = [];
  state.doc.firstChild?.forEach((node, offset) => list.push({ node, pos: 1 + offset }));
  return list;
}

export function dropTargetAt(view: EditorView, x: number, y: number): DropTarget | null {
  const found = view.posAtCoords({ left: x, top: y });
  const fromContainer = (container: { node: PmNode; pos: number }): DropTarget => {
    const element = view.nodeDOM(container.pos) as HTMLElement | null;
    let side: 'before' | 'after' = 'after';
    if (element?.getBoundingClientRect) {
      const rect = element.getBoundingClientRect();
      side = y < rect.top + rect.height / 2 ? 'before' : 'after';
    }
    return { blockId: container.node.attrs.id as string, pos: container.pos, end: container.pos + container.node.nodeSize, side };
  };
  if (found) {
    const container = containerAt(view.state, found.inside >= 0 ? found.inside + 1 : found.pos);
    if (container) return fromContainer(container);
  }
  let best: { distance: number; target: DropTarget } | null = null;
  for (const container of topContainers(view.state)) {
    const element = view.nodeDOM(container.pos) as HTMLElement | null;
    if (!element?.getBoundingClientRect) continue;
    const rect = element.getBoundingClientRect();
    for (const [side, edge] of [['before', rect.top], ['after', rect.bottom]] as const) {
      const distance = Math.abs(y - edge);
      if (!best || distance < best.distance)
        best = { distance, target: { blockId: container.node.attrs.id as string, pos: container.pos, end: container.pos + container.node.nodeSize, side } };
    }
  }
  return best?.target ?? null;
}

export function createMarginDropPlugin(options: MarginDropOptions) {
  const setTarget = (view: EditorView, target: DropTarget | null) => {
    const current = marginDropKey.getState(view.state);
    if (current?.blockId === target?.blockId && current?.side === target?.side) return;
    view.dispatch(view.state.tr.setMeta(marginDropKey, target));
  };
  const fail = (view: EditorView, event: DragEvent, reason: string, data: Record<string, unknown> = {}) => {
    dropLog.warn(reason, data);
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'none';
    setTarget(view, null);
    event.preventDefault();
    return true;
  };
  return new Plugin<DropTarget | null>({
    key: marginDropKey,
    state: {
      init: () => null,
      apply(tr, value) {
        const meta = tr.getMeta(marginDropKey) as DropTarget | null | undefined;
        if (meta !== undefined) return meta;
        if (!value || !tr.docChanged) return value;
        return { ...value, pos: tr.mapping.map(value.pos), end: tr.mapping.map(value.end) };
      },
    },
    props: {
      decorations(state) {
        const target = marginDropKey.getState(state);
        if (!target) return null;
        const widget = () => {
          const div = document.createElement('div');
          div.className = 'tavlin-margin-drop-indicator';
          div.setAttribute('aria-hidden', 'true');
          return div;
        };
        return DecorationSet.create(state.doc, [Decoration.widget(target.side === 'before' ? target.pos : target.end, widget, { side: -1 })]);
      },
      handleDOMEvents: {
        dragover(view, event) {
          if (!event.dataTransfer || !acceptsDrag([...event.dataTransfer.types])) return false;
          event.preventDefault();
          const target = dropTargetAt(view, event.clientX, event.clientY);
          event.dataTransfer.dropEffect = target ? 'move' : 'none';
          setTarget(view, target);
          return true;
        },
        dragleave(view, event) {
          const related = event.relatedTarget as Node | null;
          if (related && view.dom.contains(related)) return false;
          setTarget(view, null);
          return false;
        },
        dragend(view) {
          setTarget(view, null);
          return false;
        },
        drop(view, event) {
          const transfer = event.dataTransfer;
          if (!transfer) return fail(view, event, 'missing_data_transfer');
          if (![...transfer.types].includes(MARGIN_ITEM_MIME)) return false;
          const raw = transfer.getData(MARGIN_ITEM_MIME);
          if (!raw) return fail(view, event, 'missing_mime_payload');
          let payload: { itemId?: string; body?: string };
          try {
            payload = JSON.parse(raw) as typeof payload;
            if (typeof payload !== 'object' || payload === null || typeof payload.body !== 'string') throw new Error('payload without a body');
          } catch (error) {
            return fail(view, event, 'malformed_mime_payload', { error: String(error) });
          }
          const itemId = payload.itemId;
          const target = dropTargetAt(view, event.clientX, event.clientY);
          if (!target) return fail(view, event, 'no_drop_target', { itemId });
          if (view.isDestroyed) return fail(view, event, 'editor_unavailable', { itemId });
          try {
            const result = options.insertMarkdown(payload.body as string, target.blockId, target.side);
            if (result === 'empty') return fail(view, event, 'empty_parse_result', { itemId });
            if (result === 'missing-block') return fail(view, event, 'reference_block_not_found', { itemId, pos: target.pos });
          } catch (error) {
            return fail(view, event, 'insertion_failed', { itemId, error: String(error) });
          }
          transfer.dropEffect = 'move';
          setTarget(view, null);
          event.preventDefault();
          return true;
        },
      },
    },
  });
}
