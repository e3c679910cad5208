// Anchors inside the editor: building a TextAnchor from a document range, finding it again
// (exactly, or by re-anchoring after edits), and the comment marks that hold each comment's
// range, read as ranges and written back.
import type { Mark, Node as PmNode, Schema } from '@tiptap/pm/model';
import type { EditorState, Transaction } from '@tiptap/pm/state';

import {
  ANCHOR_CONTEXT_CHARS,
  findAllOccurrences,
  isValidCommentId,
  MARK_CONTEXT_CHARS,
  orphanedAnchor,
  SHORT_SNAPSHOT_CHARS,
  type CommentAnchor,
  type CommentAnchorRange,
  type TextAnchor,
} from '../../workspace';
import { COMMENT_MARK } from './commentMark';
import { documentText, offsetToPos, posToOffset, textBetween } from './editorText';

export type AttachedTextAnchor = Extract<TextAnchor, { state: 'attached' }>;
export type OrphanedTextAnchor = Extract<TextAnchor, { state: 'orphaned' }>;
export interface PmRange {
  from: number;
  to: number;
}

// ---- building ----

/** The anchor of a document range; a range that cannot be placed gives an orphaned anchor. */
export function editorRangeAnchor(doc: PmNode, from: number, to: number): TextAnchor {
  const text = textBetween(doc, from, to);
  if (to <= from || from < 0 || to > doc.content.size) return orphanedAnchor(text);
  const startOffset = posToOffset(doc, from);
  return {
    state: 'attached',
    start: { block_index: 0, offset: startOffset, context: textBetween(doc, Math.max(0, from - ANCHOR_CONTEXT_CHARS), from) },
    end: { block_index: 0, offset: startOffset + text.length, context: textBetween(doc, to, Math.min(doc.content.size, to + ANCHOR_CONTEXT_CHARS)) },
    text_snapshot: text,
  };
}

/** The anchor of the current selection, or null when it is empty or blank. */
export function selectionAnchor(state: EditorState): AttachedTextAnchor | null {
  const { from, to } = state.selection;
  if (to <= from) return null;
  if (textBetween(state.doc, from, to).trim() === '') return null;
  const anchor = editorRangeAnchor(state.doc, from, to);
  return anchor.state === 'attached' ? anchor : null;
}

// ---- resolving ----

/** The exact range of an attached anchor: its offsets must still cover its snapshot. */
export function resolveExact(doc: PmNode, anchor: TextAnchor | null | undefined): PmRange | null {
  if (!anchor || anchor.state !== 'attached') return null;
  if (anchor.start.block_index !== 0 || anchor.end.block_index !== 0) return null;
  const from = offsetToPos(doc, anchor.start.offset, 'start');
  const to = offsetToPos(doc, anchor.end.offset, 'end');
  if (from === null || to === null || to <= from) return null;
  return textBetween(doc, from, to) === anchor.text_snapshot ? { from, to } : null;
}

export type Reanchored =
  | { state: 'attached'; from: number; to: number; text: string }
  | { state: 'orphaned'; anchor: OrphanedTextAnchor & { recoverable?: boolean } };

const withoutNewlines = (text: string): string => text.replace(/\n/gu, '');

/** Maps offsets of the newline-free text back to offsets of the text. */
function newlineFreeOffsets(text: string): number[] {
  const map: number[] = [];
  for (let i = 0; i < text.length; i++) if (text[i] !== '\n') map.push(i);
  map.push(text.length);
  return map;
}

