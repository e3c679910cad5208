import yaml from 'js-yaml';
import { describe, expect, it } from 'vitest';

import { parseDocumentFile, readDocumentListFields, serializeDocumentFile } from './files';
import { frontMatterBounds, readSimpleFrontMatter } from './frontMatter';
import { DocumentFrontMatter } from './schemas';

// The quick reader of simple front matter must read exactly what the YAML parser reads, or
// leave the block to it. Each case: the block, and whether the quick reader takes it.
const parse = (block: string): unknown => yaml.load(block, { schema: yaml.JSON_SCHEMA });
const quick = (block: string) => {
  const text = `---\n${block}\n---\n`;
  const bounds = frontMatterBounds(text);
  return bounds && readSimpleFrontMatter(text, bounds.start, bounds.end);
};

describe('the quick front-matter reader', () => {
  it.each([
    ['plain words', 'id: doc-1\ntitle: Plain title', true],
    ['single quotes, doubled inside', "title: 'It''s: a #title'", true],
    ['an empty quoted string', "inquiry: ''", true],
    ['double quotes without escapes', 'title: "say: #hi"', true],
    ['a plain time (no time type in this schema)', 'created_at: 2024-01-01T00:00:00.000Z', true],
    ['null in its spellings', 'a: null\nb: ~\nc: NULL\nd: Null', true],
    ['letters beyond ASCII and a pair of surrogates', 'title: Émile — über 📚', true],
    ['a colon inside a plain word', 'url: http://example.org/a', true],
    ['an apostrophe and quotes inside a plain scalar', `title: It's "here"`, true],
    ['a key with a dash', 'my-key: value', true],
    ['a number', 'n: 12', false],
    ['a hexadecimal number', 'n: 0x1F', false],
    ['a float', 'n: .5', false],
    ['a boolean', 'b: true', false],
    ['a word starting with a dash', 'title: -5', false],
    ['": " inside a plain scalar', 'title: a: b', false],
    ['a comment after a value', 'title: a #b', false],
    ['a comment line', '# note\ntitle: a', false],
    ['a blank line', 'id: a\n\ntitle: b', false],
    ['an indented continuation', 'title: a\n  b', false],
    ['a list', 'tags:\n  - a', false],
    ['a flow list', 'tags: [a, b]', false],
    ['an empty value', 'title:', false],
    ['two spaces before the value', 'title:  a', false],
    ['a trailing space', 'title: a ', false],
    ['a tab', 'title: a\tb', false],
    ['an escape in double quotes', 'title: "a\\tb"', false],
    ['a lone quote inside single quotes', "title: 'a'b'", false],
    ['an unclosed quote', "title: 'a", false],
    ['a repeated key', 'id: a\nid: b', false],
    ['a key the parser reads as null', 'null: a', false],
    ['__proto__', '__proto__: a', false],
    ['a quoted key', "'id': a", false],
    ['an anchor', 'title: &x a', false],
    ['a lone surrogate', 'title: a\uD800', false],
    ['a C1 control', 'title: a\u0085b', false],
    ['the byte-order mark inside', 'title: a\uFEFFb', false],
    ['no space after the colon', 'title:a', false],
  ])('%s', (_name, block, taken) => {
    const read = quick(block);
    expect(read !== null).toBe(taken);
    if (read) expect(Object.fromEntries(read)).toEqual(parse(block));
  });

  it('reads generated lines as the parser does whenever it takes them', () => {
    // Lines made of pieces that often trip a YAML reader; a fixed seed keeps the run the same.
    const keys = ['id', 'title', 'x', 'true', 'a-b', 'Tags', '_k'];
    const pieces = ['a', ' ', ':', '#', "'", '"', '-', '0', '1', '.', 'e', 'x', 'null', '~', 'é', '📚', '\\', '[', ',', '!', '&', '  ', 'T', 'Z', '+', 'inf', '_'];
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    let taken = 0;
    for (let round = 0; round < 4000; round++) {
      const lines = Array.from({ length: 1 + random(3) }, () => {
        const value = Array.from({ length: 1 + random(5) }, () => pieces[random(pieces.length)]).join('');
        return `${keys[random(keys.length)]}: ${value}`;
      });
      const block = lines.join('\n');
      const read = quick(block);
      if (!read) continue;
      taken += 1;
      expect(Object.fromEntries(read), block).toEqual(parse(block));
    }
    expect(taken).toBeGreaterThan(500);
  });
});

