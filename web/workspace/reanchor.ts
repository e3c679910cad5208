// Finding an anchored passage again after the text changed: exact resolution, context-guided
// resolution and fuzzy re-attachment. Pure functions over strings and parsed bodies.
import DiffMatchPatch from 'diff-match-patch';

import { parseBody, parseDocumentBodyCached } from './anchors';
import { collapseWhitespace, escapeRegExp } from './helpers';
import { offsetToBlockPosition, paragraphPlainTexts } from './markdown';
import type { CommentAnchor, TextAnchor } from './schemas';
import type { CommentAnchorRange } from './anchors';

export const ANCHOR_CONTEXT_CHARS = 48;
export const MARK_CONTEXT_CHARS = 32;
export const SHORT_SNAPSHOT_CHARS = 8;
export const REATTACH_MAX_CANDIDATES = 3;
export const REATTACH_MIN_CONFIDENCE = 0.5;
export const REATTACH_BODY_LIMIT = 250_000;
export const REATTACH_MIN_TEXT = 6;
export const REATTACH_PROBE_LENGTH = 24;
export const COMMON_RUN_SHARE = 0.25;
export const REATTACH_THRESHOLD = 0.85;
export const FLEXIBLE_CONFIDENCE = 0.95;
export const EDIT_BUDGET = 0.6;

export interface BlockOffset {
  blockIndex: number;
  offset: number;
}

export type Resolution =
  | { state: 'attached'; start: BlockOffset; end: BlockOffset; text: string }
  | { state: 'orphaned'; text_snapshot: string };

export interface ReattachCandidate {
  anchor: Extract<TextAnchor, { state: 'attached' }>;
  confidence: number;
  preview: string;
}

// ---- anchors from selections ----

export function createBlockAnchor(
  blockText: string,
  blockIndex: number,
  start: number,
  end: number,
  contextLength = ANCHOR_CONTEXT_CHARS,
): Extract<TextAnchor, { state: 'attached' }> {
  const s = Math.min(Math.max(start, 0), blockText.length);
  const e = Math.min(Math.max(end, s), blockText.length);
  return {
    state: 'attached',
    start: { block_index: blockIndex, offset: s, context: blockText.slice(Math.max(0, s - contextLength), s) },
    end: { block_index: blockIndex, offset: e, context: blockText.slice(e, e + contextLength) },
    text_snapshot: blockText.slice(s, e),
  };
}

export function orphanedAnchor(snapshot: string): Extract<TextAnchor, { state: 'orphaned' }> {
  return { state: 'orphaned', text_snapshot: snapshot };
}

export function anchorTextSnapshot(anchor: CommentAnchor | TextAnchor | null | undefined): string {
  return anchor && 'text_snapshot' in anchor ? anchor.text_snapshot : '';
}

/** Whitespace collapsed; a longer text keeps its two ends around " ... ". */
export function truncateMiddle(text: string, maxLength: number, edgeLength = Math.max(1, Math.floor((maxLength - 5) / 2))): string {
  const collapsed = collapseWhitespace(text);
  if (collapsed.length <= maxLength) return collapsed;
  return `${collapsed.slice(0, edgeLength).trim()} ... ${collapsed.slice(collapsed.length - edgeLength).trim()}`;
}

// ---- occurrence search ----

export function findAllOccurrences(haystack: string, needle: string): number[] {
  if (needle === '' || needle.length > haystack.length) return [];
  const hits: number[] = [];
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) hits.push(at);
  return hits;
}

export function whitespaceFlexibleMatch(haystack: string, text: string): { start: number; end: number } | null {
  const words = collapseWhitespace(text).split(' ').filter((w) => w !== '');
  if (words.length === 0) return null;
  const match = new RegExp(words.map(escapeRegExp).join('\\s+'), 'u').exec(haystack);
  return match ? { start: match.index, end: match.index + match[0].length } : null;
}

interface Hit {
  startBlockIndex: number;
  startOffset: number;
  endBlockIndex: number;
  endOffset: number;
}

const contextFits = (before: string, after: string, prefix?: string, suffix?: string): boolean =>
  (!prefix || before.endsWith(prefix)) && (!suffix || after.startsWith(suffix));