/** Finds a stored anchor again after edits: exactly, else by its snapshot and contexts. */
export function reanchor(doc: PmNode, anchor: TextAnchor): Reanchored {
  if (anchor.state === 'orphaned') return { state: 'orphaned', anchor };
  const exact = resolveExact(doc, anchor);
  if (exact) return { state: 'attached', ...exact, text: textBetween(doc, exact.from, exact.to) };
  const orphan: Reanchored = {
    state: 'orphaned',
    anchor: { ...orphanedAnchor(anchor.text_snapshot), previous: { start_block_index: anchor.start.block_index, end_block_index: anchor.end.block_index }, recoverable: true },
  };
  const snapshot = anchor.text_snapshot;
  if (snapshot === '') return orphan;
  const text = documentText(doc);

  type Candidate = { start: number; end: number; flexible: boolean };
  const candidates: Candidate[] = findAllOccurrences(text, snapshot).map((start) => ({ start, end: start + snapshot.length, flexible: false }));
  if (text.includes('\n') || snapshot.includes('\n')) {
    const flatText = withoutNewlines(text);
    const flatSnapshot = withoutNewlines(snapshot);
    const map = newlineFreeOffsets(text);
    for (const flatStart of findAllOccurrences(flatText, flatSnapshot)) {
      const start = map[flatStart];
      const end = map[flatStart + flatSnapshot.length - 1] + 1;
      if (!candidates.some((c) => c.start === start && c.end === end)) candidates.push({ start, end, flexible: true });
    }
  }

  const startContext = anchor.start.context;
  const endContext = anchor.end.context;
  const valid: Array<Candidate & { from: number; to: number; score: number; distance: number }> = [];
  for (const candidate of candidates) {
    const from = offsetToPos(doc, candidate.start, 'start');
    const to = offsetToPos(doc, candidate.end, 'end');
    if (from === null || to === null || to <= from) continue;
    const covered = textBetween(doc, from, to);
    if (candidate.flexible ? withoutNewlines(covered) !== withoutNewlines(snapshot) : covered !== snapshot) continue;
    const before = text.slice(0, candidate.start);
    const after = text.slice(candidate.end);
    let score = 0;
    if (startContext && (before.endsWith(startContext) || withoutNewlines(before).endsWith(withoutNewlines(startContext)))) score += 1;
    if (endContext && (after.startsWith(endContext) || withoutNewlines(after).startsWith(withoutNewlines(endContext)))) score += 1;
    const distance = Math.abs(candidate.start - anchor.start.offset) + Math.abs(candidate.end - anchor.end.offset);
    valid.push({ ...candidate, from, to, score, distance });
  }
  if (valid.length === 0) return orphan;
  // A short snapshot without context is too likely to land on the wrong words.
  if (!startContext && !endContext && withoutNewlines(snapshot).length < SHORT_SNAPSHOT_CHARS) {
    if (!(valid.length === 1 && valid[0].flexible)) return orphan;
  }
  valid.sort((a, b) => b.score - a.score || a.distance - b.distance);
  const best = valid[0];
  return { state: 'attached', from: best.from, to: best.to, text: textBetween(doc, best.from, best.to) };
}

/**
 * A stored comment anchor (snapshot with prefix and suffix) in the editor: the one occurrence
 * that fits its context, else the first.
 */
export function resolveCommentAnchorInDoc(doc: PmNode, anchor: CommentAnchor): PmRange | null {
  if (anchor.state !== 'attached' || anchor.text_snapshot === '') return null;
  const text = documentText(doc);
  const occurrences = findAllOccurrences(text, anchor.text_snapshot);
  if (occurrences.length === 0) return null;
  let start = occurrences[0];
  if (occurrences.length > 1 && (anchor.prefix || anchor.suffix)) {
    const fitting = occurrences.filter(
      (at) => text.slice(0, at).endsWith(anchor.prefix ?? '') && text.slice(at + anchor.text_snapshot.length).startsWith(anchor.suffix ?? ''),
    );
    if (fitting.length === 1) start = fitting[0];
  }
  const from = offsetToPos(doc, start, 'start');
  const to = offsetToPos(doc, start + anchor.text_snapshot.length, 'end');
  return from === null || to === null || to <= from ? null : { from, to };
}

/** Resolves either kind of anchor to a range of the document. */
export function resolveAnyAnchor(doc: PmNode, anchor: TextAnchor | CommentAnchor): PmRange | null {
  if ('start' in anchor || (anchor.state === 'orphaned' && !('prefix' in anchor))) {
    const found = reanchor(doc, anchor as TextAnchor);
    return found.state === 'attached' ? { from: found.from, to: found.to } : null;
  }
  return resolveCommentAnchorInDoc(doc, anchor as CommentAnchor);
}

// ---- comment marks ----

export interface MarkedComment {
  id: string;
  from: number;
  to: number;
  text: string;
  attachedSnapshot: { state: 'attached'; text_snapshot: string; prefix: string; suffix: string };
}

const commentIdsOf = (marks: readonly Mark[]): string[] =>
  marks.filter((m) => m.type.name === COMMENT_MARK && typeof m.attrs.commentId === 'string').map((m) => m.attrs.commentId as string);

