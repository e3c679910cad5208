// The bridge between a PDF page's text layer and the source's Markdown blocks: finding a quote or
// a query among the layer's spans, the page of a block through the provenance sidecar, the zoom
// and canvas sizing rules, and turning a selection on a page into an anchor in the Markdown body.
import {
  ANCHOR_CONTEXT_CHARS,
  collapseWhitespace,
  createBlockAnchor,
  locateQuoteInJoined,
  locateQuoteWithContext,
  orphanedAnchor,
  resolveTextAnchor,
  whitespaceFlexibleMatch,
  type Annotation,
  type ProvSidecar,
  type TextAnchor,
  lowerCaseKeepingOffsets,
} from '../../workspace';

export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 2;
export const DEFAULT_ZOOM = 1.25;
export const MAX_CANVAS_PIXELS = 2 ** 24;

// ---- sidecar lookups ----

export function pageOfBlock(prov: ProvSidecar | null | undefined, blockIndex: number): number | null {
  return prov?.blocks.find((b) => b.block_index === blockIndex)?.page_no ?? null;
}

export function blockIndexesOfPage(prov: ProvSidecar | null | undefined, pageNo: number): number[] {
  if (!prov) return [];
  return prov.blocks
    .filter((b) => b.page_no === pageNo)
    .map((b) => b.block_index)
    .sort((a, b) => a - b);
}

// ---- sizing ----

/** The zoom that fits a page into the column, within the reader's bounds. */
export function fitZoom(columnWidth: number, pageWidth: number): number {
  if (!(columnWidth > 0) || !(pageWidth > 0)) return DEFAULT_ZOOM;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, columnWidth / pageWidth));
}

/** The display's pixel ratio, lowered so one canvas never holds more than the pixel cap. */
export function canvasPixelRatio(devicePixelRatio: number | undefined, viewportWidth: number, viewportHeight: number): number {
  const device = devicePixelRatio && devicePixelRatio > 0 ? devicePixelRatio : 1;
  const area = viewportWidth * viewportHeight;
  if (!(area > 0)) return device;
  return Math.min(device, Math.sqrt(MAX_CANVAS_PIXELS / area));
}

// ---- text search ----

interface Normalised {
  text: string;
  /** For each normalised character, the offset of the character it came from. */
  origin: number[];
}

// Accents a typesetter draws as glyphs of their own: acute, grave, circumflex, tilde, diaeresis,
// macron, breve, caron, dot above, ring above and double acute.
const SPACING_ACCENTS = new Set(['\u00b4', '\u02ca', '\u02cb', '\u02c6', '\u02dc', '\u00a8', '\u00af', '\u02c9', '\u02d8', '\u02c7', '\u02d9', '\u02da', '\u02dd']);

function normaliseChar(ch: string): string {
  if (/\s/u.test(ch) || ch === '\u00ad') return '';
  const code = ch.codePointAt(0) ?? 0;
  if ((code >= 0x2010 && code <= 0x2015) || code === 0x2212) return '-';
  if (code >= 0x2018 && code <= 0x201b) return "'";
  if (code >= 0x201c && code <= 0x201f) return '"';
  // Accents are left out: a page may draw one as a glyph of its own beside its letter, the source
  // may hold a letter and a combining mark, and a selection a composed letter.
  if (SPACING_ACCENTS.has(ch)) return '';
  return ch.normalize('NFKD').replace(/\p{M}/gu, '');
}

function normalise(text: string): Normalised {
  let out = '';
  const origin: number[] = [];
  let offset = 0;
  for (const ch of text) {
    const n = normaliseChar(ch);
    for (let i = 0; i < n.length; i++) origin.push(offset);
    out += n;
    offset += ch.length;
  }
  return { text: out, origin };
}

/** A quote found again in a text that spaces, hyphenates or quotes it differently. */
export function normalisedSearch(text: string, quote: string): { start: number; end: number } | null {
  const needle = normalise(quote).text;
  if (needle === '') return null;
  const hay = normalise(text);
  const at = hay.text.indexOf(needle);
  if (at < 0) return null;
  const start = hay.origin[at];
  const after = at + needle.length;
  let end = after < hay.origin.length ? hay.origin[after] : text.length;
  while (end > start && /\s/u.test(text[end - 1])) end--;
  return { start, end };
}

