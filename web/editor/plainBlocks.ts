// A Markdown block that is plain prose (a paragraph, an ATX heading or a bullet item of one line
// whose text holds no character Markdown gives a meaning to) is read straight into its editor
// block. The general reading turns the Markdown into HTML, the HTML into the page's nodes and
// those into editor nodes and blocks: for the plain paragraphs that make up most of a long draft
// that costs a hundred times more than the text itself, and gives the same block.

/** The blocks the editor's reading gives for plain prose. */
export interface PlainBlock {
  type: 'paragraph' | 'heading' | 'bulletListItem';
  props: { level?: number };
  content: [PlainText];
  children: [];
}

interface PlainText {
  type: 'text';
  text: string;
  styles: Record<string, never>;
}

// Letters, digits, single spaces and the punctuation that means nothing inside a Markdown line,
// starting with a letter (a digit could start a numbered item) and ending without a space (two
// would be a line break). Addresses and domain names are left out: they may read as links.
const PROSE = /^\p{L}[\p{L}\p{N},.;:'"?()/ -]*$/u;
const LINK_LIKE = /:\/\/|www\.|\s\s|\s$/iu;
const HEADING = /^(#{1,6}) (.*)$/u;
const BULLET = /^[-*+] (.*)$/u;

const isProse = (text: string): boolean => PROSE.test(text) && !LINK_LIKE.test(text);
const block = (type: PlainBlock['type'], props: PlainBlock['props'], text: string): PlainBlock => ({
  type,
  props,
  content: [{ type: 'text', text, styles: {} }],
  children: [],
});

/** The block a piece of Markdown is, when it is plain prose on one line; else null. */
export function plainBlock(piece: string): PlainBlock | null {
  if (piece.length === 0 || piece.includes('\n')) return null;
  if (isProse(piece)) return block('paragraph', {}, piece);
  const heading = HEADING.exec(piece);
  if (heading) return isProse(heading[2]) ? block('heading', { level: heading[1].length }, heading[2]) : null;
  const bullet = BULLET.exec(piece);
  if (bullet) return isProse(bullet[1]) ? block('bulletListItem', {}, bullet[1]) : null;
  return null;
}
