// Comment-anchor markers in document and source files: HTML comments around the commented text
// that carry each comment's place through the Markdown file.
import { remark } from 'remark';
import remarkGfm from 'remark-gfm';

import { paragraphRanges, paragraphText, sliceAcrossBlocks, type TextRange } from './markdown';

export interface CommentAnchorRange {
  commentId: string;
  blockIndex: number;
  endBlockIndex?: number;
  startInBlock: number;
  endInBlock: number;
  markedText: string;
}

const ZWSP = '\u200b';
const MARKER = /<!--\s*(\/)?\s*comment-anchor(?:\s*id="([^"]*)")?\s*-->/gu;

export function openMarker(id: string): string {
  return `<!-- comment-anchor id="${id}" -->`;
}

export function closeMarker(id: string): string {
  return `<!-- /comment-anchor id="${id}" -->`;
}

export function isValidCommentId(id: string | null | undefined): id is string {
  return typeof id === 'string' && id !== '' && !id.includes('"') && !id.includes('<!--') && !id.includes('-->');
}

// ---- the parsed body ----

interface MdNode {
  type: string;
  value?: string;
  alt?: string | null;
  children?: MdNode[];
  position?: { start: { offset?: number }; end: { offset?: number } };
}

const processor = remark().use(remarkGfm);

export function parseBody(body: unknown): MdNode {
  if (typeof body !== 'string') throw new Error(`parseBody expects a string, got ${body === null ? 'null' : typeof body}`);
  return processor.parse(body) as MdNode;
}

const parsedBodies = new Map<string, { body: string; tree: MdNode }>();

export function parseDocumentBodyCached({ docId, body }: { docId: string; body: string }): MdNode {
  const cached = parsedBodies.get(docId);
  if (cached && cached.body === body) return cached.tree;
  const tree = parseBody(body);
  parsedBodies.set(docId, { body, tree });
  return tree;
}

export function forgetParsedBody(docId: string): void {
  parsedBodies.delete(docId);
}

export function clearParsedBodies(): void {
  parsedBodies.clear();
}

function walk(node: MdNode, visit: (node: MdNode) => void): void {
  visit(node);
  for (const child of node.children ?? []) walk(child, visit);
}

// ---- reading markers ----

interface RawMarker {
  close: boolean;
  id: string | null;
  start: number; // span start (a line-starting zero-width space before it included)
  end: number;
  markerStart: number;
}

function findMarkers(body: string): RawMarker[] {
  const markers: RawMarker[] = [];
  // Most bodies carry no marker at all: skip parsing them.
  if (!body.includes('comment-anchor')) return markers;
  walk(parseBody(body), (node) => {
    if (node.type !== 'html') return;
    const from = node.position?.start.offset;
    const to = node.position?.end.offset;
    if (from === undefined || to === undefined) return;
    const source = body.slice(from, to);
    for (const match of source.matchAll(MARKER)) {
      const markerStart = from + match.index;
      let start = markerStart;
      if (start > 0 && body[start - 1] === ZWSP && (start - 1 === 0 || body[start - 2] === '\n')) start -= 1;
      markers.push({ close: match[1] === '/', id: match[2] ?? null, start, end: markerStart + match[0].length, markerStart });
    }
  });
  return markers.sort((a, b) => a.markerStart - b.markerStart);
}

export interface ExtractedAnchor {
  id: string;
  selectedText: string;
  open: { start: number; end: number };
  close: { start: number; end: number };
  blockIndex: number;
  startInBlock: number;
  endBlockIndex?: number;
  endInBlock: number;
}

export interface ExtractResult {
  cleanedBody: string;
  anchors: ExtractedAnchor[];
  warnings: string[];
  orphans: Array<{ kind: 'open' | 'close'; id: string | null; start: number; end: number }>;
}

function removeSpans(text: string, spans: ReadonlyArray<{ start: number; end: number }>): string {
  const sorted = [...spans].sort((a, b) => a.start - b.start);
  let out = '';
  let at = 0;
  for (const span of sorted) {
    out += text.slice(at, span.start);
    at = Math.max(at, span.end);
  }
  return out + text.slice(at);
}

function offsetAfter(spans: ReadonlyArray<{ start: number; end: number }>, offset: number): number {
  let removed = 0;
  for (const span of spans) if (span.end <= offset) removed += span.end - span.start;
  return offset - removed;
}

