import { describe, expect, it } from 'vitest';

import { Transform } from '@tiptap/pm/transform';
import { _blocksToProsemirrorNode } from '@blocknote/core/yjs';

import { closeMarker as C, openMarker as O, insertCommentAnchors, parseDocumentFile, serializeDocumentFile, splitCommentAnchors } from '../workspace';
import { collectCommentMarks } from './comments/editorAnchors';
import { docToMarkdown, headlessEditor, markdownToDoc, readMarkdown } from './markdown';
import { sameText } from './sourceText';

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

// A document as a writer types it by hand, in forms the block editor would not write itself.
const HAND_WRITTEN = [
  'Setext Title\n============',
  'A paragraph with \\# escapes, 2\\*3\\*4 and \\[x\\](y), _underscored_ and *starred*.',
  'Text <!-- note to self --> more, and an image ![alt](pic.png) inline.',
  '    indented code\n    **not bold**',
  '> quoted\n> - one\n> - two',
  'Line with a hard break  \nnext line\\\nthird line.',
  'See [the paper][ref] again.',
  '[ref]: https://example.org/paper "Title"',
  '+ tight\n+ list',
  '| h1 | h2 |\n|:---|---:|\n| a | b |',
  'Last paragraph to edit.',
];
const handWritten = `${HAND_WRITTEN.join('\n\n')}\n`;

/** Types text at the end of the first text block holding the needle. */
function typeAt(doc: ReturnType<typeof markdownToDoc>, needle: string, typed: string) {
  let end = -1;
  doc.descendants((node, pos) => {
    if (end < 0 && node.isTextblock && node.textContent.includes(needle)) end = pos + 1 + node.content.size;
    return end < 0;
  });
  expect(end).toBeGreaterThan(0);
  return new Transform(doc).insert(end, doc.type.schema.text(typed)).doc;
}

describe('blocks the writer did not edit keep their bytes', () => {
  const editor = headlessEditor();

  it('opening and saving without an edit writes the body as it was', () => {
    const { doc, source } = readMarkdown(editor, handWritten);
    expect(docToMarkdown(editor, doc, source).body).toBe(handWritten);
  });

  it.each([
    ['the last paragraph', 'Last paragraph to edit.', ' Edited'],
    ['a paragraph among others', 'See ', ' more'],
    ['the table', 'b', 'c'],
  ])('typing in %s changes that block alone', (_name, needle, typed) => {
    const { doc, source } = readMarkdown(editor, handWritten);
    const out = docToMarkdown(editor, typeAt(doc, needle, typed), source).body;
    const blocks = out.replace(/\n$/u, '').split('\n\n');
    const changed = HAND_WRITTEN.map((block, i) => (blocks[i] === block ? null : i)).filter((i) => i !== null);
    expect(blocks).toHaveLength(HAND_WRITTEN.length);
    expect(changed).toHaveLength(1);
  });

  it('a block that stood twice keeps each copy; deleting one block leaves its neighbours as they were', () => {
    const body = '*same*\n\n_same_\n\nmiddle\n\n\n\n[def]: /x\n\nlast\n';
    const { doc, source } = readMarkdown(editor, body);
    expect(docToMarkdown(editor, doc, source).body).toBe(body);
    // Delete "middle" (the third top-level block).
    const group = doc.firstChild!;
    let from = 1;
    for (let i = 0; i < 2; i++) from += group.child(i).nodeSize;
    const without = new Transform(doc).delete(from, from + group.child(2).nodeSize).doc;
    expect(docToMarkdown(editor, without, source).body).toBe('*same*\n\n_same_\n\n[def]: /x\n\nlast\n');
    // A block the editor does not show stays before an edited block that followed it.
    const hidden = readMarkdown(editor, '[](./empty.md)\n\n[def]: /x\n\nEdit me.\n');
    expect(docToMarkdown(editor, typeAt(hidden.doc, 'Edit me.', ' Now.'), hidden.source).body).toBe('[](./empty.md)\n\n[def]: /x\n\nEdit me. Now.\n');
    // Moving "last" to the front keeps both its text and the others'.
    const lastBlock = group.child(group.childCount - 1);
    const moved = new Transform(doc).delete(doc.content.size - 1 - lastBlock.nodeSize, doc.content.size - 1).insert(1, lastBlock).doc;
    expect(docToMarkdown(editor, moved, source).body).toBe('last\n\n*same*\n\n_same_\n\nmiddle\n\n\n\n[def]: /x\n');
  });

  it('a stored state that shows the body is read back as that body', () => {
    const { doc } = readMarkdown(editor, handWritten);
    const again = readMarkdown(editor, handWritten).source;
    expect(docToMarkdown(editor, doc, again).body).toBe(handWritten);
  });

  it('comments in kept blocks are written where they were, with the block as the writer wrote it', () => {
    const file = `A _first_ ${O('c1')}para\\*graph${C('c1')} here.\n\n* one\n* ${O('c2')}two${C('c2')}\n\nLast.\n`;
    const read = splitCommentAnchors(file);
    const { doc, source } = readMarkdown(editor, read.body, read.commentAnchorRanges);
    const untouched = docToMarkdown(editor, doc, source);
    expect(insertCommentAnchors(untouched.body, untouched.commentAnchorRanges)).toBe(file);
    const edited = docToMarkdown(editor, typeAt(doc, 'Last', ' More.'), source);
    expect(insertCommentAnchors(edited.body, edited.commentAnchorRanges)).toBe(file.replace('Last.', 'Last. More.'));
  });

  it('a comment added to a kept block puts its markers into the block as it stood', () => {
    const body = 'Some _words_ \\*here\\*.\n\nOther.\n';
    const { doc, source } = readMarkdown(editor, body);
    const text = doc.firstChild!.firstChild!.firstChild!; // the first paragraph
    expect(text.textContent).toBe('Some words *here*.');
    const tr = new Transform(doc).addMark(3 + 5, 3 + 10, doc.type.schema.marks.comment.create({ commentId: 'c1' }));
    const out = docToMarkdown(editor, tr.doc, source);
    expect(out.commentAnchorRanges).toEqual([{ commentId: 'c1', blockIndex: 0, startInBlock: 5, endInBlock: 10, markedText: 'words' }]);
    expect(insertCommentAnchors(out.body, out.commentAnchorRanges)).toBe(`Some _${O('c1')}words${C('c1')}_ \\*here\\*.\n\nOther.\n`);
  });
});

