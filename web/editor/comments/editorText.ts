// The editor document as one text: textblocks joined with "\n", the same text ProseMirror's
// textBetween gives. Offsets into it map to positions and back.
import type { Node as PmNode } from '@tiptap/pm/model';

export const BLOCK_SEPARATOR = '\n';
const leafText = (node: PmNode): string => (node.type.name === 'hardBreak' ? '\n' : '');

/** The document text between two positions, textblocks separated by "\n". */
export function textBetween(doc: PmNode, from: number, to: number): string {
  if (to <= from) return '';
  return doc.textBetween(Math.max(0, from), Math.min(doc.content.size, to), BLOCK_SEPARATOR, leafText);
}

interface Piece {
  pos: number; // position before the inline node
  offset: number; // text offset where it starts
  length: number; // characters it contributes
  size: number; // its node size
  isText: boolean;
}

interface Segment {
  offset: number;
  end: number;
  contentStart: number;
  contentEnd: number;
  pieces: Piece[];
}

export interface TextIndex {
  text: string;
  segments: Segment[];
}

const indexCache = new WeakMap<PmNode, TextIndex>();

/** Text of the whole document with where each textblock's text sits. Cached per document node. */
export function textIndex(doc: PmNode): TextIndex {
  const cached = indexCache.get(doc);
  if (cached) return cached;
  const segments: Segment[] = [];
  let text = '';
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    if (segments.length > 0) text += BLOCK_SEPARATOR;
    const segment: Segment = { offset: text.length, end: text.length, contentStart: pos + 1, contentEnd: pos + 1 + node.content.size, pieces: [] };
    node.forEach((child, childOffset) => {
      const piece = child.isText ? (child.text as string) : leafText(child);
      segment.pieces.push({ pos: pos + 1 + childOffset, offset: text.length, length: piece.length, size: child.nodeSize, isText: child.isText });
      text += piece;
    });
    segment.end = text.length;
    segments.push(segment);
    return false;
  });
  const index = { text, segments };
  indexCache.set(doc, index);
  return index;
}

export function documentText(doc: PmNode): string {
  return textIndex(doc).text;
}

/**
 * The position of a text offset. An offset at a piece boundary maps to the boundary; the start
 * of a range takes the last position reaching the offset and the end the first one.
 */
export function offsetToPos(doc: PmNode, offset: number, side: 'start' | 'end'): number | null {
  const { text, segments } = textIndex(doc);
  if (offset < 0 || offset > text.length || segments.length === 0) return null;
  let lo = 0;
  let hi = segments.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (segments[mid].offset <= offset) lo = mid;
    else hi = mid - 1;
  }
  const segment = segments[lo];
  if (offset > segment.end) return null; // only the separator itself lies here
  if (segment.pieces.length === 0) return segment.contentStart;
  const pieces = segment.pieces;
  const positions: number[] = [];
  for (const piece of pieces) {
    if (offset > piece.offset && offset < piece.offset + piece.length) return piece.isText ? piece.pos + (offset - piece.offset) : piece.pos;
    if (offset === piece.offset) positions.push(piece.pos);
    if (offset === piece.offset + piece.length) positions.push(piece.pos + piece.size);
  }
  if (positions.length === 0) return null;
  return side === 'start' ? Math.max(...positions) : Math.min(...positions);
}

/** The text offset of a position (the text before it). */
export function posToOffset(doc: PmNode, pos: number): number {
  return textBetween(doc, 0, pos).length;
}
