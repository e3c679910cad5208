// Paragraphs of a Markdown body and their plain text, as anchors, excerpts and previews read them.
import { collapseWhitespace, truncateText } from './helpers';
import { firstSentences, normalizeHeadingText } from '../core';

/** A line break, a line of only blanks and tabs, and any further such lines. */
export const PARAGRAPH_SEPARATOR = /\n[ \t]*\n(?:[ \t]*\n)*/gu;

export interface TextRange {
  start: number;
  end: number;
}

/** The [start, end) ranges of the non-blank parts between separators. */
export function paragraphRanges(text: string): TextRange[] {
  const ranges: TextRange[] = [];
  let start = 0;
  const push = (end: number): void => {
    if (text.slice(start, end).trim() !== '') ranges.push({ start, end });
  };
  for (const match of text.matchAll(PARAGRAPH_SEPARATOR)) {
    push(match.index);
    start = match.index + match[0].length;
  }
  push(text.length);
  return ranges;
}

export function splitParagraphs(text: string): string[] {
  return paragraphRanges(text).map((range) => text.slice(range.start, range.end));
}

const LINE_MARKERS = [/[ \t]*#{1,6}[ \t]+/uy, /[ \t]*[-*+][ \t]+/uy, /[ \t]*\d+[.)][ \t]+/uy, /[ \t]*>[ \t]?/uy];
const IMAGE = /!\[([^\]]*)\]\(([^)]*)\)/uy;
const LINK = /\[([^\]]*)\]\(([^)]*)\)/uy;
const CODE_SPAN = /(`+)([\s\S]*?)\1/uy;
const WRAPPED: ReadonlyArray<[RegExp, number]> = [
  [/\*\*([\s\S]+?)\*\*/uy, 2],
  [/__([\s\S]+?)__/uy, 2],
  [/~~([\s\S]+?)~~/uy, 2],
  [/\*([^*\n]+)\*/uy, 1],
  [/_([^_\n]+)_/uy, 1],
];

function stickyMatch(pattern: RegExp, text: string, at: number): RegExpExecArray | null {
  pattern.lastIndex = at;
  return pattern.exec(text);
}

/** Plain text of a paragraph and, for each plain character, the index that produced it. */
function plainWithMap(paragraph: string): { text: string; map: number[] } {
  let text = '';
  const map: number[] = [];
  const keep = (index: number): void => {
    text += paragraph[index];
    map.push(index);
  };
  const scan = (from: number, to: number, lineStart: boolean): void => {
    let i = from;
    let atLineStart = lineStart;
    while (i < to) {
      if (atLineStart) {
        atLineStart = false;
        const marker = LINE_MARKERS.map((p) => stickyMatch(p, paragraph, i)).find((m) => m && i + m[0].length <= to);
        if (marker) {
          i += marker[0].length;
          continue;
        }
      }
      const ch = paragraph[i];
      const fits = (m: RegExpExecArray | null): m is RegExpExecArray => m !== null && i + m[0].length <= to;
      let m: RegExpExecArray | null;
      if (ch === '!' && fits((m = stickyMatch(IMAGE, paragraph, i)))) {
        scan(i + 2, i + 2 + m[1].length, false);
        i += m[0].length;
        continue;
      }
      if (ch === '[' && fits((m = stickyMatch(LINK, paragraph, i)))) {
        scan(i + 1, i + 1 + m[1].length, false);
        i += m[0].length;
        continue;
      }
      if (ch === '`' && fits((m = stickyMatch(CODE_SPAN, paragraph, i)))) {
        const open = m[1].length;
        for (let k = 0; k < m[2].length; k++) keep(i + open + k);
        i += m[0].length;
        continue;
      }
      if (ch === '*' || ch === '_' || ch === '~') {
        const wrapped = WRAPPED.map(([p, width]) => [stickyMatch(p, paragraph, i), width] as const).find(([w]) => fits(w));
        if (wrapped && wrapped[0]) {
          const [match, width] = wrapped;
          scan(i + width, i + width + match[1].length, false);
          i += match[0].length;
          continue;
        }
      }
      if (ch === '\\' && i + 1 < to) {
        keep(i + 1);
        i += 2;
        continue;
      }
      keep(i);
      if (ch === '\n') atLineStart = true;
      i += 1;
    }
  };
  scan(0, paragraph.length, true);
  return { text, map };
}