describe('blocks the editor reads differently from the file are kept through an edit beside them', () => {
  it.each([
    ['escaped block and inline markers', '\\# not a heading\n\n1\\. not a list\n\n2\\*3\\*4 and \\[x\\](y) and 5\\*3 \\_x\\_'],
    ['an HTML comment and inline HTML', 'Text <!-- note to self --> more <span class="x">inline</span>'],
    ['an HTML block', '<div>\n*not emphasis*\n</div>'],
    ['an inline image', 'Before ![alt](pic.png "Title") after'],
    ['indented code', '    code line\n    **not bold**'],
    ['a quote holding a list', '> quoted\n>\n> - one\n> - two'],
    ['both emphasis styles', '*star* _under_ **strong** __strong__'],
    ['a reference link and its definition', 'See [the paper][ref].\n\n[ref]: https://example.org "Title"'],
    ['setext headings', 'Title\n=====\n\nSub\n---'],
    ['hard breaks of both kinds', 'one  \ntwo\\\nthree'],
    ['a table with its header row', '| a | b |\n|:-|-:|\n| 1 | 2 |'],
    ['a tight list with + markers and a loose one', '+ a\n+ b\n\n1) one\n\n2) two'],
    ['an unclosed fence at the end', 'para\n\n```\nno end'],
  ])('%s', (_name, markdown) => {
    const editor = headlessEditor();
    const body = `Edit me.\n\n${markdown}\n`;
    const { doc, source } = readMarkdown(editor, body);
    expect(docToMarkdown(editor, typeAt(doc, 'Edit me.', ' Now.'), source).body).toBe(`Edit me. Now.\n\n${markdown}\n`);
  });
});

