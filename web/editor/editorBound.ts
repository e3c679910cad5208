// What the block editor can be given. The editor builds and draws every block of a document at
// once as it opens, and its cost grows with the characters, with the number of blocks (many
// tiny paragraphs cost as much as long ones) and steeply with how deeply lists and quotes nest.
// A body past any of these bounds is not given to it: the text is measured here, in one pass
// over the Markdown, before anything of the editor is built.

/** The largest body, in characters. */
export const EDITOR_MAX_BODY_CHARS = 2_000_000;
/** The most blocks (paragraphs, headings, list items, quote lines, table rows, code blocks). */
export const EDITOR_MAX_BLOCKS = 10_000;
/** The deepest nesting of lists and quotes. */
export const EDITOR_MAX_DEPTH = 32;

export type EditorBoundExcess =
  | { kind: 'chars'; found: number; limit: number }
  | { kind: 'blocks'; found: number; limit: number }
  | { kind: 'depth'; found: number; limit: number };

const SPACE = 0x20;
const TAB = 0x09;
const LINE_FEED = 0x0a;
const CARRIAGE_RETURN = 0x0d;
const QUOTE = 0x3e; // >
const HASH = 0x23;
const PIPE = 0x7c;
const isDigit = (c: number) => c >= 0x30 && c <= 0x39;

/**
 * The first bound a Markdown body passes, or null when the editor can take it. Counts what the
 * editor would make of the text closely enough to bound it (a block starts at a line after a
 * blank one, at a list item, heading, quote line or table row; fenced code is one block).
 */
export function editorBoundExcess(body: string): EditorBoundExcess | null {
  if (body.length > EDITOR_MAX_BODY_CHARS) return { kind: 'chars', found: body.length, limit: EDITOR_MAX_BODY_CHARS };
  let blocks = 0;
  let deepest = 0;
  // The content columns of the list items the current line may sit inside.
  const lists: number[] = [];
  let fence: number | null = null; // the fence character while inside fenced code
  let previousBlank = true;
  let at = 0;
  const end = body.length;
  while (at < end) {
    let lineEnd = body.indexOf('\n', at);
    if (lineEnd < 0) lineEnd = end;
    // Indentation (a tab counts to the next multiple of four).
    let i = at;
    let column = 0;
    for (; i < lineEnd; i++) {
      const c = body.charCodeAt(i);
      if (c === SPACE) column += 1;
      else if (c === TAB) column += 4 - (column % 4);
      else break;
    }
    const first = i < lineEnd ? body.charCodeAt(i) : LINE_FEED;
    const blank = first === LINE_FEED || first === CARRIAGE_RETURN;
    if (fence !== null) {
      if (first === fence && body.startsWith(String.fromCharCode(fence).repeat(3), i)) fence = null;
    } else if (!blank) {
      // Quote markers, each a level.
      let quotes = 0;
      while (i < lineEnd) {
        const c = body.charCodeAt(i);
        if (c === QUOTE) quotes += 1;
        else if (c !== SPACE && c !== TAB) break;
        i += 1;
      }
      const c = i < lineEnd ? body.charCodeAt(i) : LINE_FEED;
      let marker = 0;
      if ((c === 0x2d || c === 0x2a || c === 0x2b) && (i + 1 === lineEnd || body.charCodeAt(i + 1) === SPACE || body.charCodeAt(i + 1) === TAB)) marker = 2;
      else if (isDigit(c)) {
        let j = i;
        while (j < lineEnd && j - i < 9 && isDigit(body.charCodeAt(j))) j++;
        const after = body.charCodeAt(j);
        if ((after === 0x2e || after === 0x29) && (j + 1 === lineEnd || body.charCodeAt(j + 1) === SPACE)) marker = j - i + 2;
      }
      if (marker > 0 || previousBlank) {
        // A new block left of an item's content column is outside that item.
        while (lists.length > 0 && column < lists[lists.length - 1]) lists.pop();
      }
      if (marker > 0) {
        lists.push(column + marker);
        blocks += 1;
      } else if (previousBlank || c === HASH || c === PIPE || quotes > 0) blocks += 1;
      if ((c === 0x60 || c === 0x7e) && body.startsWith(String.fromCharCode(c).repeat(3), i)) fence = c;
      deepest = Math.max(deepest, lists.length + quotes);
    }
    previousBlank = blank;
    at = lineEnd + 1;
  }
  if (deepest > EDITOR_MAX_DEPTH) return { kind: 'depth', found: deepest, limit: EDITOR_MAX_DEPTH };
  if (blocks > EDITOR_MAX_BLOCKS) return { kind: 'blocks', found: blocks, limit: EDITOR_MAX_BLOCKS };
  return null;
}
