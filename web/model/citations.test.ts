import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { extractFencedItems } from '../assistant';
import { collectCitations, extractCitationsBlock, openableWebUrl, stripCitationsBlock } from './citations';
import { configureModelTools, resetModelToolHooks } from './toolHooks';

beforeEach(() => configureModelTools({ extractFencedItems }));
afterEach(() => resetModelToolHooks());

const fence = (body: string) => '```tavlin-citations\n' + body + '\n```';
const doc = (index: number, id = 'doc-1') => ({ index, label: `L${index}`, target: { kind: 'document', document_id: id } });

describe('extractCitationsBlock', () => {
  it('takes every block out of the text and keeps the first entry of each index', () => {
    const text = `Intro.\n\n${fence(JSON.stringify([doc(1), doc(2)]))}\n\nMore.\n${fence(JSON.stringify([doc(2, 'doc-9'), { index: 3, label: 'S', target: { kind: 'source', source_id: 'src-1' } }]))}`;
    const result = extractCitationsBlock(text);
    expect(result.text).toBe('Intro.\n\n\n\nMore.');
    expect(result.citations.map((c) => [c.index, c.target])).toEqual([
      [1, { kind: 'document', document_id: 'doc-1' }],
      [2, { kind: 'document', document_id: 'doc-1' }],
      [3, { kind: 'source', source_id: 'src-1' }],
    ]);
  });

  it('removes a block that holds an object or broken JSON and takes nothing from it', () => {
    expect(extractCitationsBlock(`A ${fence('{"index":1}')} B ${fence('[{')}`)).toEqual({ text: 'A  B', citations: [] });
  });

  it('drops entries that fail the schema and web entries that could not open a web page', () => {
    const entries = [
      { index: 1, label: '', target: { kind: 'document', document_id: 'd' } },
      { index: 2, label: 'js', target: { kind: 'web', url: 'javascript:alert(1)' } },
      { index: 3, label: 'file', target: { kind: 'web', url: 'file:///etc/passwd' } },
      { index: 4, label: 'ok', target: { kind: 'web', url: 'https://example.org/a' } },
    ];
    expect(extractCitationsBlock(fence(JSON.stringify(entries))).citations).toEqual([entries[3]]);
  });

  it('leaves a reply without a block unchanged', () => {
    expect(extractCitationsBlock('  plain  ')).toEqual({ text: '  plain  ', citations: [] });
  });
});

describe('stripCitationsBlock', () => {
  it.each([
    ['Done.\n\n```tavlin-task-suggestions\n[{"desc', 'Done.'],
    ['Done.\n```tavlin-citations\n[]\n```\nafter', 'Done.'],
    ['No fence here.  \n', 'No fence here.'],
  ])('%j shows %j', (text, shown) => {
    expect(stripCitationsBlock(text)).toBe(shown);
  });
});

describe('the web address rule', () => {
  it.each([
    ['https://example.org/paper).', 'https://example.org/paper'],
    ['www.example.org/x', 'https://www.example.org/x'],
    ['  http://Example.ORG  ', 'http://example.org/'],
    ['mailto:a@b.c', null],
    ['javascript:alert(1)', null],
    ['ftp://example.org/x', null],
    ['not a url', null],
    ['   ', null],
    [42, null],
  ])('%j gives %j', (text, url) => {
    expect(openableWebUrl(text)).toBe(url);
  });
});

describe('collectCitations', () => {
  const fetched = {
    type: 'web_fetch_tool_result',
    tool_use_id: 'f1',
    content: { type: 'web_fetch_result', url: 'https://a.example/doc', content: { source: { title: ' Fetched A ' } }, title: 'Fetched A' },
  };
  const text = (...citations: unknown[]) => ({ type: 'text', text: 'x', citations });

  it('numbers references from the first index, falling back to fetched documents', () => {
    const result = collectCitations(
      [
        fetched,
        text(
          { type: 'web_search_result_location', url: 'https://www.news.example/story', cited_text: ' quoted ' },
          { type: 'char_location', cited_text: 'from the fetch' },
          { type: 'char_location', document_index: 5, cited_text: 'beyond the list' },
          'not an object',
        ),
      ],
      3,
    );
    expect(result).toEqual([
      { index: 3, label: 'news.example', target: { kind: 'web', url: 'https://www.news.example/story', cited_text: 'quoted' } },
      { index: 4, label: 'Fetched A', target: { kind: 'web', url: 'https://a.example/doc', title: 'Fetched A', cited_text: 'from the fetch' } },
    ]);
  });

  it('keeps one entry per page and quoted text', () => {
    const same = { url: 'https://p.example/', title: 'P', cited_text: 'q1' };
    const result = collectCitations([text(same, { ...same }, { ...same, cited_text: 'q2' })], 1);
    expect(result.map((c) => [c.index, c.target.kind === 'web' ? c.target.cited_text : null])).toEqual([
      [1, 'q1'],
      [2, 'q2'],
    ]);
  });

  it('skips a citation without a web address when nothing was fetched', () => {
    expect(collectCitations([text({ cited_text: 'orphan' }, { url: 'mailto:x@y.z', cited_text: 'refused scheme' })], 1)).toEqual([]);
  });
});