describe('an edited block keeps what the writer did not touch, and reads back as what the editor shows', () => {
  it.each([
    ['escapes', 'A \\# b, 2\\*3\\*4 and \\[x\\](y) end.'],
    ['an HTML comment and inline HTML', 'Text <!-- note to self --> and <kbd>Ctrl</kbd> end.'],
    ['an inline image', 'Before ![alt](pic.png "Title") end.'],
    ['both emphasis styles and a hard break', '_under_ and __strong__  \nnext end.'],
    ['a reference link', 'See [the paper][ref] end.\n\n[ref]: https://example.org'],
  ])('%s', (_name, block) => {
    const editor = headlessEditor();
    const { doc, source } = readMarkdown(editor, `${block}\n`);
    expect(docToMarkdown(editor, typeAt(doc, 'end.', ' Typed.'), source).body).toBe(`${block.replace('end.', 'end. Typed.')}\n`);
  });

  it('text that looks like Markdown is written so that it reads back as the same text', () => {
    const editor = headlessEditor();
    const typed = '# not a heading, 1. not a list, 2*3*4, [x](y), 5*3 _x_, `tick` ~~no~~ and a \\ backslash';
    const { doc } = readMarkdown(editor, 'placeholder\n');
    const paragraph = doc.firstChild!.firstChild!.firstChild!;
    const replaced = new Transform(doc).replaceWith(3, 3 + paragraph.content.size, doc.type.schema.text(typed)).doc;
    const body = docToMarkdown(editor, replaced).body;
    const again = readMarkdown(editor, body).doc;
    expect(again.firstChild!.childCount).toBe(1);
    expect(again.textContent).toBe(typed);
    const read = again.firstChild!.firstChild!.firstChild!;
    expect([read.type.name, read.childCount, read.firstChild!.marks.length]).toEqual(['paragraph', 1, 0]);
  });

  it('a table made in the editor is written with its first row as the header row', () => {
    const editor = headlessEditor();
    const doc = _blocksToProsemirrorNode(editor as never, [
      { type: 'table', content: { type: 'tableContent', rows: [{ cells: ['a', 'b'] }, { cells: ['1', '2'] }] } },
    ] as never);
    const body = docToMarkdown(editor, doc).body;
    expect(body.split('\n')[0]).toMatch(/^\|\s*a\s*\|\s*b\s*\|$/u);
    expect(readMarkdown(editor, body).doc.textContent).toBe('ab12');
  });
});

describe('comment sentinels never take the writer\'s text', () => {
  it.each([
    ['private-use characters like a sentinel', 'Keep \uf8f0\ue000\ue001 and \uf8f1\ue000\ue001 as typed'],
    ['every first sentinel candidate', `Keep ${String.fromCharCode(...Array.from({ length: 16 }, (_, i) => 0xf8ff - i))}\ue000\ue000`],
  ])('%s survive a document with a comment', (_name, typed) => {
    const editor = headlessEditor();
    const file = `${typed}.\n\nA ${O('c1')}marked${C('c1')} word.\n`;
    const read = splitCommentAnchors(file);
    const doc = markdownToDoc(editor, read.body, read.commentAnchorRanges);
    expect(doc.textContent).toContain(typed);
    expect(marked(doc)).toEqual({ c1: 'marked' });
    const edited = typeAt(doc, 'word', '!');
    const out = docToMarkdown(editor, edited);
    expect(out.body).toContain(typed);
    expect(out.commentAnchorRanges.map((r) => r.markedText)).toEqual(['marked']);
  });
});

// Real-world blocks holding what the editor does not show, cut down from READMEs.
const BADGE_DEFINITIONS = '[npm-image]: https://img.shields.io/npm/v/x.svg\n[npm-url]: https://npmjs.org/package/x\n[standard-image]: https://img.shields.io/badge/code_style-standard-brightgreen.svg\n[standard-url]: https://standardjs.com\n';
const BADGES = '[![NPM version][npm-image]][npm-url]\n[![style][standard-image]][standard-url]\n[![Commits](https://img.shields.io/github/commit-activity/m/x/y)](https://github.com/x/y/commits)';
const HEADER = '<div align="center">\n  <img src="logo.png" width="200" alt="logo">\n  <h1>Title <sup>beta</sup></h1>\n  <p>Some <a href="https://x.y" target="_blank">link</a> text here.</p>\n  <hr>\n</div>';

/** Types text at the end of the n-th text block of the document. */
function typeInTextblock(doc: ReturnType<typeof markdownToDoc>, n: number, typed: string) {
  let end = -1;
  let seen = 0;
  doc.descendants((node, pos) => {
    if (end < 0 && node.isTextblock && seen++ === n) end = pos + 1 + node.content.size;
    return end < 0;
  });
  return new Transform(doc).insert(end, doc.type.schema.text(typed)).doc;
}