function paragraphOf(ranges: readonly TextRange[], offset: number, side: 'start' | 'end'): number {
  if (side === 'start') {
    const inside = ranges.findIndex((r) => offset >= r.start && offset < r.end);
    if (inside >= 0) return inside;
    return ranges.findIndex((r) => offset === r.end);
  }
  return ranges.findIndex((r) => offset >= r.start && offset <= r.end);
}

export function extractCommentAnchors(body: string): ExtractResult {
  const markers = findMarkers(body);
  const warnings: string[] = [];
  const orphans: ExtractResult['orphans'] = [];
  const cut: Array<{ start: number; end: number }> = [];
  const open: RawMarker[] = [];
  const pairs: Array<[RawMarker, RawMarker]> = [];
  const idText = (id: string | null): string => JSON.stringify(id);

  for (const marker of markers) {
    if (!marker.close) {
      if (!isValidCommentId(marker.id)) {
        warnings.push(`comment-anchor open tag with invalid id ${idText(marker.id)} dropped`);
        orphans.push({ kind: 'open', id: marker.id, start: marker.start, end: marker.end });
        cut.push(marker);
      } else {
        open.push(marker);
      }
      continue;
    }
    if (!isValidCommentId(marker.id)) {
      warnings.push(`comment-anchor close tag with invalid id ${idText(marker.id)} dropped`);
      orphans.push({ kind: 'close', id: marker.id, start: marker.start, end: marker.end });
      cut.push(marker);
      continue;
    }
    let index = -1;
    for (let i = open.length - 1; i >= 0; i--)
      if (open[i].id === marker.id) {
        index = i;
        break;
      }
    if (index < 0) {
      warnings.push(`comment-anchor close tag id="${marker.id}" without matching open dropped`);
      orphans.push({ kind: 'close', id: marker.id, start: marker.start, end: marker.end });
      cut.push(marker);
      continue;
    }
    const [opener] = open.splice(index, 1);
    cut.push(opener, marker);
    pairs.push([opener, marker]);
  }
  for (const marker of open) {
    warnings.push(`comment-anchor open tag id="${marker.id}" dropped: no matching close`);
    orphans.push({ kind: 'open', id: marker.id, start: marker.start, end: marker.end });
    cut.push(marker);
  }

  const cleanedBody = removeSpans(body, cut);
  const ranges = paragraphRanges(cleanedBody);
  const anchors: ExtractedAnchor[] = [];
  pairs.sort((a, b) => a[0].markerStart - b[0].markerStart);
  for (const [opener, closer] of pairs) {
    const start = offsetAfter(cut, opener.end);
    const end = offsetAfter(cut, closer.start);
    const startPara = paragraphOf(ranges, start, 'start');
    const endPara = paragraphOf(ranges, end, 'end');
    if (startPara < 0 || endPara < 0 || end < start || endPara < startPara) continue;
    const selectedText = sliceAcrossBlocks(cleanedBody, ranges, startPara, endPara, start, end);
    if (selectedText === '') continue;
    anchors.push({
      id: opener.id as string,
      selectedText,
      open: { start: opener.start, end: opener.end },
      close: { start: closer.start, end: closer.end },
      blockIndex: startPara,
      startInBlock: start - ranges[startPara].start,
      ...(endPara !== startPara ? { endBlockIndex: endPara } : {}),
      endInBlock: end - ranges[endPara].start,
    });
  }
  return { cleanedBody, anchors, warnings, orphans };
}

function plainCount(map: readonly number[], localSourceOffset: number): number {
  let count = 0;
  for (const index of map) if (index < localSourceOffset) count += 1;
  return count;
}