/** Each comment's marked range (first run's start to last run's end) and its attached snapshot. */
export function collectCommentMarks(doc: PmNode): Map<string, MarkedComment> {
  type Run = { from: number; to: number; block: number };
  const runs = new Map<string, Run[]>();
  const blockBounds: Array<{ start: number; end: number }> = [];
  let block = -1;
  let open = new Map<string, Run>();
  doc.descendants((node, pos) => {
    if (node.isTextblock) {
      block += 1;
      blockBounds.push({ start: pos + 1, end: pos + 1 + node.content.size });
      open = new Map();
      return true;
    }
    if (!node.isText) return true;
    const ids = commentIdsOf(node.marks);
    for (const id of [...open.keys()]) if (!ids.includes(id)) open.delete(id);
    for (const id of ids) {
      const run = open.get(id);
      if (run && run.block === block && run.to === pos) run.to = pos + node.nodeSize;
      else {
        const fresh = { from: pos, to: pos + node.nodeSize, block };
        open.set(id, fresh);
        const list = runs.get(id) ?? [];
        list.push(fresh);
        runs.set(id, list);
      }
    }
    return false;
  });
  const result = new Map<string, MarkedComment>();
  for (const [id, list] of runs) {
    const first = list[0];
    const last = list[list.length - 1];
    const firstBlock = blockBounds[first.block];
    const lastBlock = blockBounds[last.block];
    const snapshot = list.map((r) => textBetween(doc, r.from, r.to)).join('\n');
    result.set(id, {
      id,
      from: first.from,
      to: last.to,
      text: textBetween(doc, first.from, last.to),
      attachedSnapshot: {
        state: 'attached',
        text_snapshot: snapshot,
        prefix: textBetween(doc, Math.max(firstBlock.start, first.from - MARK_CONTEXT_CHARS), first.from),
        suffix: textBetween(doc, last.to, Math.min(lastBlock.end, last.to + MARK_CONTEXT_CHARS)),
      },
    });
  }
  return result;
}

/** The marked range of one comment, or null. */
export function commentMarkRange(doc: PmNode, commentId: string): PmRange | null {
  let from = -1;
  let to = -1;
  doc.descendants((node, pos) => {
    if (node.isText && commentIdsOf(node.marks).includes(commentId)) {
      if (from < 0) from = pos;
      to = pos + node.nodeSize;
    }
    return true;
  });
  return from < 0 ? null : { from, to };
}

/** The top-level blocks: the block group's containers, each with its content node. */
function topLevelBlocks(doc: PmNode): Array<{ content: PmNode; contentStart: number }> {
  const group = doc.firstChild;
  if (!group) return [];
  const blocks: Array<{ content: PmNode; contentStart: number }> = [];
  group.forEach((container, offset) => {
    const content = container.firstChild;
    if (content) blocks.push({ content, contentStart: 1 + offset + 1 + 1 });
  });
  return blocks;
}

/** The comment ranges of the marks, per top-level block, in plain-text offsets of that block. */
export function collectMarkRanges(doc: PmNode): CommentAnchorRange[] {
  const ranges: CommentAnchorRange[] = [];
  topLevelBlocks(doc).forEach(({ content }, blockIndex) => {
    const found: CommentAnchorRange[] = [];
    let count = 0;
    const open = new Map<string, CommentAnchorRange>();
    const closeAll = () => {
      for (const range of open.values()) found.push(range);
      open.clear();
    };
    content.forEach((child) => {
      if (!child.isText) {
        closeAll();
        return;
      }
      const text = child.text as string;
      const ids = commentIdsOf(child.marks);
      for (const [id, range] of [...open]) if (!ids.includes(id)) (found.push(range), open.delete(id));
      for (const id of ids) {
        const range = open.get(id);
        if (range) {
          range.endInBlock += text.length;
          range.markedText += text;
        } else open.set(id, { commentId: id, blockIndex, startInBlock: count, endInBlock: count + text.length, markedText: text });
      }
      count += text.length;
    });
    closeAll();
    ranges.push(...found.sort((a, b) => a.startInBlock - b.startInBlock));
  });
  return ranges;
}

function commentMarkType(schema: Schema) {
  return schema.marks[COMMENT_MARK];
}

/** Marks the stored ranges after the editor opens (one transaction); returns how many were marked. */
export function applyMarkRanges(state: EditorState, ranges: readonly CommentAnchorRange[]): { tr: Transaction; count: number } {
  const tr = state.tr;
  const type = commentMarkType(state.schema);
  const blocks = topLevelBlocks(state.doc);
  let count = 0;
  if (!type) return { tr, count };
  for (const range of ranges) {
    if (!isValidCommentId(range.commentId)) continue;
    const start = blocks[range.blockIndex];
    const end = blocks[range.endBlockIndex ?? range.blockIndex];
    if (!start || !end) continue;
    const from = start.contentStart + range.startInBlock;
    const to = end.contentStart + range.endInBlock;
    if (from > start.contentStart + start.content.content.size || to > end.contentStart + end.content.content.size || to <= from) continue;
    if (textBetween(state.doc, from, to) !== range.markedText) continue;
    const mark = type.create({ commentId: range.commentId });
    if (state.doc.rangeHasMark(from, to, type) && isFullyMarked(state.doc, from, to, range.commentId)) continue;
    tr.addMark(from, to, mark);
    count += 1;
  }
  return { tr, count };
}