describe('an edit changes the bytes of exactly what the writer typed', () => {
  it.each([
    ['a paragraph of badges, two reference-style and one inline linked image', `Intro.\n\n${BADGES}\n\nAfter.\n\n${BADGE_DEFINITIONS}`, 1],
    ['an emphasised sentence over a linked picture', '*An emphasised sentence.*\n<a href="https://x.y"><picture><source srcset="a.png"><img src="b.png"></picture></a>\n\nNext.\n', 0],
    ['reference links of each kind', 'See [the paper][ref], [ref] and [Ref][] here.\n\nMore text.\n\n[ref]: https://example.org/p "Title"\n', 0],
    ['text inside an HTML header block', `${HEADER}\n\nAfter.\n`, 1],
    ['a heading inside an HTML header block', `${HEADER}\n\nAfter.\n`, 0],
    ['an address with a caret, soft breaks, inline <br>, a backslash break and underscores', 'Hello [a^b](https://x.y/^z) there\nsoft line <br> and\\\nhard _x_ end.\n\nNext.\n', 0],
  ])('%s', (_name, body, block) => {
    const editor = headlessEditor();
    const { doc, source } = readMarkdown(editor, body);
    const out = docToMarkdown(editor, typeInTextblock(doc, block, ' Typed'), source).body;
    expect(out).toContain(' Typed');
    expect(out.replace(' Typed', '')).toBe(body);
  });

  it('typing in a block holding a comment and HTML keeps both, the markers where they were', () => {
    const editor = headlessEditor();
    const file = `Press <kbd>Ctrl</kbd> and ${O('c1')}the key${C('c1')} here.\n\nNext.\n`;
    const read = splitCommentAnchors(file);
    const { doc, source } = readMarkdown(editor, read.body, read.commentAnchorRanges);
    const out = docToMarkdown(editor, typeAt(doc, 'here.', ' Typed'), source);
    expect(insertCommentAnchors(out.body, out.commentAnchorRanges)).toBe(file.replace('here.', 'here. Typed'));
  });

  it('relative file addresses stay relative to the document, not to the page', () => {
    const editor = headlessEditor();
    const { doc } = readMarkdown(editor, '![logo](images/logo.png)\n\n<img src="badge.svg">\n\n![abs](/abs.png) and ![web](https://example.org/w.png)\n');
    const urls: string[] = [];
    doc.descendants((node) => {
      if (typeof node.attrs.url === 'string') urls.push(node.attrs.url);
      return true;
    });
    expect(urls).toEqual(['images/logo.png', 'badge.svg']);
    const edited = docToMarkdown(editor, new Transform(doc).delete(1, 1 + doc.firstChild!.child(0).nodeSize).doc).body;
    expect(edited).not.toContain('//localhost');
  });

  it('a document holding an HTML table whose cells overlap opens, shows the table\'s text and keeps its bytes', () => {
    const editor = headlessEditor();
    // A sponsors table as READMEs have it.
    const table = [
      '<table>',
      '<tr valign="middle">',
      '<td align="center" rowspan="2" colspan="2">',
      '  <a href="https://x.example">Vercel</a><br><br>',
      '</td>',
      '<td align="center" rowspan="2" colspan="2">',
      '  <a href="https://x.example">Motif</a><br><br>',
      '</td>',
      '<td align="center" rowspan="2" colspan="2">',
      '  <a href="https://x.example">HashiCorp</a><br><br>',
      '</td>',
      '<td align="center" rowspan="2" colspan="2">',
      '  <a href="https://x.example">American Express</a><br><br>',
      '</td>',
      '<td align="center" rowspan="2" colspan="2">',
      '  <a href="https://x.example">GitBook</a><br><br>',
      '</td>',
      '</tr>',
      '<tr valign="middle">',
      '</tr>',
      '<tr valign="middle">',
      '<td align="center" rowspan="2" colspan="2">',
      '  <a href="https://x.example">Gatsby</a><br><br>',
      '</td>',
      '<td align="center" rowspan="2" colspan="2">',
      '  <a href="https://x.example">Netlify</a><br><br>',
      '</td>',
      '<td align="center">',
      '  <a href="https://x.example">Coinbase</a><br><br>',
      '</td>',
      '<td align="center">',
      '  <a href="https://x.example">ThemeIsle</a><br><br>',
      '</td>',
      '<td align="center">',
      '  <a href="https://x.example">Expo</a><br><br>',
      '</td>',
      '<td align="center">',
      '  <a href="https://x.example">Boost Note</a><br><br>',
      '</td>',
      '<td align="center">',
      '  <a href="https://x.example">Markdown Space</a><br><br>',
      '</td>',
      '<td align="center">',
      '  <a href="https://x.example">Holloway</a><br><br>',
      '</td>',
      '</tr>',
      '<tr valign="middle">',
      '<td align="center" colspan="6">',
      '  <br>',
      '  <a href="https://x.example"><strong>You?</strong></a>',
      '  <br><br>',
      '</td>',
      '</tr>',
      '</table>',
    ].join('\n');
    const body = `Intro.\n\n${table}\n\nEnd.\n`;
    const { doc, source } = readMarkdown(editor, body);
    expect(doc.textContent).toContain('Vercel');
    expect(docToMarkdown(editor, doc, source).body).toBe(body);
    expect(docToMarkdown(editor, typeAt(doc, 'End.', ' Typed'), source).body).toBe(body.replace('End.', 'End. Typed'));
  });

  it('reference links show as links to their definition, wherever it stands', () => {
    const editor = headlessEditor();
    const { doc } = readMarkdown(editor, 'See [the paper][ref] and [ref].\n\n> A [quoted][ref] one.\n\n[ref]: https://example.org/p "Title"\n');
    const links: string[] = [];
    doc.descendants((node) => {
      const link = node.marks.find((m) => m.type.name === 'link');
      if (node.isText && link) links.push(`${node.text}=${link.attrs.href}`);
      return true;
    });
    expect(links).toEqual(['the paper=https://example.org/p', 'ref=https://example.org/p', 'quoted=https://example.org/p']);
    expect(doc.textContent).not.toContain('[ref]:');
  });
});

