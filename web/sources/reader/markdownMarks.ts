// Where the Markdown reader draws its marks: highlight markers of the source file turned into
// plain-text stretches per paragraph, find matches over the same plain text, and the nesting of
// marks over a run of text (shortest innermost).
import {
  extractCommentAnchors,
  findAllOccurrences,
  paragraphText,
  sourceRawBody,
  splitParagraphs,
  type Annotation,
  type ExtractedAnchor,
  lowerCaseKeepingOffsets,
} from '../../workspace';
import type { FindMatch } from './pdfText';

/** Vertical slop when a click is tested against highlight marks. */
export const MARK_HIT_SLOP_PX = 6;

/** Whether a point lies on a mark's box, with the vertical slop a click between its lines gets. */
export function onMarkRect(r: DOMRect, x: number, y: number): boolean {
  return x >= r.left && x <= r.right && y >= r.top - MARK_HIT_SLOP_PX && y <= r.bottom + MARK_HIT_SLOP_PX;
}

export interface MarkSegment {
  kind: 'annotation' | 'find';
  start: number;
  end: number;
  id: string;
  focused: boolean;
  author?: string;
  /** False for the pieces of a highlight after its first paragraph. */
  first?: boolean;
}

export interface MarkdownBody {
  blocks: string[];
  markers: ExtractedAnchor[];
}

const parsed = new Map<string, { content: string; body: MarkdownBody }>();

/** The source's paragraphs (markers removed) and its highlight markers, parsed once per source and text. */
export function markdownBody(sourceId: string, content: string): MarkdownBody {
  const cached = parsed.get(sourceId);
  if (cached && cached.content === content) return cached.body;
  const extracted = extractCommentAnchors(sourceRawBody(content));
  const body = { blocks: splitParagraphs(extracted.cleanedBody), markers: extracted.anchors };
  parsed.set(sourceId, { content, body });
  return body;
}

/** A position in a paragraph's Markdown as a position in its plain text. */
export function plainOffset(sourceIndexes: readonly number[], plainLength: number, position: number): number {
  if (position <= 0) return 0;
  if (sourceIndexes.length === 0 || position > sourceIndexes[sourceIndexes.length - 1]) return plainLength;
  let count = 0;
  while (count < sourceIndexes.length && sourceIndexes[count] < position) count++;
  return count;
}

/** Each source highlight's marked stretch in every paragraph it covers, in plain-text offsets. */
export function highlightSegmentsByBlock(
  blocks: readonly string[],
  markers: readonly ExtractedAnchor[],
  annotations: ReadonlyMap<string, Pick<Annotation, 'id' | 'author'>>,
  activeAnnotationId: string | null,
): Map<number, MarkSegment[]> {
  const byBlock = new Map<number, MarkSegment[]>();
  const mapped = new Map<number, { text: string; sourceIndexes: number[] }>();
  const plainOf = (index: number) => {
    let entry = mapped.get(index);
    if (!entry) {
      entry = paragraphText(blocks[index], 'offset-mapped');
      mapped.set(index, entry);
    }
    return entry;
  };
  for (const marker of markers) {
    const annotation = annotations.get(marker.id);
    if (!annotation) continue;
    const first = marker.blockIndex;
    const last = marker.endBlockIndex ?? marker.blockIndex;
    if (first < 0 || last >= blocks.length || last < first) continue;
    const pieces: Array<[number, MarkSegment]> = [];
    for (let index = first; index <= last; index++) {
      const plain = plainOf(index);
      const start = index === first ? plainOffset(plain.sourceIndexes, plain.text.length, marker.startInBlock) : 0;
      const end = index === last ? plainOffset(plain.sourceIndexes, plain.text.length, marker.endInBlock) : plain.text.length;
      if (end <= start) continue;
      pieces.push([
        index,
        { kind: 'annotation', start, end, id: marker.id, focused: marker.id === activeAnnotationId, author: annotation.author, first: pieces.length === 0 },
      ]);
    }
    for (const [index, segment] of pieces) byBlock.set(index, [...(byBlock.get(index) ?? []), segment]);
  }
  for (const list of byBlock.values()) list.sort((a, b) => a.start - b.start);
  return byBlock;
}

/** The key of a find match, unique within one source. */
export const findMatchKey = (blockIndex: number, startOffset: number): string => `find-${blockIndex}-${startOffset}`;

/** Every non-overlapping occurrence of the query in each haystack, case-blind, keyed per block. */
export function findMatchesInBlocks(haystacks: readonly string[], query: string): Map<number, FindMatch[]> {
  const needle = lowerCaseKeepingOffsets(query.trim());
  const out = new Map<number, FindMatch[]>();
  if (needle === '') return out;
  haystacks.forEach((hay, blockIndex) => {
    const hits = findAllOccurrences(hay, needle);
    if (hits.length > 0)
      out.set(
        blockIndex,
        hits.map((at) => ({ startOffset: at, endOffset: at + needle.length, matchKey: findMatchKey(blockIndex, at) })),
      );
  });
  return out;
}

/** The lower-cased plain text of each paragraph, as find searches it in a Markdown source. */
export function markdownFindHaystacks(blocks: readonly string[]): string[] {
  return blocks.map((block) => lowerCaseKeepingOffsets(paragraphText(block).text));
}

export interface MarkedPiece {
  text: string;
  /** Outermost first: the longest segment wraps the shorter ones. */
  segments: MarkSegment[];
}

/**
 * A text starting at plain offset `at` cut at every segment edge; each piece carries the
 * segments open over it.
 */
export function markPieces(text: string, at: number, segments: readonly MarkSegment[]): MarkedPiece[] {
  const end = at + text.length;
  const overlapping = segments.filter((s) => s.start < end && s.end > at && s.end > s.start);
  if (overlapping.length === 0) return text === '' ? [] : [{ text, segments: [] }];
  const edges = new Set<number>([at, end]);
  for (const s of overlapping) {
    if (s.start > at && s.start < end) edges.add(s.start);
    if (s.end > at && s.end < end) edges.add(s.end);
  }
  const cuts = [...edges].sort((a, b) => a - b);
  const pieces: MarkedPiece[] = [];
  for (let i = 0; i + 1 < cuts.length; i++) {
    const from = cuts[i];
    const to = cuts[i + 1];
    const open = overlapping
      .filter((s) => s.start <= from && s.end >= to)
      .sort((a, b) => b.end - b.start - (a.end - a.start) || a.start - b.start);
    pieces.push({ text: text.slice(from - at, to - at), segments: open });
  }
  return pieces;
}