export function locateQuoteWithContext(
  blockTexts: readonly string[],
  quote: { text: string; prefix?: string; suffix?: string; blockHint?: number },
): Hit | null {
  if (quote.text === '' || blockTexts.length === 0) return null;
  const order = blockTexts.map((_, i) => i);
  if (quote.blockHint !== undefined && quote.blockHint >= 0 && quote.blockHint < blockTexts.length) {
    order.splice(quote.blockHint, 1);
    order.unshift(quote.blockHint);
  }
  for (const index of order) {
    const block = blockTexts[index];
    for (const at of findAllOccurrences(block, quote.text)) {
      const end = at + quote.text.length;
      if (contextFits(block.slice(0, at), block.slice(end), quote.prefix, quote.suffix))
        return { startBlockIndex: index, startOffset: at, endBlockIndex: index, endOffset: end };
    }
  }
  return null;
}

export function locateQuoteInJoined(blockTexts: readonly string[], quote: { text: string; prefix?: string; suffix?: string }): Hit | null {
  if (quote.text === '' || blockTexts.length === 0) return null;
  const joined = blockTexts.join('\n');
  for (const at of findAllOccurrences(joined, quote.text)) {
    const end = at + quote.text.length;
    if (!contextFits(joined.slice(0, at), joined.slice(end), quote.prefix, quote.suffix)) continue;
    const s = offsetToBlockPosition(blockTexts, at, 'start');
    const e = offsetToBlockPosition(blockTexts, end, 'end');
    if (s && e) return { startBlockIndex: s.blockIndex, startOffset: s.offset, endBlockIndex: e.blockIndex, endOffset: e.offset };
  }
  return null;
}

// ---- similarity ----

/** Edit distance, or Infinity once it exceeds the cap. */
function cappedDistance(a: string, b: string, cap: number): number {
  if (Math.abs(a.length - b.length) > cap) return Infinity;
  let previous = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const current = [i];
    let rowMin = i;
    for (let j = 1; j <= b.length; j++) {
      const value = Math.min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
      current.push(value);
      if (value < rowMin) rowMin = value;
    }
    if (rowMin > cap) return Infinity;
    previous = current;
  }
  return previous[b.length] > cap ? Infinity : previous[b.length];
}

export function similarity(a: string, b: string): number {
  if (a === '' && b === '') return 1;
  const m = Math.max(a.length, b.length);
  const d = cappedDistance(a, b, Math.floor(EDIT_BUDGET * m));
  return Number.isFinite(d) ? 1 - d / m : 0;
}

function longestCommonRun(a: string, b: string): { start: number; length: number } {
  // Rolling rows over b; the first longest run found wins.
  let best = { start: 0, length: 0 };
  let previous = new Uint32Array(b.length + 1);
  for (let i = 1; i <= a.length; i++) {
    const current = new Uint32Array(b.length + 1);
    for (let j = 1; j <= b.length; j++) {
      if (a[i - 1] !== b[j - 1]) continue;
      const run = previous[j - 1] + 1;
      current[j] = run;
      if (run > best.length) best = { start: j - run, length: run };
    }
    previous = current;
  }
  return best;
}