/** The document with the top-level block holding the text nested under the block before it, as Tab does. */
function nestUnderPrevious(doc: ReturnType<typeof markdownToDoc>, needle: string) {
  const group = doc.firstChild!;
  const blocks = group.content.content;
  const k = blocks.findIndex((block) => block.textContent.includes(needle));
  expect(k).toBeGreaterThan(0);
  const parent = blocks[k - 1];
  const schema = doc.type.schema;
  const children = parent.childCount > 1 ? parent.child(1).content.content : [];
  const nested = parent.type.create(parent.attrs, [parent.firstChild!, schema.nodes.blockGroup.create(null, [...children, blocks[k]])]);
  return doc.type.create(doc.attrs, group.type.create(group.attrs, [...blocks.slice(0, k - 1), nested, ...blocks.slice(k + 1)]));
}

describe('nested blocks are written as nested Markdown and read back nested', () => {
  const editor = headlessEditor();
  const NESTED = (inner: string) => `<div style="margin-left: 1.5em">\n\n${inner}\n\n</div>`;

  it.each([
    ['a paragraph under a paragraph, and one under that', [{ type: 'paragraph', content: 'Parent.', children: [{ type: 'paragraph', content: 'Child.', children: [{ type: 'paragraph', content: 'Grandchild.' }] }] }, { type: 'paragraph', content: 'After.' }], `Parent.\n\n${NESTED(`Child.\n\n${NESTED('Grandchild.')}`)}\n\nAfter.\n`],
    ['a list and a heading under a paragraph', [{ type: 'paragraph', content: 'Parent.', children: [{ type: 'bulletListItem', content: 'one' }, { type: 'bulletListItem', content: 'two' }, { type: 'heading', content: 'Head' }] }], `Parent.\n\n${NESTED('* one\n* two\n\n# Head')}\n`],
    ['a paragraph under a heading and under a quote', [{ type: 'heading', content: 'Head', children: [{ type: 'paragraph', content: 'Under it.' }] }, { type: 'quote', content: 'Quoted', children: [{ type: 'paragraph', content: 'Under the quote.' }] }], `# Head\n\n${NESTED('Under it.')}\n\n> Quoted\n\n${NESTED('Under the quote.')}\n`],
    ['a paragraph under a list item, and under an item nested in it', [{ type: 'bulletListItem', content: 'Item', children: [{ type: 'bulletListItem', content: 'Inner', children: [{ type: 'paragraph', content: 'Deeper.' }] }] }, { type: 'numberedListItem', content: 'One', children: [{ type: 'paragraph', content: 'More of it.' }] }], '* Item\n\n  * Inner\n\n    Deeper.\n\n1. One\n\n   More of it.\n'],
    ['a list after a paragraph under a list item', [{ type: 'bulletListItem', content: 'Item', children: [{ type: 'paragraph', content: 'More of it.' }, { type: 'bulletListItem', content: 'Inner' }] }], `* Item\n\n${NESTED('More of it.\n\n* Inner')}\n`],
  ])('%s', (_name, blocks, written) => {
    const doc = _blocksToProsemirrorNode(editor as never, blocks as never);
    const body = docToMarkdown(editor, doc).body;
    expect(body).toBe(written);
    const { doc: again, source } = readMarkdown(editor, body);
    expect(again.toString()).toBe(doc.toString());
    expect(docToMarkdown(editor, again, source).body).toBe(body);
  });

  it('a paragraph nested with Tab is saved nested, reopens nested, and an edit under it changes only what was typed', () => {
    const file = 'Parent paragraph.\n\nChild paragraph.\n\nAfter.\n';
    const { doc, source } = readMarkdown(editor, file);
    const nested = nestUnderPrevious(doc, 'Child paragraph.');
    const body = docToMarkdown(editor, nested, source).body;
    expect(body).toBe(`Parent paragraph.\n\n${NESTED('Child paragraph.')}\n\nAfter.\n`);
    const reopened = readMarkdown(editor, body);
    expect(reopened.doc.toString()).toBe(nested.toString());
    expect(docToMarkdown(editor, reopened.doc, reopened.source).body).toBe(body);
    for (const [needle, typed] of [['Child paragraph.', ' Typed'], ['Parent paragraph.', ' Typed']]) {
      const edited = docToMarkdown(editor, typeAt(reopened.doc, needle, typed), reopened.source).body;
      expect(edited).toBe(body.replace(needle, `${needle}${typed}`));
    }
  });

  it('HTML containers the writer wrote around Markdown stay blocks of their own', () => {
    const body = 'Intro.\n\n<div align="center">\n\n# Title\n\n</div>\n\n<div style="margin-left: 1.5em">\nNot Markdown.\n</div>\n';
    const { doc, source } = readMarkdown(editor, body);
    doc.firstChild!.forEach((block) => expect(block.childCount).toBe(1));
    expect(docToMarkdown(editor, typeAt(doc, 'Intro.', ' Typed'), source).body).toBe(body.replace('Intro.', 'Intro. Typed'));
  });
});