/** Removes the markers of well-formed anchors and gives their ranges in plain-text offsets. */
export function splitCommentAnchors(
  body: string,
  onWarnings?: (warnings: string[]) => void,
): { body: string; commentAnchorRanges?: CommentAnchorRange[] } {
  const extracted = extractCommentAnchors(body);
  if (extracted.warnings.length > 0) onWarnings?.(extracted.warnings);
  if (extracted.anchors.length === 0) return { body };
  const spans = extracted.anchors.flatMap((a) => [a.open, a.close]).sort((a, b) => a.start - b.start);
  const cleaned = removeSpans(body, spans);
  const ranges = paragraphRanges(cleaned);
  const mapped = ranges.map((r) => paragraphText(cleaned.slice(r.start, r.end), 'offset-mapped'));
  const result: CommentAnchorRange[] = [];
  for (const anchor of extracted.anchors) {
    const start = offsetAfter(spans, anchor.open.end);
    const end = offsetAfter(spans, anchor.close.start);
    const startPara = ranges.findIndex((r) => start >= r.start && start <= r.end);
    const endPara = end === 0 && ranges.length > 0 ? 0 : ranges.findIndex((r) => end >= r.start && end <= r.end);
    if (startPara < 0 || endPara < 0 || endPara < startPara || (endPara === startPara && end < start)) continue;
    const startMap = mapped[startPara];
    const endMap = mapped[endPara];
    const startInBlock = plainCount(startMap.sourceIndexes, start - ranges[startPara].start);
    const endInBlock = plainCount(endMap.sourceIndexes, end - ranges[endPara].start);
    let markedText: string;
    if (startPara === endPara) {
      markedText = startMap.text.slice(startInBlock, endInBlock);
    } else {
      const parts = [startMap.text.slice(startInBlock)];
      for (let i = startPara + 1; i < endPara; i++) parts.push(mapped[i].text);
      parts.push(endMap.text.slice(0, endInBlock));
      markedText = parts.join('\n');
    }
    result.push({
      commentId: anchor.id,
      blockIndex: startPara,
      ...(endPara !== startPara ? { endBlockIndex: endPara } : {}),
      startInBlock,
      endInBlock,
      markedText,
    });
  }
  return result.length > 0 ? { body: cleaned, commentAnchorRanges: result } : { body: cleaned };
}

// ---- writing markers ----

/** Source spans of the code spans and code blocks of a body. */
export function codeSpans(body: string): Array<{ start: number; end: number }> {
  const spans: Array<{ start: number; end: number }> = [];
  if (!body.includes('`') && !body.includes('~~~') && !/(^|\n)( {4}|\t)/u.test(body)) return spans;
  walk(parseBody(body), (node) => {
    if ((node.type === 'code' || node.type === 'inlineCode') && node.position) {
      spans.push({ start: node.position.start.offset ?? 0, end: node.position.end.offset ?? 0 });
    }
  });
  return spans;
}

interface Piece {
  start: number;
  text: string;
  index: number; // paragraph index, -1 for separators and blank pieces
  plain: string;
  map: number[];
}

function pieces(body: string): Piece[] {
  const out: Piece[] = [];
  let at = 0;
  let index = 0;
  const push = (start: number, end: number, separator: boolean): void => {
    const text = body.slice(start, end);
    if (!separator && text.trim() !== '') {
      const { text: plain, sourceIndexes } = paragraphText(text, 'offset-mapped');
      out.push({ start, text, index: index++, plain, map: sourceIndexes });
    } else {
      out.push({ start, text, index: -1, plain: '', map: [] });
    }
  };
  for (const match of body.matchAll(/\n[ \t]*\n(?:[ \t]*\n)*/gu)) {
    push(at, match.index, false);
    push(match.index, match.index + match[0].length, true);
    at = match.index + match[0].length;
  }
  push(at, body.length, false);
  return out;
}

function coveredText(paragraphs: readonly Piece[], range: CommentAnchorRange, endPara: number): string {
  const first = paragraphs[range.blockIndex];
  if (endPara === range.blockIndex) return first.plain.slice(range.startInBlock, range.endInBlock);
  const parts = [first.plain.slice(range.startInBlock)];
  for (let i = range.blockIndex + 1; i < endPara; i++) parts.push(paragraphs[i].plain);
  parts.push(paragraphs[endPara].plain.slice(0, range.endInBlock));
  return parts.join('\n');
}

function isConsistent(paragraphs: readonly Piece[], range: CommentAnchorRange): boolean {
  const endPara = range.endBlockIndex ?? range.blockIndex;
  const first = paragraphs[range.blockIndex];
  const last = paragraphs[endPara];
  if (!first || !last || endPara < range.blockIndex) return false;
  if (range.startInBlock < 0 || range.startInBlock > first.plain.length) return false;
  if (range.endInBlock < 0 || range.endInBlock > last.plain.length) return false;
  if (endPara === range.blockIndex && range.startInBlock >= range.endInBlock) return false;
  if (endPara > range.blockIndex && range.startInBlock === first.plain.length && range.endInBlock === 0) return false;
  if (range.markedText !== undefined && coveredText(paragraphs, range, endPara) !== range.markedText) return false;
  return true;
}

