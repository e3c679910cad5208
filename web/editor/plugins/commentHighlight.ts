// Comments inside the editor: thin rails beside the text each comment covers, the active
// comment's highlight, drag handles at its two ends that move its boundaries, and the notice
// of a comment whose text was deleted.
import type { Node as PmNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view';

import { createLogger } from '../../core';
import type { CommentAnchor, TextAnchor } from '../../workspace';
import { collectCommentMarks, editorRangeAnchor, reanchor, type AttachedTextAnchor } from '../comments/editorAnchors';
import { textBetween } from '../comments/editorText';
import { scrollableAncestor } from '../comments/selection';

const log = createLogger('comment.drag');

export const commentHighlightKey = new PluginKey<CommentHighlightState>('commentHighlight');

export const MIN_RANGE_WIDTH = 1;
export const AUTOSCROLL_ZONE_PX = 40;
export const AUTOSCROLL_MAX_STEP_PX = 18;
export const HANDLE_OFFSET_PX = 2;
export const railLaneOffset = (lane: number): number => 4 + 3 * lane;

export interface HighlightComment {
  id: string;
  author: string;
  body: string;
  anchor: CommentAnchor | TextAnchor;
}

export interface CommentData {
  comments: HighlightComment[];
  colorScheme: 'light' | 'dark';
  activeCommentId: string | null;
  railActiveCommentId: string | null;
  pendingCreateAnchor: TextAnchor | null;
  isStreamingActiveDoc: boolean;
  onCommentClick: (id: string | null) => void;
  onCommentRailClick: (range: { commentId: string; view: EditorView; from: number; to: number }) => void;
}

export type AttachedSnapshot = { state: 'attached'; text_snapshot: string; prefix: string; suffix: string };
export type CommentRange =
  | { id: string; state: 'attached'; from: number; to: number; previousTextSnapshot: string; attachedSnapshot: AttachedSnapshot }
  | { id: string; state: 'missing'; anchor: { state: 'orphaned'; text_snapshot: string }; recoverable: boolean; orphaned_at?: string };

export interface DragState {
  id: string;
  edge: 'start' | 'end';
  pointerId: number;
  originalFrom: number;
  originalTo: number;
  currentFrom: number;
  currentTo: number;
  invalid: boolean;
}

export interface CommentHighlightState {
  ranges: CommentRange[];
  drag: DragState | null;
  decorations: DecorationSet;
}

type DragMeta =
  | { type: 'drag-start'; id: string; edge: 'start' | 'end'; pointerId: number; originalFrom: number; originalTo: number }
  | { type: 'drag-preview'; from: number; to: number; invalid: boolean }
  | { type: 'drag-cancel' }
  | { type: 'drag-commit' };

const isDragMeta = (meta: unknown): meta is DragMeta =>
  typeof meta === 'object' && meta !== null && ['drag-start', 'drag-preview', 'drag-cancel', 'drag-commit'].includes((meta as { type?: string }).type ?? '');

const isDocLevel = (anchor: CommentAnchor | TextAnchor): boolean => anchor.state === 'doc-level';
const snapshotOf = (anchor: CommentAnchor | TextAnchor): string => ('text_snapshot' in anchor ? anchor.text_snapshot : '');

function rangesFromData(doc: PmNode, data: CommentData): CommentRange[] {
  const marks = collectCommentMarks(doc);
  const ranges: CommentRange[] = [];
  for (const comment of data.comments) {
    if (isDocLevel(comment.anchor)) continue;
    const mark = marks.get(comment.id);
    if (mark) {
      ranges.push({ id: comment.id, state: 'attached', from: mark.from, to: mark.to, previousTextSnapshot: mark.text, attachedSnapshot: mark.attachedSnapshot });
    } else {
      const orphanedAt = comment.anchor.state === 'orphaned' && 'orphaned_at' in comment.anchor ? (comment.anchor.orphaned_at as string | undefined) : undefined;
      ranges.push({
        id: comment.id,
        state: 'missing',
        anchor: { state: 'orphaned', text_snapshot: snapshotOf(comment.anchor) },
        recoverable: false,
        ...(orphanedAt ? { orphaned_at: orphanedAt } : {}),
      });
    }
  }
  return ranges;
}

function rangesAfterChange(doc: PmNode, previous: readonly CommentRange[], now: () => string): CommentRange[] {
  // Without comments there is nothing to follow (and no reason to walk a long document per keystroke).
  if (previous.length === 0) return [];
  const marks = collectCommentMarks(doc);
  return previous.map((range): CommentRange => {
    const mark = marks.get(range.id);
    if (mark) return { id: range.id, state: 'attached', from: mark.from, to: mark.to, previousTextSnapshot: mark.text, attachedSnapshot: mark.attachedSnapshot };
    if (range.state === 'attached') return { id: range.id, state: 'missing', anchor: { state: 'orphaned', text_snapshot: range.previousTextSnapshot }, recoverable: true };
    return { ...range, recoverable: false, orphaned_at: range.orphaned_at ?? now() };
  });
}

function buildDecorations(state: { doc: PmNode }, ranges: readonly CommentRange[], drag: DragState | null, data: CommentData): DecorationSet {
  const decorations: Decoration[] = [];
  // The underline follows the comments fed in (the open ones): a resolved comment keeps its
  // mark in the text but is no longer underlined.
  for (const range of ranges)
    if (range.state === 'attached' && range.to > range.from)
      decorations.push(Decoration.inline(range.from, range.to, { class: 'comment-underline' }));
  const active = ranges.find((r) => r.id === data.activeCommentId && r.state === 'attached');
  if (active && active.state === 'attached' && active.to > active.from) {
    const author = data.comments.find((c) => c.id === active.id)?.author ?? 'writer';
    decorations.push(
      Decoration.inline(active.from, active.to, {
        class: 'comment-highlight-active authored-inline-mark',
        'data-active': 'true',
        'data-author': author || 'writer',
        'data-comment-id': active.id,
      }),
    );
  }
  if (data.pendingCreateAnchor) {
    const found = reanchor(state.doc, data.pendingCreateAnchor);
    if (found.state === 'attached') {
      decorations.push(Decoration.inline(found.from, found.to, { class: 'comment-highlight--pending-create', 'data-comment-pending-create': 'true' }));
    }
  }
  if (drag && drag.currentTo > drag.currentFrom) {
    decorations.push(
      Decoration.inline(drag.currentFrom, drag.currentTo, {
        class: drag.invalid ? 'comment-highlight--drag-invalid' : 'comment-highlight--drag-preview',
        'data-comment-drag-preview': 'true',
      }),
    );
  }
  return DecorationSet.create(state.doc, decorations);
}

/** Anchors for saving: attached ranges give their snapshot, lost ones their orphaned anchor. */
export function commentAnchorsFromState(state: EditorState): Array<{ id: string; anchor: CommentAnchor }> {
  const plugin = commentHighlightKey.getState(state);
  if (!plugin) return [];
  const out: Array<{ id: string; anchor: CommentAnchor }> = [];
  for (const range of plugin.ranges) {
    if (range.state === 'attached') out.push({ id: range.id, anchor: range.attachedSnapshot });
    else if (!range.recoverable)
      out.push({
        id: range.id,
        anchor: { state: 'orphaned', text_snapshot: range.anchor.text_snapshot, prefix: '', suffix: '', orphaned_at: range.orphaned_at ?? new Date().toISOString() } as CommentAnchor,
      });
  }
  return out;
}

export function commentPresence(state: EditorState): Record<string, 'attached' | 'missing'> {
  const plugin = commentHighlightKey.getState(state);
  const presence: Record<string, 'attached' | 'missing'> = {};
  for (const range of plugin?.ranges ?? []) presence[range.id] = range.state === 'attached' ? 'attached' : 'missing';
  return presence;
}

/** A candidate range trimmed to non-whitespace and widened to whole words; null when empty. */
export function trimAndWiden(doc: PmNode, from: number, to: number): { from: number; to: number } | null {
  if (to <= from) return null;
  const charAt = (pos: number): string => (pos >= 0 && pos < doc.content.size ? textBetween(doc, pos, pos + 1) : '');
  const isWord = (c: string) => c !== '' && !/\s/u.test(c);
  let start = from;
  let end = to;
  while (start < end && !isWord(charAt(start))) start += 1;
  while (end > start && !isWord(charAt(end - 1))) end -= 1;
  if (end <= start) return null;
  while (start > 0 && isWord(charAt(start - 1)) && isWord(charAt(start))) start -= 1;
  while (end < doc.content.size && isWord(charAt(end)) && isWord(charAt(end - 1))) end += 1;
  return { from: start, to: end };
}

/** An attached anchor for a range, or null when none can be built. */
function attachedAnchorFor(doc: PmNode, from: number, to: number): AttachedTextAnchor | null {
  const anchor = editorRangeAnchor(doc, from, to);
  return anchor.state === 'attached' && anchor.text_snapshot.trim() !== '' ? anchor : null;
}

export interface CommentHighlightOptions {
  getData: () => CommentData;
  onCommentAnchorCommit: (commentId: string, anchor: AttachedTextAnchor) => void | Promise<void>;
  now?: () => string;
}

export function createCommentHighlightPlugin({ getData, onCommentAnchorCommit, now = () => new Date().toISOString() }: CommentHighlightOptions) {
  return new Plugin<CommentHighlightState>({
    key: commentHighlightKey,
    state: {
      init(_config, state) {
        const data = getData();
        const ranges = rangesFromData(state.doc, data);
        return { ranges, drag: null, decorations: buildDecorations(state, ranges, null, data) };
      },
      apply(tr: Transaction, value, _old, newState) {
        const meta = tr.getMeta(commentHighlightKey) as unknown;
        const data = getData();
        let { ranges, drag } = value;
        if (isDragMeta(meta)) {
          if (meta.type === 'drag-start')
            drag = { id: meta.id, edge: meta.edge, pointerId: meta.pointerId, originalFrom: meta.originalFrom, originalTo: meta.originalTo, currentFrom: meta.originalFrom, currentTo: meta.originalTo, invalid: false };
          else if (meta.type === 'drag-preview' && drag) drag = { ...drag, currentFrom: meta.from, currentTo: meta.to, invalid: meta.invalid };
          else if (meta.type === 'drag-cancel') drag = null;
          else if (meta.type === 'drag-commit') drag = null;
        } else if (meta && typeof meta === 'object') {
          ranges = rangesFromData(newState.doc, data);
          if (data.isStreamingActiveDoc) drag = null;
        }
        if (tr.docChanged) {
          ranges = rangesAfterChange(newState.doc, ranges, now);
          if (drag) {
            const map = (pos: number) => tr.mapping.map(pos, 1);
            drag = { ...drag, originalFrom: map(drag.originalFrom), originalTo: map(drag.originalTo), currentFrom: map(drag.currentFrom), currentTo: map(drag.currentTo) };
          }
        }
        if (ranges === value.ranges && drag === value.drag && !meta && !tr.docChanged) return value;
        return { ranges, drag, decorations: buildDecorations(newState, ranges, drag, data) };
      },
    },
    props: {
      decorations: (state) => commentHighlightKey.getState(state)?.decorations,
      handleDOMEvents: {
        click(_view, event) {
          const target = event.target as HTMLElement | null;
          if (target?.closest('.comment-boundary-handle')) return false;
          const holder = target?.closest('[data-comment-id]') as HTMLElement | null;
          getData().onCommentClick(holder?.dataset.commentId ?? null);
          return false;
        },
      },
    },
    view: (view) => new CommentLayers(view, getData, onCommentAnchorCommit),
  });
}

// ---- rails, handles and the boundary drag ----

interface RailItem {
  id: string;
  top: number;
  height: number;
  author: string;
}

/** Lanes: each item takes the first lane whose last bottom is not below its top. */
export function assignLanes(items: ReadonlyArray<{ top: number; height: number }>): number[] {
  const bottoms: number[] = [];
  return items.map((item) => {
    let lane = bottoms.findIndex((bottom) => bottom <= item.top);
    if (lane < 0) lane = bottoms.push(0) - 1;
    bottoms[lane] = item.top + item.height;
    return lane;
  });
}

class CommentLayers {
  // The box beside the text that holds the layers, known once the view is in the page.
  private parent: HTMLElement | null = null;
  private readonly railLayer: HTMLDivElement;
  private readonly handleLayer: HTMLDivElement;
  private readonly handles: Record<'start' | 'end', HTMLButtonElement>;
  private readonly rails = new Map<string, HTMLDivElement>();
  private madeRelative = false;
  private frame = 0;
  private dragFrame = 0;
  private scrollFrame = 0;
  private scrollStep = 0;
  private lastPointer: { x: number; y: number } | null = null;
  private activeDrag: { pointerId: number; handle: HTMLButtonElement } | null = null;
  private readonly cleanups: Array<() => void> = [];

  constructor(
    private view: EditorView,
    private readonly getData: () => CommentData,
    private readonly onCommit: CommentHighlightOptions['onCommentAnchorCommit'],
  ) {
    const doc = view.dom.ownerDocument;
    this.railLayer = doc.createElement('div');
    this.railLayer.className = 'rail-layer';
    this.handleLayer = doc.createElement('div');
    this.handleLayer.className = 'comment-boundary-handle-layer';
    const handle = (edge: 'start' | 'end'): HTMLButtonElement => {
      const button = doc.createElement('button');
      button.type = 'button';
      button.className = `comment-boundary-handle comment-boundary-handle--${edge}`;
      button.contentEditable = 'false';
      button.tabIndex = -1;
      button.dataset.commentBoundary = edge;
      button.setAttribute('aria-label', edge === 'start' ? 'Drag comment start' : 'Drag comment end');
      button.addEventListener('pointerdown', (event) => this.onPointerDown(event, edge, button));
      this.handleLayer.appendChild(button);
      return button;
    };
    this.handles = { start: handle('start'), end: handle('end') };
    this.railLayer.hidden = true;
    this.handleLayer.hidden = true;
    const schedule = () => this.scheduleLayout();
    const win = doc.defaultView;
    win?.addEventListener('resize', schedule);
    this.cleanups.push(() => win?.removeEventListener('resize', schedule));
    void doc.fonts?.ready.then(schedule);
    // The view is made while the editor mounts, with the whole document just built: anything
    // measured now lays out the document, and the engine changes the page's styles right after,
    // so the window would lay it all out again to paint it. The first layout waits for the frame
    // (it runs before that frame is painted), or for the first view update.
    this.scheduleLayout();
  }

  /**
   * What needs the view in the page: the layers placed beside the text in the view's parent, made
   * a positioning box, and the parent and scroller followed. The view is built while its element
   * is out of the page (see firstBuild.ts): the layers wait for it to be back, or they would be
   * put inside the editable text. Returns the parent, or null while the view is out of the page.
   */
  private setUp(): HTMLElement | null {
    if (this.parent) return this.parent;
    if (!this.view.dom.isConnected) return null;
    const parent = (this.view.dom.parentElement ?? this.view.dom) as HTMLElement;
    this.parent = parent;
    parent.append(this.railLayer, this.handleLayer);
    const schedule = () => this.scheduleLayout();
    if (typeof ResizeObserver !== 'undefined') {
      const observer = new ResizeObserver(schedule);
      observer.observe(parent);
      observer.observe(this.view.dom);
      this.cleanups.push(() => observer.disconnect());
    }
    this.madeRelative = getComputedStyle(parent).position === 'static';
    if (this.madeRelative) parent.style.position = 'relative';
    const scroller = scrollableAncestor(this.view.dom, { overflowing: false });
    scroller?.addEventListener('scroll', schedule, { passive: true });
    this.cleanups.push(() => scroller?.removeEventListener('scroll', schedule));
    return parent;
  }

  update(view: EditorView): void {
    this.view = view;
    const drag = commentHighlightKey.getState(view.state)?.drag ?? null;
    if (!drag && this.activeDrag) this.endListeners();
    this.layout();
  }

  destroy(): void {
    this.endListeners();
    cancelAnimationFrame(this.frame);
    this.cleanups.forEach((run) => run());
    this.railLayer.remove();
    this.handleLayer.remove();
    if (this.madeRelative && this.parent) this.parent.style.position = '';
  }

  private scheduleLayout(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.layout();
    });
  }

  private extentOf(parent: HTMLElement, from: number, to: number): { top: number; height: number } | null {
    const base = parent.getBoundingClientRect();
    try {
      const start = this.view.domAtPos(from);
      const end = this.view.domAtPos(to);
      const range = this.view.dom.ownerDocument.createRange();
      range.setStart(start.node, start.offset);
      range.setEnd(end.node, end.offset);
      const rects = [...range.getClientRects()].filter((r) => r.height > 0);
      if (rects.length > 0) {
        const top = Math.min(...rects.map((r) => r.top));
        const bottom = Math.max(...rects.map((r) => r.bottom));
        return { top: top - base.top, height: bottom - top };
      }
    } catch {
      // fall back to the coordinates of the two ends
    }
    try {
      const a = this.view.coordsAtPos(from);
      const b = this.view.coordsAtPos(to);
      const height = b.bottom - a.top;
      return height > 0 ? { top: a.top - base.top, height } : null;
    } catch {
      return null;
    }
  }

  private layout(): void {
    const state = commentHighlightKey.getState(this.view.state);
    if (!state) return;
    const parent = this.setUp();
    if (!parent) return;
    const data = this.getData();
    const known = new Map(data.comments.map((c) => [c.id, c]));
    const items: RailItem[] = [];
    for (const range of state.ranges) {
      if (range.state !== 'attached' || !known.has(range.id)) continue;
      const extent = this.extentOf(parent, range.from, range.to);
      if (extent) items.push({ id: range.id, ...extent, author: known.get(range.id)?.author ?? 'writer' });
    }
    items.sort((a, b) => a.top - b.top || b.height - a.height);
    const lanes = assignLanes(items);
    const activeRail = data.railActiveCommentId ?? data.activeCommentId;
    const keep = new Set(items.map((i) => i.id));
    for (const [id, element] of this.rails) if (!keep.has(id)) (element.remove(), this.rails.delete(id));
    items.forEach((item, index) => {
      let rail = this.rails.get(item.id);
      if (!rail) {
        rail = this.view.dom.ownerDocument.createElement('div');
        rail.addEventListener('click', (event) => this.onRailClick(event, item.id));
        this.rails.set(item.id, rail);
      }
      rail.className = item.id === activeRail ? 'rail rail--active' : 'rail';
      rail.dataset.commentRailId = item.id;
      rail.dataset.commentId = item.id;
      rail.dataset.author = item.author;
      rail.setAttribute('aria-hidden', 'true');
      rail.style.top = `${item.top}px`;
      rail.style.height = `${item.height}px`;
      rail.style.setProperty('--rail-lane-offset', `${railLaneOffset(lanes[index])}px`);
      if (this.railLayer.children[index] !== rail) this.railLayer.insertBefore(rail, this.railLayer.children[index] ?? null);
    });
    this.railLayer.hidden = items.length === 0;
    this.placeHandles(parent, state, data);
  }

  private onRailClick(event: MouseEvent, id: string): void {
    event.preventDefault();
    event.stopPropagation();
    const range = commentHighlightKey.getState(this.view.state)?.ranges.find((r) => r.id === id);
    const data = this.getData();
    if (range?.state === 'attached') data.onCommentRailClick({ commentId: id, view: this.view, from: range.from, to: range.to });
    else data.onCommentClick(id);
  }

  private placeHandles(parent: HTMLElement, state: CommentHighlightState, data: CommentData): void {
    const id = data.railActiveCommentId ?? data.activeCommentId;
    const range = state.ranges.find((r) => r.id === id && r.state === 'attached');
    if (!range || range.state !== 'attached') {
      this.handleLayer.hidden = true;
      return;
    }
    const drag = state.drag && state.drag.id === range.id ? state.drag : null;
    const from = drag ? drag.currentFrom : range.from;
    const to = drag ? drag.currentTo : range.to;
    const author = data.comments.find((c) => c.id === range.id)?.author;
    const base = parent.getBoundingClientRect();
    const selector = drag ? '[data-comment-drag-preview]' : `.comment-highlight-active[data-comment-id="${CSS.escape(range.id)}"]`;
    const rects = [...parent.querySelectorAll(selector)].flatMap((el) => [...el.getClientRects()]).filter((r) => r.width > 0 || r.height > 0);
    let placed = 0;
    for (const edge of ['start', 'end'] as const) {
      const handle = this.handles[edge];
      handle.dataset.commentId = range.id;
      if (author === 'ai') handle.style.setProperty('--comment-boundary-color', 'var(--ai-accent)');
      else handle.style.removeProperty('--comment-boundary-color');
      handle.classList.toggle('comment-boundary-handle--invalid', Boolean(drag?.invalid));
      let point: { x: number; y: number } | null = null;
      if (rects.length > 0) {
        const rect = edge === 'start' ? rects[0] : rects[rects.length - 1];
        point = { x: edge === 'start' ? rect.left : rect.right, y: rect.top + rect.height / 2 };
      } else {
        try {
          const coords = this.view.coordsAtPos(edge === 'start' ? from : Math.max(from, to - 1));
          point = { x: edge === 'start' ? coords.left : coords.right, y: (coords.top + coords.bottom) / 2 };
        } catch {
          point = null;
        }
      }
      if (!point) {
        handle.hidden = true;
        continue;
      }
      handle.hidden = false;
      handle.style.left = `${point.x - base.left + (edge === 'start' ? -HANDLE_OFFSET_PX : HANDLE_OFFSET_PX)}px`;
      handle.style.top = `${point.y - base.top}px`;
      placed += 1;
    }
    this.handleLayer.hidden = placed < 2;
  }

  // -- drag --

  private readonly move = (event: PointerEvent) => {
    if (!this.activeDrag || event.pointerId !== this.activeDrag.pointerId) return;
    this.lastPointer = { x: event.clientX, y: event.clientY };
    this.autoscroll(event.clientY);
    if (!this.dragFrame)
      this.dragFrame = requestAnimationFrame(() => {
        this.dragFrame = 0;
        this.applyPointer();
      });
  };
  private readonly up = (event: PointerEvent) => {
    if (!this.activeDrag || event.pointerId !== this.activeDrag.pointerId) return;
    this.lastPointer = { x: event.clientX, y: event.clientY };
    this.applyPointer();
    const drag = commentHighlightKey.getState(this.view.state)?.drag;
    this.endListeners();
    if (!drag) return;
    if (drag.invalid || drag.currentTo - drag.currentFrom < MIN_RANGE_WIDTH) {
      this.dispatch({ type: 'drag-cancel' });
      log.debug('drag-cancel', { commentId: drag.id, reason: 'invalid-on-release' });
      return;
    }
    const anchor = attachedAnchorFor(this.view.state.doc, drag.currentFrom, drag.currentTo);
    if (!anchor) {
      this.dispatch({ type: 'drag-cancel' });
      log.debug('drag-cancel', { commentId: drag.id, reason: 'anchor-build-failed' });
      return;
    }
    this.dispatch({ type: 'drag-commit' });
    log.debug('drag-commit', { commentId: drag.id, originalBoundary: { from: drag.originalFrom, to: drag.originalTo }, newBoundary: { start: drag.currentFrom, end: drag.currentTo } });
    try {
      Promise.resolve(this.onCommit(drag.id, anchor)).catch(() => log.warn('drag-commit error', { commentId: drag.id }));
    } catch {
      log.warn('drag-commit error', { commentId: drag.id });
    }
  };
  private readonly cancel = (event: PointerEvent) => {
    if (!this.activeDrag || event.pointerId !== this.activeDrag.pointerId) return;
    const drag = commentHighlightKey.getState(this.view.state)?.drag;
    this.endListeners();
    this.dispatch({ type: 'drag-cancel' });
    log.debug('drag-cancel', { commentId: drag?.id, reason: 'pointercancel' });
  };

  private dispatch(meta: DragMeta): void {
    this.view.dispatch(this.view.state.tr.setMeta(commentHighlightKey, meta));
  }

  private onPointerDown(event: PointerEvent, edge: 'start' | 'end', handle: HTMLButtonElement): void {
    if (this.view.composing) return;
    const data = this.getData();
    const id = handle.dataset.commentId;
    if (data.isStreamingActiveDoc) {
      log.debug('drag-start refused', { reason: 'stream-active' });
      return;
    }
    const range = commentHighlightKey.getState(this.view.state)?.ranges.find((r) => r.id === id);
    if (!id || range?.state !== 'attached') return;
    event.preventDefault();
    handle.classList.add('comment-boundary-handle--dragging');
    this.view.dom.ownerDocument.documentElement.classList.add('comment-boundary-dragging');
    const doc = this.view.dom.ownerDocument;
    doc.addEventListener('pointermove', this.move, true);
    doc.addEventListener('pointerup', this.up, true);
    doc.addEventListener('pointercancel', this.cancel, true);
    try {
      this.view.dom.setPointerCapture(event.pointerId);
    } catch {
      // capture is a nicety
    }
    this.activeDrag = { pointerId: event.pointerId, handle };
    this.dispatch({ type: 'drag-start', id, edge, pointerId: event.pointerId, originalFrom: range.from, originalTo: range.to });
    log.debug('drag-start', { commentId: id, edge });
  }

  private applyPointer(): void {
    const drag = commentHighlightKey.getState(this.view.state)?.drag;
    if (!drag || !this.lastPointer) return;
    const found = this.view.posAtCoords({ left: this.lastPointer.x, top: this.lastPointer.y });
    if (!found) return;
    const pos = found.pos;
    const raw = drag.edge === 'start' ? { from: Math.min(pos, drag.currentTo - 1), to: drag.currentTo } : { from: drag.currentFrom, to: Math.max(pos, drag.currentFrom + 1) };
    if (raw.to <= raw.from) return;
    const widened = trimAndWiden(this.view.state.doc, raw.from, raw.to);
    if (!widened) return;
    const invalid = attachedAnchorFor(this.view.state.doc, widened.from, widened.to) === null;
    if (widened.from === drag.currentFrom && widened.to === drag.currentTo && invalid === drag.invalid) return;
    this.dispatch({ type: 'drag-preview', from: widened.from, to: widened.to, invalid });
  }

  private autoscroll(y: number): void {
    const rect = this.view.dom.getBoundingClientRect();
    const scroller = scrollableAncestor(this.view.dom) ?? this.view.dom;
    if (y < rect.top + AUTOSCROLL_ZONE_PX) this.scrollStep = -Math.min(AUTOSCROLL_MAX_STEP_PX, rect.top + AUTOSCROLL_ZONE_PX - y);
    else if (y > rect.bottom - AUTOSCROLL_ZONE_PX) this.scrollStep = Math.min(AUTOSCROLL_MAX_STEP_PX, y - (rect.bottom - AUTOSCROLL_ZONE_PX));
    else this.scrollStep = 0;
    if (this.scrollStep === 0) {
      cancelAnimationFrame(this.scrollFrame);
      this.scrollFrame = 0;
      return;
    }
    if (this.scrollFrame) return;
    const tick = () => {
      if (this.scrollStep === 0) {
        this.scrollFrame = 0;
        return;
      }
      scroller.scrollTop += this.scrollStep;
      this.scrollFrame = requestAnimationFrame(tick);
    };
    this.scrollFrame = requestAnimationFrame(tick);
  }

  private endListeners(): void {
    const doc = this.view.dom.ownerDocument;
    doc.removeEventListener('pointermove', this.move, true);
    doc.removeEventListener('pointerup', this.up, true);
    doc.removeEventListener('pointercancel', this.cancel, true);
    cancelAnimationFrame(this.dragFrame);
    cancelAnimationFrame(this.scrollFrame);
    this.dragFrame = 0;
    this.scrollFrame = 0;
    this.scrollStep = 0;
    if (this.activeDrag) {
      try {
        this.view.dom.releasePointerCapture(this.activeDrag.pointerId);
      } catch {
        // already released
      }
      this.activeDrag.handle.classList.remove('comment-boundary-handle--dragging');
      doc.documentElement.classList.remove('comment-boundary-dragging');
    }
    this.activeDrag = null;
  }
}

// ---- the range a comment is being written for ----

export const pendingCommentRangeKey = new PluginKey<{ from: number; to: number } | null>('pending-comment-range');

export function createPendingCommentRangePlugin() {
  return new Plugin<{ from: number; to: number } | null>({
    key: pendingCommentRangeKey,
    state: {
      init: () => null,
      apply(tr, value) {
        const meta = tr.getMeta(pendingCommentRangeKey) as { from: number; to: number } | null | undefined;
        if (meta !== undefined) return meta;
        if (!value || !tr.docChanged) return value;
        const from = tr.mapping.map(value.from, 1);
        const to = tr.mapping.map(value.to, -1);
        return to > from ? { from, to } : null;
      },
    },
    props: {
      decorations(state) {
        const range = pendingCommentRangeKey.getState(state);
        if (!range) return null;
        return DecorationSet.create(state.doc, [Decoration.inline(range.from, range.to, { class: 'pending-comment-range' }, { inclusiveStart: false, inclusiveEnd: false })]);
      },
    },
  });
}
