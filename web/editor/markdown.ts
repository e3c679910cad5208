// The Markdown round trip of the editor: a document body with its comment ranges becomes the
// editor's content with comment marks, and the editor's content becomes a body with ranges.
// Comment boundaries travel through BlockNote's Markdown conversion as private-use sentinel
// characters, so they land exactly where their text lands whatever the block structure.
import { BlockNoteEditor, createExtension, docToBlocks } from '@blocknote/core';
import { _blocksToProsemirrorNode } from '@blocknote/core/yjs';
import type { Mark, Node as PmNode } from '@tiptap/pm/model';
import { Transform } from '@tiptap/pm/transform';

import { createLogger } from '../app';
import { insertCommentAnchors, paragraphRanges, paragraphText, parseBody, type CommentAnchorRange } from '../workspace';
import { COMMENT_MARK, CommentMark } from './comments/commentMark';
import { collectCommentMarks } from './comments/editorAnchors';
import { isValidLink } from './links';

const log = createLogger('editor-markdown');

// One open and one close sentinel, each followed by the comment's number in two characters.
const OPEN = '\uf8f0';
const CLOSE = '\uf8f1';
const DIGIT_BASE = 0xe000;
const DIGITS = 1024;
const SENTINEL = /([\uf8f0\uf8f1])([\ue000-\ue3ff])([\ue000-\ue3ff])/gu;
const MAX_COMMENTS = DIGITS * DIGITS;

const sentinel = (kind: string, index: number): string =>
  kind + String.fromCharCode(DIGIT_BASE + Math.floor(index / DIGITS)) + String.fromCharCode(DIGIT_BASE + (index % DIGITS));
const sentinelIndex = (high: string, low: string): number => (high.charCodeAt(0) - DIGIT_BASE) * DIGITS + (low.charCodeAt(0) - DIGIT_BASE);

export const commentMarkExtension = createExtension({ key: 'commentMark', tiptapExtensions: [CommentMark] });

export type AppBlockNoteEditor = BlockNoteEditor;

let shared: AppBlockNoteEditor | null = null;

/** The one headless editor used for conversions outside a mounted editor. */
export function headlessEditor(): AppBlockNoteEditor {
  shared ??= BlockNoteEditor.create({ extensions: [commentMarkExtension], links: { isValidLink } }) as AppBlockNoteEditor;
  return shared;
}

// ---- body -> editor content ----

// Ranges are written with stand-in ids no body can hold, so only the markers written here
// turn into sentinels (marker text the writer typed, in code for instance, stays text).
const STAND_IN = '\uf8f2';
// The zero-width space written before a marker at a line start goes with the marker.
const STAND_IN_MARKER = /\u200b?<!-- (\/?)comment-anchor id="\uf8f2(\d+)\uf8f2" -->/gu;

/** The editor document (root node) of a body, with the ranges as comment marks. */
export function markdownToDoc(editor: AppBlockNoteEditor, body: string, ranges: readonly CommentAnchorRange[] = []): PmNode {
  const ids: string[] = [];
  let text = body;
  if (ranges.length > 0) {
    const standIns = ranges.map((range) => {
      let index = ids.indexOf(range.commentId);
      if (index < 0) index = ids.push(range.commentId) - 1;
      return { ...range, commentId: `${STAND_IN}${index}${STAND_IN}` };
    });
    text = insertCommentAnchors(body, standIns).replace(STAND_IN_MARKER, (_all, slash: string, index: string) =>
      sentinel(slash ? CLOSE : OPEN, Number(index)),
    );
  }
  const blocks = editor.tryParseMarkdownToBlocks(text);
  const doc = _blocksToProsemirrorNode(editor, blocks.length > 0 ? blocks : [{ type: 'paragraph' }]);
  return ids.length > 0 ? sentinelsToMarks(doc, ids) : doc;
}

function sentinelsToMarks(doc: PmNode, ids: readonly string[]): PmNode {
  const found: Array<{ pos: number; kind: string; index: number }> = [];
  doc.descendants((node, pos) => {
    if (!node.isText) return true;
    for (const match of (node.text as string).matchAll(SENTINEL)) found.push({ pos: pos + match.index, kind: match[1], index: sentinelIndex(match[2], match[3]) });
    return false;
  });
  const tr = new Transform(doc);
  for (let i = found.length - 1; i >= 0; i--) tr.delete(found[i].pos, found[i].pos + 3);
  const type = doc.type.schema.marks[COMMENT_MARK];
  const opens = new Map<number, number>();
  for (const s of found) {
    const at = tr.mapping.map(s.pos);
    if (s.kind === OPEN) opens.set(s.index, at);
    else {
      const from = opens.get(s.index);
      const id = ids[s.index];
      if (from !== undefined && id && at > from) tr.addMark(from, at, type.create({ commentId: id }));
      opens.delete(s.index);
    }
  }
  return tr.doc;
}

