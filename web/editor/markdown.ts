// The Markdown round trip of the editor: a document body with its comment ranges becomes the
// editor's content with comment marks, and the editor's content becomes a body with ranges.
//
// The writer owns the file: every top-level block keeps the text it had in the file when the
// document was opened, and a save writes that text again for every block whose content the
// writer did not change. Only changed and new blocks are written by the block editor's export.
//
// Comment boundaries travel through the conversion as sentinel characters (one private-use
// character that the text does not hold, followed by the comment's number in two characters),
// so they land exactly where their text lands whatever the block structure.
import { BlockNoteEditor, createExtension, docToBlocks, markdownToHTML } from '@blocknote/core';
import DiffMatchPatch from 'diff-match-patch';
import { _blocksToProsemirrorNode } from '@blocknote/core/yjs';
import type { Fragment, Mark, Node as PmNode } from '@tiptap/pm/model';
import { Transform } from '@tiptap/pm/transform';

import { createLogger } from '../core';
import { diffText, insertCommentAnchors, paragraphRanges, paragraphText, parseBody, type CommentAnchorRange } from '../workspace';
import { COMMENT_MARK, CommentMark } from './comments/commentMark';
import { collectCommentMarks } from './comments/editorAnchors';
import { isValidLink } from './links';
import { plainBlock } from './plainBlocks';
import { applyTextEdit, escapeText, readDefinitions, rewriteChangedRuns, sameText, withInlineReferences, type Definitions, type RunWriter } from './sourceText';

const log = createLogger('editor-markdown');

// ---- sentinels ----

const DIGIT_BASE = 0xe000;
const DIGITS = 1024;
const MAX_COMMENTS = DIGITS * DIGITS;

/** The two sentinel characters of one conversion: characters none of its texts hold. */
interface Sentinels {
  open: string;
  close: string;
  pattern: RegExp;
}

// Private-use characters outside the digit range: the basic plane's first, then the
// supplementary private-use plane, which no text can exhaust.
function* sentinelCandidates(): Generator<string> {
  for (let cp = 0xf8f0; cp <= 0xf8ff; cp++) yield String.fromCodePoint(cp);
  for (let cp = DIGIT_BASE + DIGITS; cp < 0xf8f0; cp++) yield String.fromCodePoint(cp);
  for (let cp = 0xf0000; cp <= 0xffffd; cp++) yield String.fromCodePoint(cp);
}

const escapeForPattern = (ch: string): string => ch.replace(/[\\^$.*+?()[\]{}|-]/gu, '\\$&');

export function pickSentinels(texts: readonly string[]): Sentinels {
  const fits = (ch: string) => texts.every((t) => !t.includes(ch));
  const chosen: string[] = [];
  // Almost always the first two fit; only text holding them needs the full scan.
  for (const ch of ['\uf8f0', '\uf8f1']) if (fits(ch)) chosen.push(ch);
  if (chosen.length < 2) {
    const used = new Set<string>();
    for (const t of texts) for (const ch of t) if (ch.codePointAt(0)! >= DIGIT_BASE + DIGITS) used.add(ch);
    chosen.length = 0;
    for (const ch of sentinelCandidates()) {
      if (!used.has(ch)) chosen.push(ch);
      if (chosen.length === 2) break;
    }
  }
  const [open, close] = chosen;
  return { open, close, pattern: new RegExp(`(${escapeForPattern(open)}|${escapeForPattern(close)})([\\ue000-\\ue3ff])([\\ue000-\\ue3ff])`, 'gu') };
}

const sentinel = (lead: string, index: number): string =>
  lead + String.fromCharCode(DIGIT_BASE + Math.floor(index / DIGITS)) + String.fromCharCode(DIGIT_BASE + (index % DIGITS));
const sentinelIndex = (high: string, low: string): number => (high.charCodeAt(0) - DIGIT_BASE) * DIGITS + (low.charCodeAt(0) - DIGIT_BASE);

export const commentMarkExtension = createExtension({ key: 'commentMark', tiptapExtensions: [CommentMark] });

export type AppBlockNoteEditor = BlockNoteEditor;

let shared: AppBlockNoteEditor | null = null;

/** The one headless editor used for conversions outside a mounted editor. */
export function headlessEditor(): AppBlockNoteEditor {
  shared ??= BlockNoteEditor.create({ extensions: [commentMarkExtension], links: { isValidLink } }) as AppBlockNoteEditor;
  return shared;
}

// ---- the blocks of a body as they stood in the file ----

/** One top-level Markdown block of the body and the editor blocks it became. */
interface SourceUnit {
  /** The block's text in the body. */
  text: string;
  /** The text between the previous block and this one (blank lines, indentation). */
  before: string;
  /** The top-level editor blocks read from it (none for link definitions and the like). */
  containers: readonly PmNode[];
  keys?: string[];
}

/** The body an editor document was read from, block by block. */
export interface BodySource {
  body: string;
  units: SourceUnit[];
  /** What follows the last block (the final line break). */
  tail: string;
  byFirstKey?: Map<string, number[]>;
  /** The body's link reference definitions, which every block is read with. */
  definitions?: Definitions;
}

interface UnitSpan {
  start: number;
  end: number;
}