export function findReattachCandidates(
  body: string,
  snapshot: string,
  options: { max?: number; minConfidence?: number; bodyLimit?: number; haystack?: string } = {},
): ReattachCandidate[] {
  const max = options.max ?? REATTACH_MAX_CANDIDATES;
  const minConfidence = options.minConfidence ?? REATTACH_MIN_CONFIDENCE;
  const bodyLimit = options.bodyLimit ?? REATTACH_BODY_LIMIT;
  if (snapshot === '' || body === '' || body.length > bodyLimit) return [];
  const haystack = options.haystack ?? paragraphPlainTexts(body).join('\n');
  if (haystack === '') return [];
  const collapsed = collapseWhitespace(snapshot);
  if (collapsed.length < REATTACH_MIN_TEXT) return [];

  const found: Array<{ start: number; end: number; confidence: number }> = [];
  const scoreWindow = (start: number, end: number): void => {
    const s = Math.max(0, start);
    const e = Math.min(haystack.length, end);
    if (e <= s) return;
    const score = similarity(snapshot, haystack.slice(s, e));
    if (score > 0) found.push({ start: s, end: e, confidence: score });
  };

  const exact = findAllOccurrences(haystack, snapshot);
  for (const at of exact) found.push({ start: at, end: at + snapshot.length, confidence: 1 });
  if (exact.length === 0) {
    const flexible = whitespaceFlexibleMatch(haystack, collapsed);
    if (flexible) found.push({ ...flexible, confidence: FLEXIBLE_CONFIDENCE });
  }

  const run = longestCommonRun(snapshot, haystack);
  if (run.length >= Math.max(REATTACH_MIN_TEXT, Math.floor(snapshot.length * COMMON_RUN_SHARE))) {
    const start = Math.max(0, run.start - Math.floor((snapshot.length - run.length) / 2));
    scoreWindow(start, start + snapshot.length);
  }

  const head = collapsed.slice(0, REATTACH_PROBE_LENGTH);
  const tail = collapsed.slice(-REATTACH_PROBE_LENGTH);
  if (head.length >= REATTACH_MIN_TEXT) for (const at of findAllOccurrences(haystack, head)) scoreWindow(at, at + snapshot.length);
  if (tail !== head && tail.length >= REATTACH_MIN_TEXT)
    for (const at of findAllOccurrences(haystack, tail)) scoreWindow(at + tail.length - snapshot.length, at + tail.length);

  const ranked = found.filter((c) => c.confidence >= minConfidence).sort((a, b) => b.confidence - a.confidence);
  const taken: typeof ranked = [];
  for (const candidate of ranked) {
    if (taken.length >= max) break;
    if (taken.some((t) => candidate.start < t.end && t.start < candidate.end)) continue;
    taken.push(candidate);
  }
  return taken.map((c) => {
    const text = haystack.slice(c.start, c.end);
    return {
      anchor: {
        state: 'attached',
        start: { block_index: 0, offset: c.start, context: '' },
        end: { block_index: 0, offset: c.end, context: '' },
        text_snapshot: text,
      },
      confidence: Math.round(c.confidence * 1000) / 1000,
      preview: text,
    };
  });
}

// ---- resolution ----

const attached = (hit: Hit, text: string): Resolution => ({
  state: 'attached',
  start: { blockIndex: hit.startBlockIndex, offset: hit.startOffset },
  end: { blockIndex: hit.endBlockIndex, offset: hit.endOffset },
  text,
});

function joinedSlice(blocks: readonly string[], sb: number, so: number, eb: number, eo: number): string | null {
  if (sb < 0 || eb >= blocks.length || eb < sb) return null;
  if (so < 0 || so > blocks[sb].length || eo < 0 || eo > blocks[eb].length) return null;
  if (sb === eb) return blocks[sb].slice(so, eo);
  return [blocks[sb].slice(so), ...blocks.slice(sb + 1, eb), blocks[eb].slice(0, eo)].join('\n');
}

function isCommentAnchor(anchor: CommentAnchor | TextAnchor): anchor is CommentAnchor {
  return anchor.state === 'doc-level' || ('prefix' in anchor && 'suffix' in anchor);
}

export function resolveTextAnchor(blockTexts: readonly string[], anchor: CommentAnchor | TextAnchor): Resolution {
  if (anchor.state === 'doc-level') return { state: 'orphaned', text_snapshot: '' };
  if (anchor.state === 'orphaned') return { state: 'orphaned', text_snapshot: anchor.text_snapshot };
  const snapshot = anchor.text_snapshot;

  if (isCommentAnchor(anchor)) {
    const { prefix, suffix } = anchor as { prefix: string; suffix: string };
    const hit = locateQuoteWithContext(blockTexts, { text: snapshot, prefix, suffix }) ?? locateQuoteInJoined(blockTexts, { text: snapshot, prefix, suffix });
    if (hit) return attached(hit, snapshot);
    const joined = blockTexts.join('\n');
    const [candidate] = findReattachCandidates(joined, snapshot, { max: 1, minConfidence: REATTACH_THRESHOLD, haystack: joined });
    if (candidate) {
      const toBlock = (offset: number): BlockOffset => {
        let start = 0;
        for (let i = 0; i < blockTexts.length; i++) {
          const end = start + blockTexts[i].length;
          if (offset <= end) return { blockIndex: i, offset: offset - start };
          start = end + 1;
        }
        const last = blockTexts.length - 1;
        return { blockIndex: last, offset: blockTexts[last]?.length ?? 0 };
      };
      const start = toBlock(candidate.anchor.start.offset);
      const end = toBlock(candidate.anchor.end.offset);
      return { state: 'attached', start, end, text: joined.slice(candidate.anchor.start.offset, candidate.anchor.end.offset) };
    }
    return { state: 'orphaned', text_snapshot: snapshot };
  }

  const a = anchor as Extract<TextAnchor, { state: 'attached' }>;
  const stored: Hit = { startBlockIndex: a.start.block_index, startOffset: a.start.offset, endBlockIndex: a.end.block_index, endOffset: a.end.offset };
  if (a.start.block_index === a.end.block_index) {
    const block = blockTexts[a.start.block_index];
    if (block !== undefined && a.start.offset < a.end.offset && a.end.offset <= block.length && block.slice(a.start.offset, a.end.offset) === snapshot)
      return attached(stored, snapshot);
    const hit = locateQuoteWithContext(blockTexts, { text: snapshot, prefix: a.start.context, suffix: a.end.context, blockHint: a.start.block_index });
    return hit ? attached(hit, snapshot) : { state: 'orphaned', text_snapshot: snapshot };
  }
  if (joinedSlice(blockTexts, a.start.block_index, a.start.offset, a.end.block_index, a.end.offset) === snapshot) return attached(stored, snapshot);
  const hit = locateQuoteInJoined(blockTexts, { text: snapshot, prefix: a.start.context, suffix: a.end.context });
  return hit ? attached(hit, snapshot) : { state: 'orphaned', text_snapshot: snapshot };
}

