import { describe, expect, it } from 'vitest';

import {
  buildSourceFile,
  cleanSourceBody,
  parseBitFile,
  parseDocumentFile,
  parseFoldersFile,
  parseSettingsFile,
  parseSourceFile,
  parseThreadsFile,
  readDocumentListFields,
  serializeBitFile,
  serializeDocumentFile,
  serializeSettingsFile,
  stripTitleHeading,
  type DocumentRecord,
} from './files';
import yaml from 'js-yaml';

import { FRONT_MATTER_EXPANSION_SLACK, parseFrontMatter, serializeFrontMatter, updateYaml } from './frontMatter';
import { hashSourceText } from './hash';
import { readCollectionLenient, readCollectionStrict } from './json';
import { Memory, MemoryFile, SourceRecord, SourcesFile } from './schemas';

const doc: DocumentRecord = {
  id: 'doc-1a2b3c4d',
  title: 'Notes',
  folder_id: 'f-1',
  created_at: '2024-01-01T00:00:00.000Z',
  updated_at: '2024-01-02T00:00:00.000Z',
  last_opened_at: '2024-01-02T00:00:00.000Z',
  body: 'First paragraph.\n\nSecond.',
};

describe('front matter', () => {
  it('reads the first fenced block with the JSON schema only', () => {
    expect(parseFrontMatter('---\ndate: 2024-01-01\nn: 3\n---\n\n\nBody  \n')).toEqual({
      front: { date: '2024-01-01', n: 3 },
      body: 'Body',
    });
    expect(parseFrontMatter('---\n\n---\nx')).toEqual({ front: {}, body: 'x' });
    expect(parseFrontMatter('no block')).toBeNull();
    expect(() => parseFrontMatter('---\na: [\n---\n')).toThrow();
  });
  it('writes fences, an empty line, the trimmed body and one line break', () => {
    expect(serializeFrontMatter({ id: 'x' }, 'Body\n\n')).toBe('---\nid: x\n---\n\nBody\n');
  });
});

/** `metadata` holding `levels` levels of nine aliases each of the level before. */
function aliasBomb(levels: number): string {
  const lines = ['metadata:', `  l0: &l0 [${Array(9).fill('"lol"').join(',')}]`];
  for (let level = 1; level < levels; level++) lines.push(`  l${level}: &l${level} [${Array(9).fill(`*l${level - 1}`).join(',')}]`);
  return lines.join('\n');
}

describe('front matter aliases', () => {
  const header = serializeDocumentFile(doc).split('\n---\n')[0].slice(4);
  const file = (extra: string) => `---\n${header}\n${extra}\n---\n\nBody.`;

  it('a document whose aliases expand past the bound is refused with its reason, as when listed', () => {
    const bomb = file(aliasBomb(9));
    expect(() => parseDocumentFile(bomb)).toThrow('Front matter repeats YAML aliases too often to be read');
    expect(() => readDocumentListFields(bomb)).toThrow('Front matter repeats YAML aliases too often to be read');
    expect(parseFrontMatter(`---\na: &a [1]\nb: *a\n---\n`)?.front).toEqual({ a: [1], b: [1] });
  });

  it('a few aliases within the bound are read, and a save keeps their text', () => {
    const text = file(aliasBomb(3));
    // One level more reads as more than the bound allows beyond the text.
    expect(JSON.stringify(yaml.load(aliasBomb(4))).length).toBeGreaterThan(FRONT_MATTER_EXPANSION_SLACK + aliasBomb(4).length);
    expect(() => parseDocumentFile(file(aliasBomb(4)))).toThrow('aliases');
    const read = parseDocumentFile(text);
    expect((read.metadata?.l2 as string[][][])[8][8][8]).toBe('lol');
    const saved = serializeDocumentFile({ ...read, updated_at: '2024-03-03T00:00:00.000Z' });
    expect(saved).toBe(text.replace('updated_at: 2024-01-02T00:00:00.000Z', 'updated_at: 2024-03-03T00:00:00.000Z'));
  });

  it('an entry left alone is written as its text, without expanding its aliases', () => {
    const held = `id: x\n${aliasBomb(9)}`;
    const front = yaml.load(held, { schema: yaml.JSON_SCHEMA }) as Record<string, unknown>;
    // The record holds its own copy of the entry (as validation gives it), equal but not the same.
    const copy = { ...front, metadata: { ...(front.metadata as object) }, id: 'doc-2' };
    expect(updateYaml(held, front, copy)).toBe(held.replace('id: x', 'id: doc-2') + '\n');
  });
});