export type ParagraphTextMode = 'plain' | 'offset-mapped' | 'preview';

export function paragraphText(
  paragraph: string,
  mode: ParagraphTextMode = 'plain',
  options: { blockIndex?: number; previewMaxLength?: number } = {},
): { text: string; sourceIndexes: number[] } {
  const { text, map } = plainWithMap(paragraph);
  if (mode === 'offset-mapped') return { text, sourceIndexes: map };
  if (mode === 'preview') {
    const collapsed = collapseWhitespace(text);
    if (collapsed === '') return { text: `Block ${(options.blockIndex ?? 0) + 1}`, sourceIndexes: [] };
    return { text: truncateText(collapsed, options.previewMaxLength ?? 120, '...'), sourceIndexes: [] };
  }
  return { text, sourceIndexes: [] };
}

export function paragraphPlainTexts(text: string): string[] {
  return splitParagraphs(text).map((p) => paragraphText(p).text);
}

/** Where an offset into blocks joined by one separator character falls. */
export function offsetToBlockPosition(
  blockTexts: readonly string[],
  offset: number,
  bias: 'start' | 'end',
): { blockIndex: number; offset: number } | null {
  let start = 0;
  for (let i = 0; i < blockTexts.length; i++) {
    const end = start + blockTexts[i].length;
    if (offset < end && offset >= start) return { blockIndex: i, offset: offset - start };
    if (offset === end) {
      if (bias === 'start' && i + 1 < blockTexts.length) return { blockIndex: i + 1, offset: 0 };
      return { blockIndex: i, offset: blockTexts[i].length };
    }
    start = end + 1;
  }
  return null;
}

export function sliceAcrossBlocks(
  text: string,
  ranges: readonly TextRange[],
  startRange: number,
  endRange: number,
  start: number,
  end: number,
): string {
  if (startRange === endRange) return text.slice(start, end);
  const parts = [text.slice(start, ranges[startRange].end)];
  for (let i = startRange + 1; i < endRange; i++) {
    const range = ranges[i];
    if (!range) return '';
    parts.push(text.slice(range.start, range.end));
  }
  parts.push(text.slice(ranges[endRange].start, end));
  return parts.join('\n');
}

const FRONT_MATTER = /^---\n[\s\S]*?\n---\n?/u;

/** A short plain-text excerpt of a body: the first sentences after the title, cut to length. */
export function bodyExcerpt(
  text: string,
  options: { title?: string; maxLength?: number; sentenceCount?: number } = {},
): string | undefined {
  const { title, maxLength = 180, sentenceCount = 2 } = options;
  const body = text.replace(FRONT_MATTER, '').replace(/^\n+/u, '');
  // Only the opening paragraphs are read: once they hold more than the excerpt's length (and
  // the character after it, which tells whether a sentence ends there), the rest of a long
  // body cannot change it.
  const paragraphs: string[] = [];
  let length = 0;
  let first = true;
  for (const range of paragraphRanges(body)) {
    const plain = collapseWhitespace(paragraphText(body.slice(range.start, range.end)).text);
    if (plain === '') continue;
    const isTitle = first && title !== undefined && normalizeHeadingText(plain) === normalizeHeadingText(title);
    first = false;
    if (isTitle) continue;
    paragraphs.push(plain);
    length += plain.length + 1;
    if (length > maxLength + 2) break;
  }
  const joined = paragraphs.join(' ');
  if (joined === '') return undefined;
  return truncateText(firstSentences(joined, sentenceCount).trim(), maxLength, '…');
}

/** bodyExcerpt under the name callers of the plain text of a body use. */
export function bodyPlainText(body: string, options: { title?: string; maxLength?: number } = {}): string | undefined {
  return bodyExcerpt(body, options);
}