function locate(text: string, quote: string): { start: number; end: number } | null {
  const exact = text.indexOf(quote);
  if (quote !== '' && exact >= 0) return { start: exact, end: exact + quote.length };
  return whitespaceFlexibleMatch(text, collapseWhitespace(quote)) ?? normalisedSearch(text, quote);
}

interface LayerText {
  spans: Array<{ node: Text; start: number; length: number }>;
  text: string;
}

function layerText(layer: Element, separator: string): LayerText | null {
  const spans: LayerText['spans'] = [];
  let text = '';
  for (const span of layer.querySelectorAll('span')) {
    const node = span.firstChild;
    if (!node || node.nodeType !== Node.TEXT_NODE) continue;
    if (spans.length > 0) text += separator;
    const value = (node as Text).data;
    spans.push({ node: node as Text, start: text.length, length: value.length });
    text += value;
  }
  return spans.length === 0 ? null : { spans, text };
}

function rangeOf(layer: LayerText, start: number, end: number): Range {
  const { spans } = layer;
  const startAt = (offset: number): [Text, number] => {
    if (offset <= spans[0].start) return [spans[0].node, 0];
    for (const s of spans) {
      if (offset >= s.start && offset < s.start + s.length) return [s.node, offset - s.start];
      if (offset < s.start) return [s.node, 0];
    }
    const last = spans[spans.length - 1];
    return [last.node, last.length];
  };
  const endAt = (offset: number): [Text, number] => {
    const last = spans[spans.length - 1];
    if (offset >= last.start + last.length) return [last.node, last.length];
    for (let i = spans.length - 1; i >= 0; i--) {
      const s = spans[i];
      if (offset > s.start && offset <= s.start + s.length) return [s.node, offset - s.start];
      if (offset > s.start + s.length) return [s.node, s.length];
    }
    return [spans[0].node, 0];
  };
  const range = spans[0].node.ownerDocument.createRange();
  const [sn, so] = startAt(start);
  const [en, eo] = endAt(end);
  range.setStart(sn, so);
  range.setEnd(en, eo);
  return range;
}

/** The DOM range of a quote in a page's text layer, or null. */
export function findQuoteRange(layer: Element, quote: string): Range | null {
  if (quote.trim() === '') return null;
  for (const separator of ['', ' ']) {
    const joined = layerText(layer, separator);
    if (!joined) return null;
    const hit = locate(joined.text, quote);
    if (hit) return rangeOf(joined, hit.start, hit.end);
  }
  return null;
}

/** Every non-overlapping, case-blind occurrence of a query in a page's text layer. */
export function findQueryRanges(layer: Element, query: string): Range[] {
  const needle = lowerCaseKeepingOffsets(query.trim());
  if (needle === '') return [];
  for (const separator of ['', ' ']) {
    const joined = layerText(layer, separator);
    if (!joined) return [];
    const hay = lowerCaseKeepingOffsets(joined.text);
    const ranges: Range[] = [];
    for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) ranges.push(rangeOf(joined, at, at + needle.length));
    if (ranges.length > 0) return ranges;
  }
  return [];
}

// ---- selections ----

function pageNumberOf(node: Node): number | null {
  const element = node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement;
  const text = element?.closest('[data-pdf-page-no]')?.getAttribute('data-pdf-page-no') ?? '';
  return /^[1-9]\d*$/u.test(text) ? Number(text) : null;
}

function anchorInBlocks(text: string, indexes: readonly number[], blockTexts: readonly string[]): TextAnchor | null {
  const texts = indexes.map((i) => blockTexts[i] ?? '');
  const inContext = locateQuoteWithContext(texts, { text });
  if (inContext) return createBlockAnchor(texts[inContext.startBlockIndex], indexes[inContext.startBlockIndex], inContext.startOffset, inContext.endOffset);
  const collapsed = collapseWhitespace(text);
  for (let i = 0; i < texts.length; i++) {
    const hit = whitespaceFlexibleMatch(texts[i], collapsed);
    if (hit) return createBlockAnchor(texts[i], indexes[i], hit.start, hit.end);
  }
  const joined = locateQuoteInJoined(texts, { text });
  if (joined && indexes[joined.endBlockIndex] - indexes[joined.startBlockIndex] === joined.endBlockIndex - joined.startBlockIndex) {
    const first = texts[joined.startBlockIndex];
    const last = texts[joined.endBlockIndex];
    return {
      state: 'attached',
      start: {
        block_index: indexes[joined.startBlockIndex],
        offset: joined.startOffset,
        context: first.slice(Math.max(0, joined.startOffset - ANCHOR_CONTEXT_CHARS), joined.startOffset),
      },
      end: { block_index: indexes[joined.endBlockIndex], offset: joined.endOffset, context: last.slice(joined.endOffset, joined.endOffset + ANCHOR_CONTEXT_CHARS) },
      text_snapshot: text,
    };
  }
  for (let i = 0; i < texts.length; i++) {
    const hit = normalisedSearch(texts[i], text);
    if (hit) return createBlockAnchor(texts[i], indexes[i], hit.start, hit.end);
  }
  return null;
}