describe('document files', () => {
  it('round-trips byte for byte, without a final line break', () => {
    const text = serializeDocumentFile(doc);
    expect(text).toBe(
      '---\nid: doc-1a2b3c4d\ntitle: Notes\nfolder_id: f-1\ncreated_at: 2024-01-01T00:00:00.000Z\nupdated_at: 2024-01-02T00:00:00.000Z\nlast_opened_at: 2024-01-02T00:00:00.000Z\n---\n\nFirst paragraph.\n\nSecond.',
    );
    expect(parseDocumentFile(text)).toEqual(doc);
  });

  it('leaves undefined keys out and writes null ones', () => {
    expect(serializeDocumentFile({ ...doc, inquiry: undefined })).not.toContain('inquiry');
    expect(serializeDocumentFile({ ...doc, inquiry: null })).toContain('inquiry: null\n');
  });

  it('drops leading blank lines on write and keeps trailing ones on read', () => {
    const text = serializeDocumentFile({ ...doc, body: '\n\n  Body' });
    expect(text.endsWith('---\n\nBody')).toBe(true);
    expect(parseDocumentFile(`${text}\n\n\n`).body).toBe('Body\n\n\n');
  });

  it.each([
    ['no front matter', 'Body', 'Document is missing YAML frontmatter'],
    ['a missing field', serializeDocumentFile(doc).replace('folder_id: f-1\n', ''), 'folder_id'],
  ])('refuses %s', (_name, text, message) => expect(() => parseDocumentFile(text)).toThrow(message));

  it.each([
    ['CRLF line ends', (t: string) => t.replace(/\n/gu, '\r\n')],
    ['a byte-order mark', (t: string) => `\uFEFF${t}`],
    ['both', (t: string) => `\uFEFF${t.replace(/\n/gu, '\r\n')}`],
  ])('reads a file from another editor with %s', (_name, change) => {
    // A document of its own: the layout read here is the one its later saves keep.
    const other = { ...doc, id: `doc-other-${_name.length}` };
    expect(parseDocumentFile(change(serializeDocumentFile(other)))).toEqual(other);
  });

  it.each([
    ['CRLF line ends', '---\r\nid: doc-crlf\r\ntitle: T\r\nfolder_id: f\r\ncreated_at: x\r\nupdated_at: x\r\nlast_opened_at: x\r\n---\r\n\r\nOne\r\ntwo\r\n\r\nThree\r\n'],
    ['no blank line after the front matter', '---\nid: doc-tight\ntitle: T\nfolder_id: f\ncreated_at: x\nupdated_at: x\nlast_opened_at: x\n---\n# Title\n\nText\n'],
    ['a body that starts with a blank line', '---\nid: doc-loose\ntitle: T\nfolder_id: f\ncreated_at: x\nupdated_at: x\nlast_opened_at: x\n---\n\n\nText\n'],
    ['lines ending partly in CRLF, partly in LF', '---\nid: doc-mixed\ntitle: T\nfolder_id: f\ncreated_at: x\nupdated_at: x\nlast_opened_at: x\n---\n\nOne\r\ntwo\n\r\nText\r\n'],
    ['a byte-order mark', '\uFEFF---\nid: doc-bom\ntitle: T\nfolder_id: f\ncreated_at: x\nupdated_at: x\nlast_opened_at: x\n---\n\nText\n'],
  ])('a save keeps the file\'s layout: %s, unedited and around an edit', (_name, text) => {
    const read = parseDocumentFile(text);
    expect(serializeDocumentFile(read)).toBe(text);
    const edited = serializeDocumentFile({ ...read, body: read.body.replace('Text', 'Text edited').replace('two', 'two edited') });
    const lf = (t: string) => t.replace(/\r\n/gu, '\n');
    expect(lf(edited)).toBe(lf(text).replace('Text', 'Text edited').replace('two', 'two edited'));
    // Each line keeps its own line end.
    const ends = (t: string) => t.split('\n').map((line) => line.endsWith('\r'));
    expect(ends(edited)).toEqual(ends(text));
    expect(edited.startsWith('\uFEFF')).toBe(text.startsWith('\uFEFF'));
  });

  it('keeps a front-matter key it does not use, in its place, when the document is written again', () => {
    const text = serializeDocumentFile(doc).replace('title: Notes\n', 'title: Notes\ntags:\n  - draft\n  - ch1\n');
    const read = parseDocumentFile(text);
    expect(read).toMatchObject({ ...doc, tags: ['draft', 'ch1'] });
    const rewritten = serializeDocumentFile({ ...read, title: 'Renamed', body: 'New body.' });
    expect(rewritten).toBe(text.replace('title: Notes', 'title: Renamed').replace('First paragraph.\n\nSecond.', 'New body.'));
  });

  it('a save keeps YAML comments, the layout of unchanged entries and keys named like the record\'s own fields', () => {
    const front = [
      '# Written by hand',
      'id: doc-1a2b3c4d',
      'title: "Notes"   # quoted on purpose',
      'folder_id: f-1',
      '',
      '# dates',
      "created_at: '2024-01-01T00:00:00.000Z'",
      "updated_at: '2024-01-02T00:00:00.000Z'",
      "last_opened_at: '2024-01-02T00:00:00.000Z'",
      'body: a key of its own',
      'commentAnchorRanges: [1, 2]',
      'tags:',
      '- draft   # first',
      '',
      '- ch1',
    ].join('\n');
    const text = `---\n${front}\n---\n\nFirst paragraph.\n`;
    const read = parseDocumentFile(text);
    expect(read.body).toBe('First paragraph.\n');
    expect(read.commentAnchorRanges).toBeUndefined();
    expect(serializeDocumentFile(read)).toBe(text);
    const saved = serializeDocumentFile({ ...read, updated_at: '2024-03-03T00:00:00.000Z', body: 'Edited.\n' });
    expect(saved).toBe(text.replace("updated_at: '2024-01-02T00:00:00.000Z'", 'updated_at: 2024-03-03T00:00:00.000Z').replace('First paragraph.', 'Edited.'));
    expect(parseDocumentFile(saved)).toMatchObject({ tags: ['draft', 'ch1'], body: 'Edited.\n' });
    // A key the program removes goes with its lines; one it adds comes last.
    const added = serializeDocumentFile({ ...parseDocumentFile(text), inquiry: 'Why?' });
    expect(added).toBe(text.replace('- ch1\n', '- ch1\ninquiry: Why?\n'));
  });

  it('carries comment ranges through the markers', () => {
    const withRange: DocumentRecord = {
      ...doc,
      body: 'a b c',
      commentAnchorRanges: [{ commentId: 'cm-1', blockIndex: 0, startInBlock: 2, endInBlock: 3, markedText: 'b' }],
    };
    const text = serializeDocumentFile(withRange);
    expect(text).toContain('a <!-- comment-anchor id="cm-1" -->b<!-- /comment-anchor id="cm-1" --> c');
    expect(parseDocumentFile(text)).toEqual(withRange);
  });

  it.each([
    ['# Notes\n\nText', 'Notes', 'Text'],
    ['# Notes  \n   \nText', 'Notes', 'Text'],
    ['# Notes\n\nText', 'notes', '# Notes\n\nText'],
    ['#Notes\nText', 'Notes', '#Notes\nText'],
  ])('stripTitleHeading(%j, %j)', (body, title, expected) => expect(stripTitleHeading(body, title)).toBe(expected));
});