function relocate(paragraphs: readonly Piece[], range: CommentAnchorRange): CommentAnchorRange | null {
  if (range.endBlockIndex !== undefined && range.endBlockIndex !== range.blockIndex) return null;
  if (!range.markedText) return null;
  const holders = paragraphs.filter((p) => p.plain.includes(range.markedText));
  if (holders.length !== 1) return null;
  const at = holders[0].plain.indexOf(range.markedText);
  // Ambiguous within its paragraph too: nothing to tell the places apart.
  if (holders[0].plain.indexOf(range.markedText, at + 1) >= 0) return null;
  return {
    commentId: range.commentId,
    blockIndex: holders[0].index,
    startInBlock: at,
    endInBlock: at + range.markedText.length,
    markedText: range.markedText,
  };
}

/** Inserts open and close markers at the ranges' places; inconsistent ranges are dropped. */
export function insertCommentAnchors(body: string, ranges: readonly CommentAnchorRange[] | undefined): string {
  if (!ranges || ranges.length === 0) return body;
  const all = pieces(body);
  const code = codeSpans(body);
  // Inside a code span or block a marker would be read back as code text.
  const codeAt = (offset: number) => code.find((span) => offset > span.start && offset < span.end);
  const paragraphs = all.filter((p) => p.index >= 0);
  type Placed = { id: string; startPara: number; endPara: number; srcStart: number; srcEnd: number };
  const placed: Placed[] = [];
  for (const given of ranges) {
    if (!isValidCommentId(given.commentId)) continue;
    const range = isConsistent(paragraphs, given) ? given : relocate(paragraphs, given);
    if (!range) continue;
    const endPara = range.endBlockIndex ?? range.blockIndex;
    const first = paragraphs[range.blockIndex];
    const last = paragraphs[endPara];
    const startLocal =
      first.map.length === 0 ? 0 : range.startInBlock < first.map.length ? first.map[range.startInBlock] : first.map[first.map.length - 1] + 1;
    const endLocal = last.map.length === 0 ? 0 : range.endInBlock === 0 ? last.map[0] : last.map[range.endInBlock - 1] + 1;
    let srcStart = first.start + startLocal;
    let srcEnd = last.start + endLocal;
    // A range that begins (ends) with a code span's first (last) character takes the whole span;
    // any other end inside code cannot be marked, since the marker would read back as code.
    const startCode = codeAt(srcStart);
    if (startCode) {
      const previous = range.startInBlock > 0 ? first.start + first.map[range.startInBlock - 1] : -1;
      if (previous >= startCode.start) continue;
      srcStart = startCode.start;
    }
    const endCode = codeAt(srcEnd);
    if (endCode) {
      const next = range.endInBlock < last.map.length ? last.start + last.map[range.endInBlock] : Number.POSITIVE_INFINITY;
      if (next < endCode.end) continue;
      srcEnd = endCode.end;
    }
    if (endPara === range.blockIndex && srcEnd <= srcStart) continue;
    placed.push({ id: range.commentId, startPara: range.blockIndex, endPara, srcStart, srcEnd });
  }

  interface At {
    zwsp: boolean;
    closes: Placed[];
    opens: Placed[];
  }
  const at = new Map<number, At>();
  const slot = (offset: number): At => {
    let entry = at.get(offset);
    if (!entry) at.set(offset, (entry = { zwsp: false, closes: [], opens: [] }));
    return entry;
  };
  const lineStart = (para: Piece, offset: number): boolean => {
    const local = offset - para.start;
    return local === 0 || para.text[local - 1] === '\n';
  };
  for (const p of placed) {
    const s = slot(p.srcStart);
    s.opens.push(p);
    if (lineStart(paragraphs[p.startPara], p.srcStart)) s.zwsp = true;
    const e = slot(p.srcEnd);
    e.closes.push(p);
    if (lineStart(paragraphs[p.endPara], p.srcEnd)) e.zwsp = true;
  }

  let out = body;
  for (const offset of [...at.keys()].sort((a, b) => b - a)) {
    const entry = at.get(offset) as At;
    entry.opens.sort((a, b) => b.endPara - a.endPara || b.srcEnd - a.srcEnd || a.id.localeCompare(b.id));
    entry.closes.sort((a, b) => b.startPara - a.startPara || b.srcStart - a.srcStart || a.id.localeCompare(b.id));
    const insertion =
      (entry.zwsp ? ZWSP : '') + entry.closes.map((p) => closeMarker(p.id)).join('') + entry.opens.map((p) => openMarker(p.id)).join('');
    out = out.slice(0, offset) + insertion + out.slice(offset);
  }
  return out;
}