/** The anchor in the Markdown body of the selection on one PDF page, or null when there is none. */
export function anchorPdfSelection(container: Element, blockTexts: readonly string[], prov: ProvSidecar | null, win: Window = window): TextAnchor | null {
  const selection = win.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  const selected = range.toString();
  if (selected.trim() === '') return null;
  if (!container.contains(range.startContainer) || !container.contains(range.endContainer)) return null;
  const startPage = pageNumberOf(range.startContainer);
  if (startPage === null || startPage !== pageNumberOf(range.endContainer)) return null;
  const text = selected.normalize('NFC');
  if (text.trim() === '' || blockTexts.length === 0) return orphanedAnchor(text);
  const all = blockTexts.map((_, i) => i);
  const onPage = prov ? blockIndexesOfPage(prov, startPage).filter((i) => i < blockTexts.length) : [];
  const lists = prov && onPage.length > 0 ? [onPage, all] : [all];
  for (const list of lists) {
    const anchor = anchorInBlocks(text, list, blockTexts);
    if (anchor) return anchor;
  }
  return orphanedAnchor(text);
}

// ---- what each page paints ----

export interface PdfHighlightEntry {
  annotationId: string;
  quote: string;
  author: string;
  blockIndex: number;
}

export interface FindMatch {
  startOffset: number;
  endOffset: number;
  matchKey: string;
}

/**
 * The source's attached highlights grouped by the page their first block is on. Without a
 * sidecar nothing can be placed; a block the sidecar does not know is reported and skipped.
 */
export function pdfHighlightsByPage(
  annotations: readonly Annotation[],
  blockTexts: readonly string[],
  prov: ProvSidecar | null,
  warn: (message: string, fields: Record<string, unknown>) => void = () => {},
): Map<number, PdfHighlightEntry[]> {
  const pages = new Map<number, PdfHighlightEntry[]>();
  if (!prov) return pages;
  for (const a of annotations) {
    if (a.target_kind !== 'source' || a.anchor.state !== 'attached') continue;
    const resolved = resolveTextAnchor(blockTexts, a.anchor);
    if (resolved.state !== 'attached') continue;
    const blockIndex = resolved.start.blockIndex;
    const page = pageOfBlock(prov, blockIndex);
    if (page === null) {
      warn('pdf highlight unresolved page', { annotation_id: a.id, block_index: blockIndex });
      continue;
    }
    const entry = { annotationId: a.id, quote: resolved.text, author: a.author, blockIndex };
    pages.set(page, [...(pages.get(page) ?? []), entry]);
  }
  return pages;
}

/** The find matches' keys per page, in block order; blocks without a page are left out. */
export function findKeysByPage(findMatchesByBlock: ReadonlyMap<number, readonly FindMatch[]>, prov: ProvSidecar | null): Map<number, string[]> {
  const pages = new Map<number, string[]>();
  if (!prov) return pages;
  for (const blockIndex of [...findMatchesByBlock.keys()].sort((a, b) => a - b)) {
    const page = pageOfBlock(prov, blockIndex);
    if (page === null) continue;
    const keys = pages.get(page) ?? [];
    for (const match of findMatchesByBlock.get(blockIndex) ?? []) keys.push(match.matchKey);
    pages.set(page, keys);
  }
  return pages;
}

/** The page whose list holds the key, or null. */
export function pageHolding<T>(pages: ReadonlyMap<number, readonly T[]>, holds: (item: T) => boolean): number | null {
  for (const [page, items] of pages) if (items.some(holds)) return page;
  return null;
}