describe('bit, folder and settings files', () => {
  const bit = { id: '2024-01-05-0703-abc123', body: 'An idea', created_at: '2024-01-05T07:03:00.000Z' };
  it('a bit keeps a hand-added key in place and reads CRLF', () => {
    const text = '---\nid: 2024-01-05-0703-abc123\nmood: calm\ncreated_at: 2024-01-05T07:03:00.000Z\n---\n\nAn idea\n';
    const read = parseBitFile(text.replace(/\n/gu, '\r\n'));
    expect(read).toEqual({ ...bit, mood: 'calm' });
    expect(serializeBitFile(read)).toBe(text);
  });
  it('bits round-trip and refuse an empty body or a non-http url', () => {
    expect(parseBitFile(serializeBitFile(bit))).toEqual(bit);
    expect(() => parseBitFile('---\nid: x\ncreated_at: y\n---\n')).toThrow();
    expect(() => parseBitFile('An idea')).toThrow('Bit is missing YAML frontmatter');
    expect(() =>
      parseBitFile(serializeFrontMatter({ id: 'x', created_at: 'y', origin: { type: 'web-share', url: 'ftp://x', captured_at: 'z' } }, 'b')),
    ).toThrow('url must be http(s)');
  });

  it('folders are read strictly and sorted; an unknown colour fails the file', () => {
    const text = JSON.stringify({
      folders: [
        { id: 'b', name: 'B', color: 'blue', sort_order: 5 },
        { id: 'a', name: 'A', color: 'amber', sort_order: 0 },
      ],
      _conflicts: [{ field: 'x', value: 1, device_id: 'dev-1', lost_at: 't' }],
    });
    expect(parseFoldersFile(text).map((f) => f.id)).toEqual(['a', 'b']);
    expect(() => parseFoldersFile(text.replace('"blue"', '"grey"'))).toThrow();
  });

  it('settings keep unknown top-level keys and drop unknown inner ones', () => {
    const settings = parseSettingsFile(JSON.stringify({ workspace_id: 'ws-1', created_at: 't', theme: 'dark', ai: { default_model: 'claude-sonnet-4-6', extra: 1 } }));
    expect(serializeSettingsFile({ ...settings, bodyFont: 'serif' })).toBe(
      '{\n  "workspace_id": "ws-1",\n  "created_at": "t",\n  "bodyFont": "serif",\n  "ai": {\n    "default_model": "claude-sonnet-4-6"\n  },\n  "theme": "dark"\n}',
    );
  });
});