function isFullyMarked(doc: PmNode, from: number, to: number, commentId: string): boolean {
  let full = true;
  doc.nodesBetween(from, to, (node) => {
    if (node.isText && !commentIdsOf(node.marks).includes(commentId)) full = false;
    return full;
  });
  return full;
}

export function addCommentMark(tr: Transaction, commentId: string, a: number, b: number): boolean {
  const type = commentMarkType(tr.doc.type.schema);
  const from = Math.min(a, b);
  const to = Math.max(a, b);
  if (!type || !isValidCommentId(commentId) || to <= from || from < 0 || to > tr.doc.content.size) return false;
  tr.addMark(from, to, type.create({ commentId }));
  return true;
}

export function removeCommentMark(tr: Transaction, commentId: string): void {
  const type = commentMarkType(tr.doc.type.schema);
  if (!type) return;
  tr.doc.descendants((node, pos) => {
    if (!node.isText) return true;
    for (const mark of node.marks) if (mark.type === type && mark.attrs.commentId === commentId) tr.removeMark(pos, pos + node.nodeSize, mark);
    return false;
  });
}

// ---- range operations ----

export type RangeResult<T = object> = ({ ok: true } & T) | { ok: false; reason: string };

export function deleteAnchoredRange(state: EditorState, anchor: TextAnchor): { tr: Transaction } | { reason: string } {
  const range = resolveExact(state.doc, anchor);
  if (!range) return { reason: 'stale-source' };
  return { tr: state.tr.delete(range.from, range.to) };
}

/** Puts back a range deleted earlier: it must be single-block and its contexts must still surround the place. */
export function restoreAnchoredRange(state: EditorState, anchor: TextAnchor): { tr: Transaction } | { reason: string } {
  if (anchor.state !== 'attached') return { reason: 'stale-source' };
  if (anchor.text_snapshot.includes('\n') || anchor.start.block_index !== anchor.end.block_index) return { reason: 'multi-block' };
  const pos = offsetToPos(state.doc, anchor.start.offset, 'start');
  if (pos === null) return { reason: 'stale-source' };
  // The contexts were read over the same number of positions around the range (block boundaries
  // take positions but no characters), so they are compared over those positions again.
  const before = textBetween(state.doc, Math.max(0, pos - ANCHOR_CONTEXT_CHARS), pos);
  const after = textBetween(state.doc, pos, Math.min(state.doc.content.size, pos + ANCHOR_CONTEXT_CHARS));
  if (before !== anchor.start.context || after !== anchor.end.context) return { reason: 'stale-source' };
  return { tr: state.tr.insertText(anchor.text_snapshot, pos) };
}

/** The span from the first to the last text position inside a changed range, or null. */
export function textSpanWithin(doc: PmNode, from: number, to: number): PmRange | null {
  let first = -1;
  let last = -1;
  doc.nodesBetween(from, to, (node, pos) => {
    if (!node.isText) return true;
    const start = Math.max(pos, from);
    const end = Math.min(pos + node.nodeSize, to);
    if (end > start) {
      if (first < 0) first = start;
      last = end;
    }
    return false;
  });
  return first < 0 ? null : { from: first, to: last };
}

export type Replacement = { kind: 'text'; text: string } | { kind: 'nodes'; nodes: PmNode[] };

/** Replaces an exactly resolving range; the new range is the text the replacement put there. */
export function replaceAnchoredRange(
  state: EditorState,
  anchor: TextAnchor,
  replacement: Replacement,
): { tr: Transaction; range: PmRange } | { reason: string } {
  const range = resolveExact(state.doc, anchor);
  if (!range) return { reason: 'stale-source' };
  if (replacement.kind === 'text' ? replacement.text === '' : replacement.nodes.length === 0) return { reason: 'empty-replacement' };
  const tr = state.tr;
  try {
    if (replacement.kind === 'text') tr.insertText(replacement.text, range.from, range.to);
    else tr.replaceWith(range.from, range.to, replacement.nodes);
  } catch {
    return { reason: 'invalid-replacement' };
  }
  let changedFrom = Number.POSITIVE_INFINITY;
  let changedTo = -1;
  tr.mapping.maps.forEach((map, index) => {
    map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      // Later steps move earlier changes; map each to the final document.
      const rest = tr.mapping.slice(index + 1);
      changedFrom = Math.min(changedFrom, rest.map(newStart, -1));
      changedTo = Math.max(changedTo, rest.map(newEnd, 1));
    });
  });
  if (changedTo < 0) return { reason: 'invalid-replacement' };
  const span = textSpanWithin(tr.doc, changedFrom, changedTo);
  if (!span) return { reason: 'invalid-replacement' };
  return { tr, range: span };
}