// ---- block texts of a parsed body ----

interface Node {
  type: string;
  value?: string;
  alt?: string | null;
  children?: Node[];
  position?: { start: { offset?: number }; end: { offset?: number } };
}

function inlineText(node: Node): string {
  switch (node.type) {
    case 'text':
    case 'inlineCode':
    case 'html':
      return node.value ?? '';
    case 'image':
      return node.alt ?? '';
    case 'break':
      return '\n';
    default:
      return (node.children ?? []).map(inlineText).join('');
  }
}

function blockText(node: Node, source: string): string {
  switch (node.type) {
    case 'paragraph':
    case 'heading':
    case 'tableCell':
      return inlineText(node);
    case 'code': {
      const from = node.position?.start.offset;
      const to = node.position?.end.offset;
      if (from === undefined || to === undefined) return node.value ?? '';
      return source.slice(from, to).replace(/^[`~]+/u, '').replace(/[`~]+$/u, '');
    }
    case 'html':
      return node.value ?? '';
    case 'thematicBreak':
      return '';
    default:
      return (node.children ?? [])
        .map((child) => blockText(child, source))
        .filter((t) => t !== '')
        .join('\n');
  }
}

export function bodyBlockTexts(body: string, tree: Node = parseBody(body) as Node): string[] {
  return (tree.children ?? []).map((node) => blockText(node, body)).filter((t) => t.trim() !== '');
}

/** Places comments whose marks were lost at the first block holding their snapshot. */
export function resolveCommentAnchors(
  documentId: string,
  body: string,
  comments: ReadonlyArray<{ id: string; anchor: CommentAnchor }>,
): CommentAnchorRange[] {
  const blocks = bodyBlockTexts(body, parseDocumentBodyCached({ docId: documentId, body }) as Node);
  const ranges: CommentAnchorRange[] = [];
  for (const comment of comments) {
    const snapshot = anchorTextSnapshot(comment.anchor);
    if (comment.anchor.state === 'doc-level' || snapshot === '') continue;
    const blockIndex = blocks.findIndex((b) => b.includes(snapshot));
    if (blockIndex < 0) continue;
    const at = blocks[blockIndex].indexOf(snapshot);
    ranges.push({ commentId: comment.id, blockIndex, startInBlock: at, endInBlock: at + snapshot.length, markedText: snapshot });
  }
  return ranges;
}

// ---- diffs ----

export type DiffPart = { op: -1 | 0 | 1; text: string };

export function diffText(a: string, b: string): DiffPart[] {
  const dmp = new DiffMatchPatch();
  dmp.Diff_Timeout = 0;
  const diffs = dmp.diff_main(a, b);
  dmp.diff_cleanupSemantic(diffs);
  return diffs.map(([op, text]) => ({ op: op as -1 | 0 | 1, text }));
}

export function diffSimilarity(diff: readonly DiffPart[]): number {
  let equal = 0;
  let deleted = 0;
  let inserted = 0;
  for (const part of diff) {
    if (part.op === 0) equal += part.text.length;
    else if (part.op === -1) deleted += part.text.length;
    else inserted += part.text.length;
  }
  const longer = Math.max(equal + deleted, equal + inserted);
  return longer === 0 ? 1 : equal / longer;
}