describe('an edit the source cannot take in place rewrites only the runs it changed', () => {
  const editor = headlessEditor();
  const body = 'Hello [a^b](https://x.y/^z) there\nsoft line <br> and\\\nhard _x_ end.\n\nNext.\n';
  const rest = '\n\nNext.\n';
  type Doc = ReturnType<typeof markdownToDoc>;
  /** The position of the text in the document's text nodes. */
  const at = (doc: Doc, needle: string): number => {
    let found = -1;
    doc.descendants((node, pos) => {
      if (found < 0 && node.isText && node.text!.includes(needle)) found = pos + node.text!.indexOf(needle);
      return found < 0;
    });
    expect(found).toBeGreaterThanOrEqual(0);
    return found;
  };
  const styled = (doc: Doc, style: 'bold' | 'italic', from: string, to: string) => new Transform(doc).addMark(at(doc, from), at(doc, to) + to.length, doc.type.schema.marks[style].create()).doc;

  it.each<[string, (doc: Doc) => Doc, string]>([
    ['a style over a soft line break keeps the break and the link whose address holds a caret', (doc) => styled(doc, 'bold', 'there', 'soft'), 'Hello [a^b](https://x.y/^z) **there**\n**soft** line <br> and\\\nhard _x_ end.'],
    ['a style over an inline <br> keeps the one <br>', (doc) => styled(doc, 'bold', 'line', ' and'), 'Hello [a^b](https://x.y/^z) there\nsoft **line** <br> **and**\\\nhard _x_ end.'],
    ['styles on both sides of _x_ after a backslash break keep _x_ and add no space after the break', (doc) => styled(styled(doc, 'bold', 'hard', 'hard'), 'italic', 'end', 'end'), 'Hello [a^b](https://x.y/^z) there\nsoft line <br> and\\\n**hard** _x_ *end*.'],
    ['a style over every line keeps each line break as it was written', (doc) => styled(doc, 'bold', 'Hello', 'end.'), '**Hello** **[a^b](https://x.y/^z)** **there**\n**soft line** <br> **and**\\\n**hard** ***x*** **end.**'],
  ])('%s', (_name, edit, written) => {
    const { doc, source } = readMarkdown(editor, body);
    const edited = edit(doc);
    const out = docToMarkdown(editor, edited, source).body;
    expect(out).toBe(`${written}${rest}`);
    // It reads back as the edited words with their styles.
    expect(sameText(readMarkdown(editor, out).doc.firstChild!.content.content, edited.firstChild!.content.content)).toBe(true);
  });
});
