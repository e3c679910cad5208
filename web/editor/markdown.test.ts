import { describe, expect, it } from 'vitest';

import { Transform } from '@tiptap/pm/transform';

import { closeMarker as C, openMarker as O, insertCommentAnchors, parseDocumentFile, serializeDocumentFile, splitCommentAnchors } from '../workspace';
import { collectCommentMarks } from './comments/editorAnchors';
import { docToMarkdown, headlessEditor, markdownToDoc } from './markdown';

/** A file body (markers included) read into the editor and written back. */
function roundTrip(file: string) {
  const editor = headlessEditor();
  const read = splitCommentAnchors(file);
  const doc = markdownToDoc(editor, read.body, read.commentAnchorRanges);
  const written = docToMarkdown(editor, doc);
  return { doc, written, file: insertCommentAnchors(written.body, written.commentAnchorRanges) };
}

const marked = (doc: ReturnType<typeof roundTrip>['doc']) => Object.fromEntries([...collectCommentMarks(doc)].map(([id, m]) => [id, m.text]));

describe('Markdown round trip with comment markers', () => {
  it.each([
    ['a plain paragraph', `One ${O('c1')}two${C('c1')} three.\n`, { c1: 'two' }],
    ['a comment at a paragraph start', `\u200b${O('c1')}Start${C('c1')} here.\n`, { c1: 'Start' }],
    ['emphasis around the range', `A **${O('c1')}bold${C('c1')}** word.\n`, { c1: 'bold' }],
    ['a link inside the range', `See ${O('c1')}[the paper](https://example.org/p)${C('c1')} now.\n`, { c1: 'the paper' }],
    ['an internal link', `Cite [Ada](morva://source/src_1) and ${O('c1')}more${C('c1')}.\n`, { c1: 'more' }],
    ['nested lists', `* top\n* second ${O('c1')}item${C('c1')}\n  * nested ${O('c2')}child${C('c2')}\n\n1. one\n2. ${O('c3')}two${C('c3')}\n`, { c1: 'item', c2: 'child', c3: 'two' }],
    ['a table', `| a | b |\n| - | - |\n| ${O('c1')}cell${C('c1')} | 2 |\n`, { c1: 'cell' }],
    ['a heading and a quote', `# The ${O('c1')}title${C('c1')}\n\n> quoted ${O('c2')}words${C('c2')}\n`, { c1: 'title', c2: 'words' }],
    ['a range over two paragraphs', `First ${O('c1')}part\n\nsecond${C('c1')} part.\n`, { c1: 'part\nsecond' }],
    ['overlapping comments', `a ${O('c1')}b ${O('c2')}c${C('c1')} d${C('c2')} e\n`, { c1: 'b c', c2: 'c d' }],
    ['a code block beside a comment', `Text ${O('c1')}here${C('c1')}.\n\n\`\`\`js\nconst x = 1;\n\`\`\`\n`, { c1: 'here' }],
    ['a whole code span', `Run ${O('c1')}\`make\`${C('c1')} now.\n`, { c1: 'make' }],
  ])('%s keeps its text and its comments', (_name, file, expected) => {
    const { doc, file: written, written: out } = roundTrip(file);
    expect(marked(doc)).toEqual(expected);
    expect(out.unplaced).toEqual([]);
    expect(marked(roundTrip(written).doc)).toEqual(expected);
    expect(roundTrip(written).file).toBe(written);
  });

  it.each([
    ['mixed blocks', '# T\n\nPara **b** `c` [l](https://x.y)\n\n* a\n* b\n  * c\n\n1. one\n2. two\n\n- [ ] todo\n- [x] done\n\n```js\nx\n```\n\n| a | b |\n| - | - |\n| 1 | 2 |\n\n> q\n\n---\n\nend\n'],
    ['two lists in a row', '* a\n* b\n\n1. one\n2. two\n\n* c\n'],
    ['an empty document', ''],
  ])('writes %s as the block editor writes the whole document', (_name, body) => {
    const editor = headlessEditor();
    const doc = markdownToDoc(editor, body);
    const whole = editor.blocksToMarkdownLossy(editor.tryParseMarkdownToBlocks(body));
    expect(docToMarkdown(editor, doc).body.trim()).toBe(whole.trim());
  });

  it('marker text typed inside code stays code text and makes no comment', () => {
    const file = `Use \`${O('x')}\` literally.\n`;
    const { doc, written } = roundTrip(file);
    expect(marked(doc)).toEqual({});
    expect(written.body).toContain(`\`${O('x')}\``);
  });

  it('a comment marked inside code is reported as unplaced and no marker is written', () => {
    const editor = headlessEditor();
    const body = '```\nconst value = 1;\n```\n\nafter\n';
    const doc = markdownToDoc(editor, body);
    const code = collectCode(doc);
    const tr = new Transform(doc).addMark(code + 6, code + 11, doc.type.schema.marks.comment.create({ commentId: 'c1' }));
    const out = docToMarkdown(editor, tr.doc);
    expect(out.unplaced).toEqual(['c1']);
    expect(out.commentAnchorRanges).toEqual([]);
    expect(out.body).not.toContain('comment-anchor');
    expect(out.body).toContain('const value = 1;');
  });

  it('a whole document file keeps its front matter and markers', () => {
    const file = `---\nid: d1\ntitle: Draft\nfolder_id: f1\ncreated_at: '2024-01-01T00:00:00.000Z'\nupdated_at: '2024-01-01T00:00:00.000Z'\nlast_opened_at: '2024-01-01T00:00:00.000Z'\n---\n# Draft\n\nSome ${O('c1')}words${C('c1')} here.\n`;
    const record = parseDocumentFile(file);
    const editor = headlessEditor();
    const out = docToMarkdown(editor, markdownToDoc(editor, record.body, record.commentAnchorRanges));
    const again = serializeDocumentFile({ ...record, body: out.body, commentAnchorRanges: out.commentAnchorRanges });
    expect(again).toBe(serializeDocumentFile(record));
    expect(again).toContain(`Some ${O("c1")}words${C("c1")} here.`);
  });
});

function collectCode(doc: ReturnType<typeof roundTrip>['doc']): number {
  let at = -1;
  doc.descendants((node, pos) => {
    if (at < 0 && node.type.name === 'codeBlock') at = pos + 1;
    return at < 0;
  });
  return at;
}