// The block editor reads Markdown line by line into top-level blocks; the body is cut where it
// cuts it, so each piece read alone gives the blocks the whole body gives.
const FENCE = /^ {0,3}(`{3,}|~{3,})(.*)$/u;
const ATX = /^(#{1,6})\s+(.+?)(?:\s+#+\s*|\s*)$/u;
const RULE = /^(\s{0,3})([-*_])\s*(\2\s*){2,}$/u;
const QUOTE = /^\s{0,3}>/u;
const ITEM = /^(\s*)([-*+]|\d+[.)])(\s+)(\[[ xX]\] )?(.*)$/u;
const ITEM_START = /^\s*([-*+]|\d+[.)])\s+/u;
const TABLE_ROW = /^\s*\|(.+\|)+\s*$/u;
const TABLE_DELIMITER = /^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/u;
const HTML_BLOCK_TAGS = new Set(
  'address article aside audio base basefont blockquote body caption center col colgroup dd details dialog dir div dl dt fieldset figcaption figure footer form frame frameset h1 h2 h3 h4 h5 h6 head header hr html iframe legend li link main menu menuitem nav noframes ol optgroup option p param section source summary table tbody td tfoot th thead title tr track ul'.split(' '),
);
function startsHtmlBlock(line: string): boolean {
  if (/^ {0,3}<(!--|\?|![A-Za-z]|!\[CDATA\[)/u.test(line)) return true;
  const tag = /^ {0,3}<\/?([a-zA-Z][a-zA-Z0-9-]*)(?:\s|\/?>|$)/u.exec(line);
  return tag ? HTML_BLOCK_TAGS.has(tag[1].toLowerCase()) : false;
}

/** The [start, end) spans of the body's top-level blocks, as the block editor reads them. */
function unitSpans(body: string): UnitSpan[] {
  const lines = body.split('\n');
  const starts: number[] = [];
  let offset = 0;
  for (const line of lines) {
    starts.push(offset);
    offset += line.length + 1;
  }
  const spans: Array<UnitSpan & { paragraph: boolean }> = [];
  const push = (from: number, to: number, paragraph = false) => spans.push({ start: starts[from], end: starts[to - 1] + lines[to - 1].length, paragraph });
  const blank = (line: string) => line.trim() === '';
  let r = 0;
  let afterBlank = true;
  while (r < lines.length) {
    const line = lines[r];
    const from = r;
    if (blank(line)) {
      afterBlank = true;
      r += 1;
      continue;
    }
    const fence = FENCE.exec(line);
    // A run of backticks followed by more backticks on its line is inline code, not a fence.
    if (fence && !(fence[1][0] === '`' && fence[2].includes('`'))) {
      const closing = new RegExp(`^ {0,3}${fence[1][0]}{${fence[1].length},}\\s*$`, 'u');
      for (r += 1; r < lines.length; ) {
        r += 1;
        if (closing.test(lines[r - 1])) break;
      }
      push(from, r);
    } else if (ATX.test(line)) {
      r += 1;
      push(from, r);
    } else if (RULE.test(line)) {
      const last = spans[spans.length - 1];
      r += 1;
      // A line of dashes right under a paragraph makes it a heading.
      if (!afterBlank && /^-+$/u.test(line.trim()) && last?.paragraph) {
        last.end = starts[r - 1] + lines[r - 1].length;
        last.paragraph = false;
      } else push(from, r);
    } else if (r + 1 < lines.length && /^={1,}\s*$/u.test(lines[r + 1])) {
      r += 2;
      push(from, r);
    } else if (r + 1 < lines.length && lines[r + 1].includes('|') && TABLE_DELIMITER.test(lines[r + 1]) && line.includes('|')) {
      for (r += 2; r < lines.length && lines[r].includes('|'); ) r += 1;
      push(from, r);
    } else if (QUOTE.test(line)) {
      while (r < lines.length && QUOTE.test(lines[r])) r += 1;
      while (r < lines.length) {
        const next = lines[r];
        if (blank(next) || QUOTE.test(next) || /^(#{1,6})\s/u.test(next) || /^(`{3,}|~{3,})/u.test(next) || RULE.test(next) || ITEM_START.test(next) || TABLE_ROW.test(next)) break;
        r += 1;
      }
      push(from, r);
    } else if (ITEM.test(line)) {
      const item = ITEM.exec(line)!;
      const indent = item[1].length;
      const content = indent + item[2].length + item[3].length + (item[4] ? item[4].length : 0);
      const continues = (next: string) => {
        if (blank(next)) return true;
        const lead = /^\s*/u.exec(next)![0].length;
        return lead >= content || (lead >= indent + 1 && ITEM_START.test(next));
      };
      for (r += 1; r < lines.length; ) {
        if (blank(lines[r])) {
          let ahead = r + 1;
          while (ahead < lines.length && blank(lines[ahead])) ahead += 1;
          if (ahead < lines.length && continues(lines[ahead])) {
            r += 1;
            continue;
          }
          break;
        }
        if (!continues(lines[r])) break;
        r += 1;
      }
      push(from, r);
    } else if (startsHtmlBlock(line)) {
      while (r < lines.length && !blank(lines[r])) r += 1;
      push(from, r);
    } else {
      for (r += 1; r < lines.length; r++) {
        const next = lines[r];
        if (
          blank(next) ||
          /^(#{1,6})\s/u.test(next) ||
          /^(`{3,}|~{3,})/u.test(next) ||
          QUOTE.test(next) ||
          RULE.test(next) ||
          ITEM_START.test(next) ||
          TABLE_ROW.test(next) ||
          startsHtmlBlock(next) ||
          (r + 1 < lines.length && /^[=-]+\s*$/u.test(lines[r + 1]) && next.trim().length > 0)
        )
          break;
      }
      push(from, r, true);
    }
    afterBlank = false;
  }
  return spans.map(({ start, end }) => ({ start, end }));
}

// Blocks nested under a block that is not a list item (the writer pressed Tab on them) are
// written after it inside an indented HTML container, Markdown between blank lines: Markdown
// readers show each child as a block of its own, and reading puts them back under the block
// before the container. Only this exact form is read as nesting.
const NESTED_OPEN = '<div style="margin-left: 1.5em">';
const NESTED_CLOSE = '</div>';

/** A top-level block of the body with the blocks nested under it. */
interface UnitTree extends UnitSpan {
  /** The block's own span; none for a container that follows no block. */
  head?: UnitSpan;
  children: UnitTree[];
}

/** The body's top-level blocks, each with the nested containers that follow it. */
function unitTrees(body: string): UnitTree[] {
  const spans = unitSpans(body);
  const kind = (span: UnitSpan): 'open' | 'close' | undefined => {
    const text = body.slice(span.start, span.end).trimEnd();
    return text === NESTED_OPEN ? 'open' : text === NESTED_CLOSE ? 'close' : undefined;
  };
  const kinds = spans.map(kind);
  const closing = (open: number): number => {
    let depth = 0;
    for (let k = open; k < spans.length; k++) {
      if (kinds[k] === 'open') depth += 1;
      else if (kinds[k] === 'close' && --depth === 0) return k;
    }
    return -1;
  };
  let i = 0;
  const level = (until: number): UnitTree[] => {
    const out: UnitTree[] = [];
    while (i < until) {
      const span = spans[i];
      const close = kinds[i] === 'open' ? closing(i) : -1;
      if (close < 0 || close >= until) {
        out.push({ start: span.start, end: span.end, head: span, children: [] });
        i += 1;
        continue;
      }
      i += 1;
      const children = level(close);
      i = close + 1;
      const parent = out[out.length - 1];
      if (parent) {
        parent.children.push(...children);
        parent.end = spans[close].end;
      } else out.push({ start: span.start, end: spans[close].end, children });
    }
    return out;
  };
  return level(spans.length);
}

/** The trees' spans in reading order: each block's own span before those nested under it. */
function treeSpans(trees: readonly UnitTree[]): UnitSpan[] {
  return trees.flatMap((tree) => [...(tree.head ? [tree.head] : []), ...treeSpans(tree.children)]);
}

/** The blocks of each tree, from the blocks of its spans in reading order (consumed). */
function nestedBlocks(trees: readonly UnitTree[], parsed: ParsedBlocks[]): ParsedBlocks[] {
  return trees.map((tree) => {
    const own = tree.head ? (parsed.shift() ?? []) : [];
    const children = nestedBlocks(tree.children, parsed).flat();
    const parent = own[own.length - 1];
    if (!parent) return children;
    parent.children = [...parent.children, ...children] as typeof parent.children;
    return own;
  });
}

// Recent bodies and their sources: the editor, the stored-state check and the export of one
// document share one reading of its body.
const recentSources: BodySource[] = [];
const RECENT_SOURCES = 4;

function remember(source: BodySource): void {
  const at = recentSources.findIndex((s) => s.body === source.body);
  if (at >= 0) recentSources.splice(at, 1);
  recentSources.unshift(source);
  recentSources.length = Math.min(recentSources.length, RECENT_SOURCES);
}

/** The source of a body, read once and shared. */
export function sourceOf(editor: AppBlockNoteEditor, body: string): BodySource {
  const known = recentSources.find((s) => s.body === body);
  if (known) return known;
  return readMarkdown(editor, body).source;
}

// ---- body -> editor content ----

// The zero-width space written before a marker at a line start goes with the marker.
const standInMarker = (lead: string) => new RegExp(`\\u200b?<!-- (\\/?)comment-anchor id="${escapeForPattern(lead)}(\\d+)${escapeForPattern(lead)}" -->`, 'gu');

/** The body with its ranges as sentinels, and where each body offset went. */
function withSentinels(body: string, ranges: readonly CommentAnchorRange[], sentinels: Sentinels): { text: string; ids: string[]; shift: (offset: number, side: 'start' | 'end') => number } | null {
  const ids: string[] = [];
  // Ranges are written with stand-in ids no body holds, so only the markers written here turn
  // into sentinels (marker text the writer typed, in code for instance, stays text).
  const standIns = ranges.map((range) => {
    let index = ids.indexOf(range.commentId);
    if (index < 0) index = ids.push(range.commentId) - 1;
    return { ...range, commentId: `${sentinels.open}${index}${sentinels.open}` };
  });
  const text = insertCommentAnchors(body, standIns).replace(standInMarker(sentinels.open), (_all, slash: string, index: string) =>
    sentinel(slash ? sentinels.close : sentinels.open, Number(index)),
  );
  // The text is the body with three-character sentinels inserted: note each insertion point.
  const points: Array<{ at: number; total: number }> = [];
  let total = 0;
  let j = 0;
  for (let i = 0; i < text.length; ) {
    const ch = text[i];
    if (ch === sentinels.open || ch === sentinels.close) {
      const len = ch.length + 2;
      total += len;
      const last = points[points.length - 1];
      if (last && last.at === j) last.total = total;
      else points.push({ at: j, total });
      i += len;
      continue;
    }
    if (body[j] !== ch) return null;
    i += 1;
    j += 1;
  }
  if (j !== body.length) return null;
  const shift = (offset: number, side: 'start' | 'end'): number => {
    // Insertions at the offset itself belong to the block that ends there (side "end").
    let lo = 0;
    let hi = points.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (side === 'end' ? points[mid].at <= offset : points[mid].at < offset) lo = mid + 1;
      else hi = mid;
    }
    return offset + (lo > 0 ? points[lo - 1].total : 0);
  };
  return { text, ids, shift };
}

type ParsedBlocks = ReturnType<AppBlockNoteEditor['tryParseMarkdownToBlocks']>;
const BATCH = 200;

// The page's DOM resolves a relative file address against the page's own address while the
// blocks are read; the file's address is relative to the document, so it stays relative.
function pageBase(): string | undefined {
  if (typeof document === 'undefined') return undefined;
  try {
    return new URL('.', document.baseURI).href;
  } catch {
    return undefined;
  }
}

function withRelativeAddresses(blocks: ParsedBlocks, base: string | undefined): ParsedBlocks {
  if (!base) return blocks;
  const origin = new URL(base).origin;
  for (const block of blocks) {
    const props = block.props as { url?: unknown };
    if (typeof props.url === 'string') {
      if (props.url.startsWith(base)) props.url = props.url.slice(base.length);
      else if (origin !== 'null' && props.url.startsWith(`${origin}/`)) props.url = props.url.slice(origin.length);
    }
    withRelativeAddresses(block.children as ParsedBlocks, base);
  }
  return blocks;
}

/**
 * The blocks of each piece, as the editor reads the piece alone. Reading the pieces one by one
 * costs a page parse each; pieces without HTML of their own are read together, a paragraph of
 * one sentinel character between them telling where each ends.
 */
function parseEach(editor: AppBlockNoteEditor, pieces: readonly string[], sentinels: Sentinels): ParsedBlocks[] {
  const out: ParsedBlocks[] = new Array(pieces.length);
  const mark = sentinels.close;
  const isMark = (block: ParsedBlocks[number]) =>
    block.type === 'paragraph' && Array.isArray(block.content) && block.content.length === 1 && (block.content[0] as { text?: string }).text === mark && block.children.length === 0;
  let batch: number[] = [];
  const flush = () => {
    if (batch.length === 0) return;
    const html = batch.map((i) => markdownToHTML(pieces[i])).join(`<p>${mark}</p>`);
    const parsed = editor.tryParseHTMLToBlocks(html);
    const groups: ParsedBlocks[] = [[]];
    for (const block of parsed) {
      if (isMark(block)) groups.push([]);
      else groups[groups.length - 1].push(block);
    }
    if (groups.length === batch.length) batch.forEach((i, k) => (out[i] = groups[k]));
    else for (const i of batch) out[i] = editor.tryParseMarkdownToBlocks(pieces[i]);
    batch = [];
  };
  pieces.forEach((piece, i) => {
    const plain = plainBlock(piece);
    if (plain) {
      out[i] = [plain] as unknown as ParsedBlocks;
      return;
    }
    // HTML of the writer's own could be left open and run into the next piece.
    if (piece.includes('<') || piece.includes(mark)) {
      flush();
      out[i] = editor.tryParseMarkdownToBlocks(piece);
      return;
    }
    batch.push(i);
    if (batch.length >= BATCH) flush();
  });
  flush();
  const base = pageBase();
  return out.map((blocks) => withRelativeAddresses(blocks, base));
}

/** The editor document (root node) of a body, with the ranges as comment marks, and its source. */
export function readMarkdown(editor: AppBlockNoteEditor, body: string, ranges: readonly CommentAnchorRange[] = []): { doc: PmNode; source: BodySource } {
  const sentinels = pickSentinels([body]);
  const marked = ranges.length > 0 ? withSentinels(body, ranges, sentinels) : null;
  const text = marked?.text ?? body;
  const shift = marked?.shift ?? ((offset: number) => offset);
  const trees = unitTrees(body);
  const definitions = readDefinitions(body);
  const blocks: ParsedBlocks = [];
  const counts: number[] = [];
  if (trees.length === 0 && body.trim() !== '') {
    blocks.push(...editor.tryParseMarkdownToBlocks(withInlineReferences(text, definitions)));
  } else {
    const pieces = treeSpans(trees).map((span) => withInlineReferences(text.slice(shift(span.start, 'start'), shift(span.end, 'end')), definitions));
    for (const parsed of nestedBlocks(trees, parseEach(editor, pieces, sentinels))) {
      counts.push(parsed.length);
      blocks.push(...parsed);
    }
  }
  const built = buildDoc(editor, blocks.length > 0 ? blocks : [{ type: 'paragraph' }]);
  const doc = marked && marked.ids.length > 0 ? sentinelsToMarks(built, marked.ids, sentinels) : built;

  const group = doc.firstChild;
  const units: SourceUnit[] = [];
  let container = 0;
  let previous = 0;
  trees.forEach((tree, i) => {
    const containers: PmNode[] = [];
    for (let k = 0; k < counts[i]; k++) containers.push(group!.child(container++));
    units.push({ text: body.slice(tree.start, tree.end), before: body.slice(previous, tree.start), containers });
    previous = tree.end;
  });
  const source: BodySource = trees.length > 0 ? { body, units, tail: body.slice(previous), definitions } : { body, units: [], tail: '\n', definitions };
  remember(source);
  return { doc, source };
}

/**
 * The editor document of the blocks. A table the editor cannot lay out (its cells overlap) would
 * keep the whole document from opening: it shows as a paragraph of its cells' text instead.
 */
type BlocksIn = ParsedBlocks | Array<{ type: 'paragraph'; content?: string }>;

/** The text of any inline content, however deeply it is held. */
const textOf = (value: unknown): string =>
  Array.isArray(value) ? value.map(textOf).join('') : value && typeof value === 'object' ? ('text' in value && typeof value.text === 'string' ? value.text : textOf((value as { content?: unknown }).content)) : '';

function buildDoc(editor: AppBlockNoteEditor, blocks: BlocksIn): PmNode {
  try {
    return _blocksToProsemirrorNode(editor, blocks as ParsedBlocks);
  } catch (error) {
    const shown = blocks.map((block) => {
      if (block.type !== 'table') return block;
      try {
        _blocksToProsemirrorNode(editor, [block] as ParsedBlocks);
        return block;
      } catch {
        const rows = ((block.content as { rows?: Array<{ cells: unknown[] }> } | undefined)?.rows ?? []).map((row) => row.cells.map(textOf).join(' | '));
        return { type: 'paragraph' as const, content: rows.join(' / ') };
      }
    });
    log.warn('table_not_shown_as_table', { error: String(error) });
    return _blocksToProsemirrorNode(editor, shown as ParsedBlocks);
  }
}

/** The editor document (root node) of a body, with the ranges as comment marks. */
export function markdownToDoc(editor: AppBlockNoteEditor, body: string, ranges: readonly CommentAnchorRange[] = []): PmNode {
  return readMarkdown(editor, body, ranges).doc;
}

function sentinelsToMarks(doc: PmNode, ids: readonly string[], sentinels: Sentinels): PmNode {
  const found: Array<{ pos: number; kind: string; index: number; length: number }> = [];
  doc.descendants((node, pos) => {
    if (!node.isText) return true;
    for (const match of (node.text as string).matchAll(sentinels.pattern))
      found.push({ pos: pos + match.index, kind: match[1], index: sentinelIndex(match[2], match[3]), length: match[0].length });
    return false;
  });
  const tr = new Transform(doc);
  for (let i = found.length - 1; i >= 0; i--) tr.delete(found[i].pos, found[i].pos + found[i].length);
  const type = doc.type.schema.marks[COMMENT_MARK];
  const opens = new Map<number, number>();
  for (const s of found) {
    const at = tr.mapping.map(s.pos);
    if (s.kind === sentinels.open) opens.set(s.index, at);
    else {
      const from = opens.get(s.index);
      const id = ids[s.index];
      if (from !== undefined && id && at > from) tr.addMark(from, at, type.create({ commentId: id }));
      opens.delete(s.index);
    }
  }
  return tr.doc;
}

// ---- which blocks the writer left as they were ----

// A block's content, without what does not reach the file: block ids and comment marks.
const keyCache = new WeakMap<PmNode, string>();

function contentKey(node: PmNode): string {
  const cached = keyCache.get(node);
  if (cached !== undefined) return cached;
  let key: string;
  if (node.isText) {
    const marks = node.marks.filter((m) => m.type.name !== COMMENT_MARK).map((m) => [m.type.name, m.attrs]);
    key = JSON.stringify([node.text, marks]);
  } else {
    const attrs = node.type.name === 'blockContainer' ? { ...node.attrs, id: null } : node.attrs;
    const parts: string[] = [];
    node.forEach((child) => parts.push(contentKey(child)));
    key = `${node.type.name}${JSON.stringify(attrs)}[${parts.join(',')}]`;
  }
  keyCache.set(node, key);
  return key;
}

function unitKeys(unit: SourceUnit): string[] {
  unit.keys ??= unit.containers.map(contentKey);
  return unit.keys;
}

interface Segment {
  /** The source unit written as it was, or none for blocks written by the export. */
  unit?: number;
  nodes: PmNode[];
  start: number; // document position of the first container
  end: number;
  /** For edited blocks: the source unit they stand in place of. */
  replaces?: number;
}

// The export writes consecutive list items of one kind together (one numbering, no blank lines
// between them) and every other top-level block alone.
const LIST_TYPES = new Set(['bulletListItem', 'numberedListItem', 'checkListItem', 'toggleListItem']);
const contentType = (container: PmNode): string => container.firstChild?.type.name ?? '';

/** The document's top-level blocks, as kept source blocks and runs of blocks to export. */
function segmentsOf(doc: PmNode, source: BodySource | undefined): Segment[] {
  const group = doc.firstChild;
  const segments: Segment[] = [];
  if (!group) return segments;
  const containers: PmNode[] = [];
  const starts: number[] = [];
  group.forEach((container, offset) => {
    containers.push(container);
    starts.push(1 + offset);
  });
  const units = source?.units ?? [];
  let byFirstKey = source?.byFirstKey;
  if (source && !byFirstKey) {
    byFirstKey = new Map();
    units.forEach((unit, i) => {
      const keys = unitKeys(unit);
      if (keys.length === 0) return;
      const list = byFirstKey!.get(keys[0]);
      if (list) list.push(i);
      else byFirstKey!.set(keys[0], [i]);
    });
    source.byFirstKey = byFirstKey;
  }
  const used = new Set<number>();
  const next = new Map<string, number>(); // per first key, how many of its units are used up
  const matchAt = (j: number): number | undefined => {
    if (!byFirstKey || byFirstKey.size === 0) return undefined;
    const key = contentKey(containers[j]);
    const list = byFirstKey.get(key);
    if (!list) return undefined;
    let from = next.get(key) ?? 0;
    while (from < list.length && used.has(list[from])) from++;
    next.set(key, from);
    for (let c = from; c < list.length; c++) {
      const i = list[c];
      if (used.has(i)) continue;
      const keys = unitKeys(units[i]);
      if (j + keys.length > containers.length) continue;
      let same = true;
      for (let k = 1; k < keys.length && same; k++) same = contentKey(containers[j + k]) === keys[k];
      if (same) return i;
    }
    return undefined;
  };
  for (let j = 0; j < containers.length; ) {
    const i = matchAt(j);
    if (i !== undefined) {
      used.add(i);
      const n = units[i].containers.length;
      segments.push({ unit: i, nodes: containers.slice(j, j + n), start: starts[j], end: starts[j + n - 1] + containers[j + n - 1].nodeSize });
      j += n;
      continue;
    }
    const container = containers[j];
    const last = segments[segments.length - 1];
    const type = contentType(container);
    if (last && last.unit === undefined && LIST_TYPES.has(type) && contentType(last.nodes[last.nodes.length - 1]) === type) {
      last.nodes.push(container);
      last.end = starts[j] + container.nodeSize;
    } else segments.push({ nodes: [container], start: starts[j], end: starts[j] + container.nodeSize });
    j += 1;
  }
  const placed = withReplacedUnits(segments, units);
  // Blocks the editor does not show (link definitions, for instance) stay where they stood:
  // each goes before the first kept block that followed it in the file.
  const hidden = units.map((unit, i) => (unit.containers.length === 0 ? i : -1)).filter((i) => i >= 0);
  if (hidden.length === 0) return placed;
  // A hidden block whose shown predecessor in the file is still there follows it wherever it
  // went; the others go before the first block that followed them in the file (an edited block
  // stands where the block it replaced stood, or else just after the last kept block before it).
  const present = new Set(placed.map((s) => s.unit ?? s.replaces).filter((u) => u !== undefined));
  const following = new Map<number, number[]>();
  const loose: number[] = [];
  for (const h of hidden) {
    let anchor = h - 1;
    while (anchor >= 0 && units[anchor].containers.length === 0) anchor -= 1;
    if (anchor >= 0 && present.has(anchor)) following.set(anchor, [...(following.get(anchor) ?? []), h]);
    else loose.push(h);
  }
  const merged: Segment[] = [];
  let h = 0;
  let lastKept = -1;
  for (const segment of placed) {
    const at = segment.unit ?? segment.replaces;
    const before = at ?? lastKept + 2;
    while (h < loose.length && loose[h] < before) merged.push({ unit: loose[h++], nodes: [], start: segment.start, end: segment.start });
    if (at !== undefined) lastKept = at;
    merged.push(segment);
    for (const after of (at !== undefined ? following.get(at) : undefined) ?? []) merged.push({ unit: after, nodes: [], start: segment.end, end: segment.end });
  }
  while (h < loose.length) merged.push({ unit: loose[h++], nodes: [], start: doc.content.size, end: doc.content.size });
  return merged;
}

/**
 * Edited blocks in the place of the file's blocks they replaced: a run of edited blocks between
 * two blocks kept from the file stands for the file's blocks between those two, when it is one
 * block of the file or the run holds as many blocks as they do.
 */
function withReplacedUnits(segments: Segment[], units: readonly SourceUnit[]): Segment[] {
  const kept = new Set(segments.map((s) => s.unit).filter((u) => u !== undefined));
  const out: Segment[] = [];
  let lastUnit = -1;
  for (let i = 0; i < segments.length; ) {
    const segment = segments[i];
    if (segment.unit !== undefined) {
      out.push(segment);
      lastUnit = segment.unit;
      i += 1;
      continue;
    }
    let j = i;
    while (j < segments.length && segments[j].unit === undefined) j += 1;
    const run = segments.slice(i, j);
    const nextUnit = j < segments.length ? segments[j].unit! : units.length;
    const gap: number[] = [];
    for (let u = lastUnit + 1; u < nextUnit; u++) if (units[u].containers.length > 0 && !kept.has(u)) gap.push(u);
    const nodes = run.flatMap((r) => r.nodes);
    const total = gap.reduce((n, u) => n + units[u].containers.length, 0);
    if (gap.length === 1 || (gap.length > 1 && total === nodes.length)) {
      let at = 0;
      let pos = run[0].start;
      for (const u of gap) {
        const part = nodes.slice(at, gap.length === 1 ? nodes.length : at + units[u].containers.length);
        const end = pos + part.reduce((n, node) => n + node.nodeSize, 0);
        out.push({ nodes: part, start: pos, end, replaces: u });
        at += part.length;
        pos = end;
      }
    } else out.push(...run);
    i = j;
  }
  return out;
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

// Unchanged blocks are the same node objects from one editor state to the next, so their
// Markdown is kept per node and only edited blocks are converted again.
const chunkCache = new WeakMap<PmNode, { nodes: PmNode[]; markdown: string }>();

function chunkMarkdown(editor: AppBlockNoteEditor, nodes: readonly PmNode[], cache: boolean): string {
  if (cache) {
    const hit = chunkCache.get(nodes[0]);
    if (hit && hit.nodes.length === nodes.length && hit.nodes.every((n, i) => n === nodes[i])) return hit.markdown;
  }
  // Runs of blocks the export writes with their nesting go to it together (a list keeps its
  // numbering); a block with children it would write flat is written with them here.
  const parts: string[] = [];
  let run: PmNode[] = [];
  const flush = () => {
    if (run.length > 0) parts.push(exportedMarkdown(editor, run));
    run = [];
  };
  for (const node of nodes) {
    if (exportNests(node)) run.push(node);
    else {
      flush();
      parts.push(nestedMarkdown(editor, node));
    }
  }
  flush();
  const markdown = parts.join('\n\n');
  if (cache) chunkCache.set(nodes[0], { nodes: [...nodes], markdown });
  return markdown;
}

function exportedMarkdown(editor: AppBlockNoteEditor, nodes: readonly PmNode[]): string {
  const schema = nodes[0].type.schema;
  const mini = escapeTexts(schema.node('doc', null, [schema.node('blockGroup', null, nodes as PmNode[])]));
  const markdown = editor.blocksToMarkdownLossy(blocksOf(mini)).replace(/\s+$/u, '');
  return contentType(nodes[0]) === 'table' ? withHeaderRow(markdown) : markdown;
}

const isListItem = (container: PmNode): boolean => LIST_TYPES.has(contentType(container));
const nestedOf = (container: PmNode): readonly PmNode[] => (container.childCount > 1 ? container.child(1).content.content : []);

/** Whether the export writes a block's children nested: list items under list items only. */
function exportNests(container: PmNode): boolean {
  const children = nestedOf(container);
  return children.length === 0 || (isListItem(container) && children.every((child) => isListItem(child) && exportNests(child)));
}

/**
 * A block and the blocks nested under it: under a list item, indented as the item's own
 * content; under any other block, inside the indented container that reads back as nesting.
 * A list item's content that puts a list after other blocks is read with that list lifted out
 * of the item, so such children go into the container too.
 */
function nestedMarkdown(editor: AppBlockNoteEditor, container: PmNode): string {
  const head = exportedMarkdown(editor, [container.type.create(container.attrs, container.firstChild!, container.marks)]);
  const nested = nestedOf(container);
  const children = chunkMarkdown(editor, nested, false);
  const listAfterOther = nested.some((child, i) => isListItem(child) && nested.slice(0, i).some((before) => !isListItem(before)));
  if (!isListItem(container) || listAfterOther) return `${head}\n\n${NESTED_OPEN}\n\n${children}\n\n${NESTED_CLOSE}`;
  const indent = ' '.repeat(/^\s*(?:[-*+]|\d+[.)])\s+/u.exec(head)?.[0].length ?? 2);
  return `${head}\n\n${children.replace(/^(?=.)/gmu, indent)}`;
}

function escapeTexts(doc: PmNode): PmNode {
  const tr = new Transform(doc);
  const edits: Array<{ from: number; to: number; text: string; marks: readonly Mark[] }> = [];
  doc.descendants((node, pos) => {
    if (node.type.name === 'codeBlock') return false;
    if (!node.isTextblock) return true;
    let lineStart = true;
    node.forEach((child, offset) => {
      if (child.isText && !hasCode(child.marks)) {
        const text = child.text ?? '';
        const escaped = escapeText(text, lineStart);
        if (escaped !== text) edits.push({ from: pos + 1 + offset, to: pos + 1 + offset + child.nodeSize, text: escaped, marks: child.marks });
      }
      lineStart = !child.isText && child.isInline;
    });
    return false;
  });
  for (let i = edits.length - 1; i >= 0; i--) tr.replaceWith(edits[i].from, edits[i].to, doc.type.schema.text(edits[i].text, edits[i].marks));
  return tr.doc;
}

/** A table the export wrote under an empty header row: its first row becomes the header. */
function withHeaderRow(markdown: string): string {
  const lines = markdown.split('\n');
  if (lines.length < 3 || !/^\|(?:\s*\|)+\s*$/u.test(lines[0]) || !/^\|(?:\s*:?-+:?\s*\|)+\s*$/u.test(lines[1])) return markdown;
  return [lines[2], lines[1], ...lines.slice(3)].join('\n');
}

// ---- an edited block written over the block it replaced ----

const dmp = new DiffMatchPatch();
dmp.Diff_Timeout = 0;
dmp.Patch_DeleteThreshold = 0.3;
dmp.Match_Threshold = 0.3;

/**
 * An edited block written as the writer's own text with the edit applied: the change from what
 * the export makes of the old block to what it makes of the new one is applied to the block as
 * the file held it, so the parts the writer did not touch keep their syntax (escapes, emphasis
 * characters, HTML, images). Taken only when that text reads back as the edited block.
 */
function mergedEdit(editor: AppBlockNoteEditor, unit: SourceUnit, written: string, nodes: readonly PmNode[], definitions: Definitions | undefined): string | undefined {
  if (unit.containers.length === 0 || unit.text.length > 20_000 || written.length > 20_000) return undefined;
  const before = chunkMarkdown(editor, unit.containers, true);
  if (before === written) return undefined;
  const patches = dmp.patch_make(before, written);
  const [merged, applied] = dmp.patch_apply(patches, unit.text) as [string, boolean[]];
  if (applied.some((ok) => !ok) || merged === unit.text) return undefined;
  return readsAs(editor, merged, nodes, definitions) ? merged : undefined;
}

/**
 * Whether a block's source reads back as exactly these editor blocks, or, with `text`, as blocks
 * showing the same text with the same styles (the editor may read what it does not show as text,
 * images beside typed words for instance, another way).
 */
function readsAs(editor: AppBlockNoteEditor, text: string, nodes: readonly PmNode[], definitions: Definitions | undefined, match: 'exact' | 'text' = 'exact'): boolean {
  // Read as a block of a body is read.
  const sentinels = pickSentinels([text]);
  const trees = text.includes(NESTED_OPEN) ? unitTrees(text) : [];
  const parsed =
    trees.length > 0
      ? nestedBlocks(trees, parseEach(editor, treeSpans(trees).map((span) => withInlineReferences(text.slice(span.start, span.end), definitions)), sentinels)).flat()
      : parseEach(editor, [withInlineReferences(text, definitions)], sentinels)[0];
  const group = parsed.length > 0 ? _blocksToProsemirrorNode(editor, parsed).firstChild : null;
  const read: PmNode[] = [];
  group?.forEach((node) => read.push(node));
  if (read.length === nodes.length && read.every((node, i) => contentKey(node) === contentKey(nodes[i]))) return true;
  return match === 'text' && sameText(read, nodes);
}

/**
 * The writer's source of one block with an edit of its text applied in place, when that source
 * reads back as the edited blocks.
 */
function editedInPlace(editor: AppBlockNoteEditor, unit: SourceUnit, nodes: readonly PmNode[], definitions: Definitions | undefined): string | undefined {
  if (unit.containers.length === 0 || unit.text.length > 50_000) return undefined;
  const text = applyTextEdit(unit, unit.text, unit.containers, nodes, definitions);
  if (text !== undefined && readsAs(editor, text, nodes, definitions, 'text')) return text;
  // An edit the text map cannot place (a style change, say): only the runs it changed are rewritten.
  const rewritten = rewriteChangedRuns(unit, unit.text, unit.containers, nodes, definitions, runWriter(editor, definitions));
  return rewritten !== undefined && readsAs(editor, rewritten, nodes, definitions, 'text') ? rewritten : undefined;
}

/** Inline content written as the export writes a paragraph of it, and read back the same way. */
function runWriter(editor: AppBlockNoteEditor, definitions: Definitions | undefined): RunWriter {
  const schema = editor.pmSchema;
  const block = (content: Fragment) => schema.nodes.blockContainer.create({ id: 'run' }, schema.nodes.paragraph.create(null, content));
  return {
    write: (content) => exportedMarkdown(editor, [block(content)]),
    reads: (text, content) => {
      const [parsed] = parseEach(editor, [withInlineReferences(text, definitions)], pickSentinels([text]));
      if (parsed.length !== 1) return false;
      const read = buildDoc(editor, parsed).firstChild!.firstChild!;
      return read.childCount === 1 && read.firstChild!.type.name === 'paragraph' && sameText([read], [block(content)]);
    },
  };
}

// The blocks of an editor document in the default schema's block type.
const blocksOf = (doc: PmNode) => docToBlocks(doc) as unknown as Parameters<AppBlockNoteEditor['blocksToMarkdownLossy']>[0];

interface Insert {
  pos: number;
  text: string;
  marks: readonly Mark[];
  order: number; // 1 open, 0 close
  index: number;
}

/** The text of a run of editor blocks and the document position of each of its characters. */
function blocksText(nodes: readonly PmNode[], start: number): { text: string; positions: number[] } {
  let text = '';
  const positions: number[] = [];
  let first = true;
  let pos = start;
  for (const container of nodes) {
    container.descendants((node, at) => {
      const abs = pos + 1 + at;
      if (node.isTextblock) {
        if (!first) {
          text += '\n';
          positions.push(abs);
        }
        first = false;
        return true;
      }
      if (node.isText) {
        const value = node.text ?? '';
        for (let k = 0; k < value.length; k++) positions.push(abs + k);
        text += value;
      } else if (node.isInline) {
        text += '\n';
        positions.push(abs);
      }
      return true;
    });
    pos += container.nodeSize;
  }
  return { text, positions };
}

/** Offsets of one text mapped to another through their character diff. */
function offsetMapper(from: string, to: string): (offset: number) => number {
  if (from === to) return (offset) => offset;
  const diff = diffText(from, to);
  return (offset) => {
    let a = 0;
    let b = 0;
    for (const part of diff) {
      const length = part.text.length;
      if (part.op === 0) {
        if (offset <= a + length) return b + (offset - a);
        a += length;
        b += length;
      } else if (part.op === -1) {
        if (offset <= a + length) return b;
        a += length;
      } else b += length;
    }
    return b;
  };
}

/**
 * A kept block's text with the sentinels of the comment boundaries inside it: the editor text
 * offsets are carried to the block's plain text (as anchors read it) and from there to its
 * Markdown, so the markers land where they would in a block the editor wrote.
 */
function sourceWithSentinels(text: string, nodes: readonly PmNode[], start: number, inserts: readonly Insert[]): string {
  const shown = blocksText(nodes, start);
  // The plain text of the block's paragraphs, "\n" between them, with each character's index.
  let plain = '';
  const indexes: number[] = [];
  const joiners = new Map<number, { previousEnd: number; nextStart: number }>();
  let previousEnd = -1;
  for (const range of paragraphRanges(text)) {
    if (previousEnd >= 0) {
      joiners.set(indexes.length, { previousEnd, nextStart: range.start });
      plain += '\n';
      indexes.push(range.start);
    }
    const mapped = paragraphText(text.slice(range.start, range.end), 'offset-mapped');
    plain += mapped.text;
    for (const s of mapped.sourceIndexes) indexes.push(range.start + s);
    previousEnd = range.end;
  }
  const toPlain = offsetMapper(shown.text, plain);
  const placed = inserts.map((insert) => {
    let offset = 0;
    while (offset < shown.positions.length && shown.positions[offset] < insert.pos) offset++;
    const p = toPlain(offset);
    let at: number;
    // An open boundary goes before the plain character at its offset, a close one after the
    // character before it; between two paragraphs, each stays in its own paragraph.
    if (insert.order === 1) at = p < indexes.length ? (joiners.get(p)?.nextStart ?? indexes[p]) : (indexes[indexes.length - 1] ?? -1) + 1;
    else at = p > 0 ? (joiners.get(p - 1)?.previousEnd ?? indexes[p - 1] + 1) : (indexes[0] ?? 0);
    return { at, insert };
  });
  placed.sort((a, b) => a.at - b.at || a.insert.order - b.insert.order);
  let out = '';
  let last = 0;
  for (const { at, insert } of placed) {
    out += text.slice(last, at) + insert.text;
    last = at;
  }
  return out + text.slice(last);
}

export function docToMarkdown(editor: AppBlockNoteEditor, doc: PmNode, source?: BodySource): MarkdownExport {
  const marks = [...collectCommentMarks(doc).values()];
  if (marks.length > MAX_COMMENTS) log.warn('too many comments to place', { count: marks.length });
  const placed = marks.slice(0, MAX_COMMENTS);
  const unplaced: string[] = marks.slice(MAX_COMMENTS).map((m) => m.id);
  const units = source?.units ?? [];
  const segments = segmentsOf(doc, source);

  // Boundary sentinels, at positions of the whole document, with characters no affected block holds.
  const affected = placed.length === 0 ? [] : segments.filter((s) => placed.some((m) => (m.from > s.start && m.from < s.end) || (m.to > s.start && m.to < s.end)));
  const sentinels = pickSentinels(affected.map((s) => (s.unit !== undefined ? units[s.unit].text : s.nodes.map((n) => n.textContent).join('\n'))));
  const inserts: Insert[] = [];
  placed.forEach((mark, index) => {
    const $from = doc.resolve(mark.from);
    const $to = doc.resolve(mark.to);
    inserts.push({ pos: mark.from, text: sentinel(sentinels.open, index), marks: sentinelMarks($from.nodeAfter?.marks, $from.nodeBefore?.marks), order: 1, index });
    inserts.push({ pos: mark.to, text: sentinel(sentinels.close, index), marks: sentinelMarks($to.nodeBefore?.marks, $to.nodeAfter?.marks), order: 0, index });
  });

  // Where each segment stands among the file's blocks: a kept block at its own place; an edited
  // block in the place of the block of the same kind that it replaced.
  const kept = new Set(segments.map((s) => s.unit).filter((u) => u !== undefined));
  const places: Array<number | undefined> = [];
  segments.forEach((segment, k) => {
    if (segment.unit !== undefined) return void (places[k] = segment.unit);
    if (segment.replaces !== undefined) return void (places[k] = segment.replaces);
    const at = (k === 0 ? -1 : (places[k - 1] ?? -2)) + 1;
    const replaced = at >= 0 ? units[at] : undefined;
    const sameKind =
      replaced !== undefined &&
      !kept.has(at) &&
      replaced.containers.length > 0 &&
      contentType(replaced.containers[0]) === contentType(segment.nodes[0]) &&
      contentType(replaced.containers[replaced.containers.length - 1]) === contentType(segment.nodes[segment.nodes.length - 1]);
    places[k] = sameKind ? at : undefined;
  });

  const pieces: Array<{ text: string; boundaries: Array<{ index: number; open: boolean; at: number }>; nodes: PmNode[]; unit?: number; place?: number; lastType?: string; firstType?: string }> = [];
  const blocked = new Set<number>();
  for (const [k, segment] of segments.entries()) {
    const mine = inserts.filter((i) => i.pos > segment.start && i.pos < segment.end);
    let text: string;
    const inPlace = segment.replaces !== undefined ? editedInPlace(editor, units[segment.replaces], segment.nodes, source?.definitions) : undefined;
    if (segment.unit !== undefined) {
      const unit = units[segment.unit];
      text = mine.length === 0 ? unit.text : sourceWithSentinels(unit.text, segment.nodes, segment.start, mine);
    } else if (inPlace !== undefined) {
      text = mine.length === 0 ? inPlace : sourceWithSentinels(inPlace, segment.nodes, segment.start, mine);
    } else if (mine.length === 0) {
      text = chunkMarkdown(editor, segment.nodes, true);
      const place = places[k];
      if (place !== undefined) text = mergedEdit(editor, units[place], text, segment.nodes, source?.definitions) ?? text;
    } else {
      // A run holding comment boundaries is converted with its sentinels in place.
      const schema = doc.type.schema;
      const mini = schema.node('doc', null, [schema.node('blockGroup', null, segment.nodes)]);
      const tr = new Transform(mini);
      mine.sort((a, b) => b.pos - a.pos || b.order - a.order);
      for (const insert of mine) {
        const at = insert.pos - segment.start + 1;
        try {
          tr.insert(at, schema.text(insert.text, insert.marks));
        } catch {
          tr.insert(at, schema.text(insert.text));
        }
      }
      text = chunkMarkdown(editor, (tr.doc.firstChild as PmNode).content.content, false);
    }
    // Only the pieces with comment boundaries hold sentinels: they are taken out here, and
    // where each stood is noted.
    const boundaries: Array<{ index: number; open: boolean; at: number }> = [];
    if (mine.length > 0) {
      const spans = codeSpans(text);
      let clean = '';
      let last = 0;
      for (const match of text.matchAll(sentinels.pattern)) {
        const index = sentinelIndex(match[2], match[3]);
        if (spans.some((span) => match.index >= span.start && match.index < span.end)) blocked.add(index);
        clean += text.slice(last, match.index);
        last = match.index + match[0].length;
        boundaries.push({ index, open: match[1] === sentinels.open, at: clean.length });
      }
      text = clean + text.slice(last);
    }
    if (text === '' && segment.unit === undefined && boundaries.length === 0) continue;
    pieces.push({
      text,
      boundaries,
      nodes: segment.nodes,
      unit: segment.unit,
      place: places[k],
      firstType: segment.nodes[0] ? contentType(segment.nodes[0]) : undefined,
      lastType: segment.nodes.length > 0 ? contentType(segment.nodes[segment.nodes.length - 1]) : undefined,
    });
  }

  // Pieces that stood next to each other in the file keep what stood between them.
  let body = '';
  const found = new Map<number, { open?: number; close?: number }>();
  // The body written is known block by block: a later save or a stored state showing it needs
  // no new reading of it.
  const written: SourceUnit[] = [];
  pieces.forEach((piece, k) => {
    const start = body.length;
    const previous = pieces[k - 1];
    const place = piece.place;
    if (!previous) body += place === 0 ? units[0].before : '';
    else if (place !== undefined && previous.place === place - 1) body += units[place].before;
    // New items after a list of the same kind continue that list.
    else if (previous.lastType && previous.lastType === piece.firstType && LIST_TYPES.has(piece.firstType)) body += '\n';
    else body += '\n\n';
    written.push({ text: piece.text, before: body.slice(start), containers: piece.nodes });
    for (const boundary of piece.boundaries) {
      const entry = found.get(boundary.index) ?? {};
      if (boundary.open) entry.open = body.length + boundary.at;
      else entry.close = body.length + boundary.at;
      found.set(boundary.index, entry);
    }
    body += piece.text;
  });
  const tailStart = body.length;
  if (pieces.length > 0) body += source && source.units.length > 0 ? source.tail : '\n';
  if (written.length > 0) remember({ body, units: written, tail: body.slice(tailStart), definitions: source?.definitions });
  if (placed.length === 0) return { body, commentAnchorRanges: [], unplaced };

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