// ---- editor content -> body ----

export interface MarkdownExport {
  /** The body without markers. */
  body: string;
  commentAnchorRanges: CommentAnchorRange[];
  /** Comments marked in the editor whose markers cannot be written (inside code, for instance). */
  unplaced: string[];
}

const withoutComments = (marks: readonly Mark[]): readonly Mark[] => marks.filter((m) => m.type.name !== COMMENT_MARK);
const hasCode = (marks: readonly Mark[] | undefined): boolean => (marks ?? []).some((m) => m.type.name === 'code');

/**
 * The marks a boundary sentinel takes: those of the text it borders, so it sits inside the same
 * emphasis. At the edge of inline code it stays outside the backticks; inside code it stays in
 * the code (and the comment cannot be written there).
 */
function sentinelMarks(bordering: readonly Mark[] | undefined, outside: readonly Mark[] | undefined): readonly Mark[] {
  const marks = withoutComments(bordering ?? []);
  return hasCode(marks) && !hasCode(outside) ? marks.filter((m) => m.type.name !== 'code') : marks;
}

/** Code spans and code blocks of a Markdown text: markers never go inside them. */
function codeSpans(markdown: string): Array<{ start: number; end: number }> {
  const spans: Array<{ start: number; end: number }> = [];
  const visit = (node: { type: string; children?: unknown[]; position?: { start: { offset?: number }; end: { offset?: number } } }): void => {
    if ((node.type === 'code' || node.type === 'inlineCode') && node.position) {
      spans.push({ start: node.position.start.offset ?? 0, end: node.position.end.offset ?? 0 });
      return;
    }
    for (const child of (node.children ?? []) as (typeof node)[]) visit(child);
  };
  visit(parseBody(markdown) as Parameters<typeof visit>[0]);
  return spans;
}

// The exporter writes consecutive list items of one kind together (one numbering, no blank lines
// between them) and every other top-level block alone; blocks are separated by one blank line.
const LIST_TYPES = new Set(['bulletListItem', 'numberedListItem', 'checkListItem', 'toggleListItem']);
const contentType = (container: PmNode): string => container.firstChild?.type.name ?? '';

interface Chunk {
  nodes: PmNode[];
  start: number; // position of the first container
  end: number;
}

function chunksOf(doc: PmNode): Chunk[] {
  const group = doc.firstChild;
  const chunks: Chunk[] = [];
  if (!group) return chunks;
  group.forEach((container, offset) => {
    const pos = 1 + offset;
    const last = chunks[chunks.length - 1];
    const type = contentType(container);
    if (last && LIST_TYPES.has(type) && contentType(last.nodes[last.nodes.length - 1]) === type) {
      last.nodes.push(container);
      last.end = pos + container.nodeSize;
    } else chunks.push({ nodes: [container], start: pos, end: pos + container.nodeSize });
  });
  return chunks;
}

// Unchanged blocks are the same node objects from one editor state to the next, so their
// Markdown is kept per node and only edited blocks are converted again.
const chunkCache = new WeakMap<PmNode, { nodes: PmNode[]; markdown: string }>();

function chunkMarkdown(editor: AppBlockNoteEditor, nodes: readonly PmNode[], cache: boolean): string {
  if (cache) {
    const hit = chunkCache.get(nodes[0]);
    if (hit && hit.nodes.length === nodes.length && hit.nodes.every((n, i) => n === nodes[i])) return hit.markdown;
  }
  const schema = nodes[0].type.schema;
  const mini = schema.node('doc', null, [schema.node('blockGroup', null, nodes as PmNode[])]);
  const markdown = editor.blocksToMarkdownLossy(blocksOf(mini)).replace(/\s+$/u, '');
  if (cache) chunkCache.set(nodes[0], { nodes: [...nodes], markdown });
  return markdown;
}

// The blocks of an editor document in the default schema's block type.
const blocksOf = (doc: PmNode) => docToBlocks(doc) as unknown as Parameters<AppBlockNoteEditor['blocksToMarkdownLossy']>[0];