describe('collections', () => {
  const memory = { id: 'mem-1', text: ' x ', created_at: 't', updated_at: 't' };
  it('a lenient read keeps valid records and reports each invalid one', () => {
    const invalid: unknown[] = [];
    const kept = readCollectionLenient(JSON.stringify({ memories: [memory, { id: '' }] }), MemoryFile, 'memories', Memory, (raw) =>
      invalid.push(raw),
    );
    expect(kept).toEqual([{ ...memory, text: 'x', author: 'writer' }]);
    expect(invalid).toEqual([{ id: '' }]);
    expect(() => readCollectionLenient('[]', MemoryFile, 'memories', Memory)).toThrow();
  });
  it('a strict read fails on one invalid record and drops null optional blocks of source rows', () => {
    const row = { id: 'src-1', title: 'T', created_at: 't', updated_at: 't', path: 'sources/t-1.md', pdf: null };
    expect(readCollectionStrict(JSON.stringify({ sources: [row] }), SourcesFile, 'sources')).toEqual([
      { id: 'src-1', title: 'T', created_at: 't', updated_at: 't', path: 'sources/t-1.md' },
    ]);
    expect(() => readCollectionStrict(JSON.stringify({ sources: [row, { id: 'x' }] }), SourcesFile, 'sources')).toThrow();
  });
  it('source metadata of 256000 characters or more is refused', () => {
    const big = { id: 'src-1', title: 'T', created_at: 't', updated_at: 't', path: 'p', metadata: { model: 'x'.repeat(256_000) } };
    const result = SourceRecord.safeParse(big);
    expect(result.success).toBe(false);
    expect(result.error?.issues[0].message).toMatch(/^Source metadata exceeds 256000 bytes \(got \d+\)$/u);
  });
});

describe('source files', () => {
  const record = { id: 'src-9f8e7d6c', title: 'Paper', created_at: 't', updated_at: 't', path: 'sources/paper-9f8e7d6c.md', body_excerpt: 'e' };
  it('build and parse: content hash of the cleaned body, no path or excerpt in the front matter', () => {
    const text = buildSourceFile(record, 'Some text.  \n');
    const parsed = parseSourceFile(text);
    expect(parsed.isLegacy).toBeFalsy();
    expect(text).not.toContain('path:');
    expect(text).not.toContain('body_excerpt');
    expect(parsed).toMatchObject({ content_hash: hashSourceText('Some text.  \n'), body: 'Some text.  \n' });
  });
  it('a file without front matter is legacy; markers are cleaned from the body', () => {
    expect(parseSourceFile('\n\nplain')).toEqual({ isLegacy: true, body: 'plain' });
    const marked = 'x <!-- comment-anchor id="an-1" -->y<!-- /comment-anchor id="an-1" --> z';
    expect(cleanSourceBody(marked)).toBe('x y z');
  });
});

describe('threads file repairs', () => {
  it('drops a dialogue without its ids, pauses committed ones and forgets "kept" suggestion states', () => {
    const thread = (dialogue: object) => ({ id: 'th-1', title: 't', created_at: 'c', updated_at: 'u', messages: [], dialogue });
    const file = parseThreadsFile(
      JSON.stringify({
        threads: [
          thread({ skill_id: 's', original_inquiry: 'q', document_id: 'doc-1', project_id: ' ', status: 'active' }),
          thread({ skill_id: 's', original_inquiry: 'q', document_id: 'doc-1', project_id: 'f-1', status: 'committed' }),
          {
            ...thread({ skill_id: 's', original_inquiry: 'q', document_id: 'd', project_id: 'p', status: 'active' }),
            messages: [{ id: 'm', created_at: 'c', kind: 'assistant', text: 'x', task_suggestions: [{ description: 'd', state: { kind: 'kept' } }] }],
          },
        ],
        active_thread_id: null,
      }),
    );
    expect(file.threads[0].dialogue).toBeUndefined();
    expect(file.threads[1].dialogue).toMatchObject({ status: 'paused', archived_at: 'u' });
    const message = file.threads[2].messages[0];
    expect(message.kind === 'assistant' && message.task_suggestions?.[0]).toEqual({ description: 'd', links: [] });
  });
});