describe('a document list entry read from the file', () => {
  const T = '2024-05-01T10:00:00.000Z';
  const outcome = (read: () => unknown) => {
    try {
      return read();
    } catch (error) {
      return (error as Error).message;
    }
  };
  const full = (text: string) => {
    const { id, title, folder_id, updated_at } = parseDocumentFile(text, { holdNew: false });
    return { id, title, folder_id, updated_at };
  };
  const written = serializeDocumentFile({ id: 'doc-w', title: 'Chapter 2: Methods', folder_id: 'f-1', inquiry: null, created_at: T, updated_at: T, last_opened_at: T, body: 'Text.' });

  // Both readers agree on every file, valid or not; the quick one answers most valid ones itself.
  it.each([
    ['as this program writes it', written],
    ['quoted times', `---\nid: a\ntitle: T\nfolder_id: f\ncreated_at: '${T}'\nupdated_at: '${T}'\nlast_opened_at: '${T}'\n---\nbody`],
    ['an empty title', `---\nid: a\ntitle: ''\nfolder_id: f\ncreated_at: x\nupdated_at: x\nlast_opened_at: x\n---\n`],
    ['a missing folder', `---\nid: a\ntitle: T\ncreated_at: x\nupdated_at: x\nlast_opened_at: x\n---\n`],
    ['a null time', `---\nid: a\ntitle: T\nfolder_id: f\ncreated_at: x\nupdated_at: null\nlast_opened_at: x\n---\n`],
    ['metadata that is not a map', `---\nid: a\ntitle: T\nfolder_id: f\ncreated_at: x\nupdated_at: x\nlast_opened_at: x\nmetadata: m\n---\n`],
    ['an empty inquiry base', `---\nid: a\ntitle: T\nfolder_id: f\ncreated_at: x\nupdated_at: x\nlast_opened_at: x\ninquiry_base: ''\n---\n`],
    ['an unknown key and a body key', `---\nid: a\ntitle: T\nfolder_id: f\ncreated_at: x\nupdated_at: x\nlast_opened_at: x\nbody: b\nmood: calm\n---\n`],
    ['a byte-order mark', `\uFEFF---\nid: a\ntitle: T\nfolder_id: f\ncreated_at: x\nupdated_at: x\nlast_opened_at: x\n---\n`],
    ['CRLF line ends', `---\r\nid: a\r\ntitle: T\r\nfolder_id: f\r\ncreated_at: x\r\nupdated_at: x\r\nlast_opened_at: x\r\n---\r\n`],
    ['no front matter', 'Just text.'],
    ['a numeric title', `---\nid: a\ntitle: 12\nfolder_id: f\ncreated_at: x\nupdated_at: x\nlast_opened_at: x\n---\n`],
  ])('%s', (_name, text) => {
    expect(outcome(() => readDocumentListFields(text))).toEqual(outcome(() => full(text)));
  });

  // Every field the document's schema knows, left out, empty, null or a word: both readers
  // agree, so the quick one keeps to the schema's rules as they change.
  it('agrees with the parser on every field of the schema', () => {
    const fields: Record<string, string> = { id: 'a', title: 'T', folder_id: 'f', created_at: 'x', updated_at: 'x', last_opened_at: 'x' };
    const file = (front: Record<string, string | undefined>) =>
      `---\n${Object.entries(front)
        .filter(([, v]) => v !== undefined)
        .map(([k, v]) => `${k}: ${v}`)
        .join('\n')}\n---\n`;
    for (const key of Object.keys(DocumentFrontMatter.shape)) {
      for (const value of [undefined, "''", 'null', 'word']) {
        const text = file({ ...fields, [key]: value });
        expect(outcome(() => readDocumentListFields(text)), `${key}: ${value}`).toEqual(outcome(() => full(text)));
      }
    }
  });
});