export function docToMarkdown(editor: AppBlockNoteEditor, doc: PmNode): MarkdownExport {
  const marks = [...collectCommentMarks(doc).values()];
  if (marks.length > MAX_COMMENTS) log.warn('too many comments to place', { count: marks.length });
  const placed = marks.slice(0, MAX_COMMENTS);
  const unplaced: string[] = marks.slice(MAX_COMMENTS).map((m) => m.id);

  // Boundary sentinels, at positions of the whole document.
  const inserts: Array<{ pos: number; text: string; marks: readonly Mark[]; order: number }> = [];
  placed.forEach((mark, index) => {
    const $from = doc.resolve(mark.from);
    const $to = doc.resolve(mark.to);
    inserts.push({ pos: mark.from, text: sentinel(OPEN, index), marks: sentinelMarks($from.nodeAfter?.marks, $from.nodeBefore?.marks), order: 1 });
    inserts.push({ pos: mark.to, text: sentinel(CLOSE, index), marks: sentinelMarks($to.nodeBefore?.marks, $to.nodeAfter?.marks), order: 0 });
  });

  const pieces: string[] = [];
  const blocked = new Set<number>();
  for (const chunk of chunksOf(doc)) {
    const mine = inserts.filter((i) => i.pos > chunk.start && i.pos < chunk.end);
    if (mine.length === 0) {
      pieces.push(chunkMarkdown(editor, chunk.nodes, true));
      continue;
    }
    // A chunk holding comment boundaries is converted with its sentinels in place.
    const schema = doc.type.schema;
    const mini = schema.node('doc', null, [schema.node('blockGroup', null, chunk.nodes)]);
    const tr = new Transform(mini);
    mine.sort((a, b) => b.pos - a.pos || b.order - a.order);
    for (const insert of mine) {
      const at = insert.pos - chunk.start + 1;
      try {
        tr.insert(at, schema.text(insert.text, insert.marks));
      } catch {
        tr.insert(at, schema.text(insert.text));
      }
    }
    const markdown = chunkMarkdown(editor, (tr.doc.firstChild as PmNode).content.content, false);
    const spans = codeSpans(markdown);
    for (const match of markdown.matchAll(SENTINEL))
      if (spans.some((span) => match.index >= span.start && match.index < span.end)) blocked.add(sentinelIndex(match[2], match[3]));
    pieces.push(markdown);
  }
  const withSentinels = pieces.length > 0 ? `${pieces.join('\n\n')}\n` : '';
  if (placed.length === 0) return { body: withSentinels, commentAnchorRanges: [], unplaced };

  // The body without sentinels, and where each comment's two sentinels stood in it.
  const found = new Map<number, { open?: number; close?: number }>();
  let body = '';
  let at = 0;
  for (const match of withSentinels.matchAll(SENTINEL)) {
    body += withSentinels.slice(at, match.index);
    at = match.index + match[0].length;
    const index = sentinelIndex(match[2], match[3]);
    const entry = found.get(index) ?? {};
    if (match[1] === OPEN) entry.open = body.length;
    else entry.close = body.length;
    found.set(index, entry);
  }
  body += withSentinels.slice(at);

  const paragraphs = paragraphRanges(body);
  const mapped = new Map<number, { text: string; sourceIndexes: number[] }>();
  const plainOf = (i: number) => {
    let entry = mapped.get(i);
    if (!entry) mapped.set(i, (entry = paragraphText(body.slice(paragraphs[i].start, paragraphs[i].end), 'offset-mapped')));
    return entry;
  };
  const plainCount = (i: number, offset: number): number => plainOf(i).sourceIndexes.filter((s) => s < offset - paragraphs[i].start).length;
  const paragraphAt = (offset: number): number => paragraphs.findIndex((r) => offset >= r.start && offset <= r.end);

  const commentAnchorRanges: CommentAnchorRange[] = [];
  placed.forEach((mark, index) => {
    const entry = found.get(index);
    if (blocked.has(index) || entry?.open === undefined || entry.close === undefined || entry.close <= entry.open) {
      unplaced.push(mark.id);
      return;
    }
    const startPara = paragraphAt(entry.open);
    const endPara = paragraphAt(entry.close);
    if (startPara < 0 || endPara < startPara) {
      unplaced.push(mark.id);
      return;
    }
    const startInBlock = plainCount(startPara, entry.open);
    const endInBlock = plainCount(endPara, entry.close);
    const markedText =
      startPara === endPara
        ? plainOf(startPara).text.slice(startInBlock, endInBlock)
        : [plainOf(startPara).text.slice(startInBlock), ...paragraphs.slice(startPara + 1, endPara).map((_, k) => plainOf(startPara + 1 + k).text), plainOf(endPara).text.slice(0, endInBlock)].join('\n');
    if (markedText === '') {
      unplaced.push(mark.id);
      return;
    }
    commentAnchorRanges.push({
      commentId: mark.id,
      blockIndex: startPara,
      ...(endPara !== startPara ? { endBlockIndex: endPara } : {}),
      startInBlock,
      endInBlock,
      markedText,
    });
  });
  commentAnchorRanges.sort((a, b) => a.blockIndex - b.blockIndex || a.startInBlock - b.startInBlock);
  return { body, commentAnchorRanges, unplaced };
}

/** Blocks of a Markdown text, for inserting into an editor. */
export function markdownToBlocks(editor: AppBlockNoteEditor, markdown: string) {
  return editor.tryParseMarkdownToBlocks(markdown);
}
