import { describe, expect, it, vi } from 'vitest';

import type { Logger } from '../core';
import { extractFencedItems, extractMemorySuggestions, extractTaskSuggestions, fencePattern } from './suggestions';

const fence = (name: string, body: string) => `\`\`\`${name}\n${body}\n\`\`\``;
const tasks = (body: string) => fence('tavlin-task-suggestions', body);
const memories = (body: string) => fence('tavlin-memory-suggestions', body);

describe('fenced items', () => {
  it('keeps a reply without fences byte for byte', () => {
    const text = '  Plain answer.\n\n';
    expect(extractTaskSuggestions(text)).toEqual({ text, taskSuggestions: [] });
    expect(extractMemorySuggestions(text)).toEqual({ text, memorySuggestions: [] });
  });

  it('removes every fence, usable or not, and warns about the unusable ones', () => {
    const warn = vi.fn();
    const log: Logger = { debug: vi.fn(), info: vi.fn(), warn, error: vi.fn() };
    const text = `Intro ${fence('x-items', '[1, 2]')} middle ${fence('x-items', '{"a":1}')} ${fence('x-items', 'not json')} end`;
    const result = extractFencedItems({ text, fenceRe: fencePattern('x-items'), kind: 'x items', log, parseItem: (e) => [e as number] });
    expect(result).toEqual({ text: 'Intro  middle   end', items: [1, 2] });
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['x items fence is not a JSON array', 'malformed JSON in x items fence']);
    expect(warn.mock.calls[0][1]).toEqual({ typeofValue: 'object' });
    expect(warn.mock.calls[1][1]).toMatchObject({ preview: 'not json\n' });
  });

  it('leaves a fence that is never closed in the text', () => {
    const text = 'Answer\n```tavlin-task-suggestions\n[{"description":"x"}]';
    expect(extractTaskSuggestions(text)).toEqual({ text, taskSuggestions: [] });
  });
});

describe('task suggestions', () => {
  const context = { documentComments: [{ id: 'cm-1' }], sourceAnnotations: [{ id: 'an-1' }] };

  it('reads the items of every fence, at most three, with the links the context allows', () => {
    const reply =
      'Here you go.\n' +
      tasks(
        JSON.stringify([
          {
            description: '  Find a counter-example  ',
            links: [
              { type: 'comment', comment_id: 'cm-1' },
              { type: 'comment', comment_id: 'cm-unknown' },
              { type: 'source_highlight', source_highlight_id: 'an-1' },
              { type: 'document', document_id: 'doc-1' },
              { type: 'anchor', anchor: { state: 'orphaned', text_snapshot: 'claim' } },
              { type: 'bogus' },
            ],
          },
          { description: '   ' },
          'not an item',
        ]),
      ) +
      '\nAnd more.\n' +
      tasks(JSON.stringify([{ description: 'Two' }, { description: 'Three', links: 'nope' }, { description: 'Four' }]));
    const { text, taskSuggestions } = extractTaskSuggestions(reply, context);
    expect(text).toBe('Here you go.\n\nAnd more.');
    expect(taskSuggestions).toEqual([
      {
        description: 'Find a counter-example',
        links: [
          { type: 'comment', comment_id: 'cm-1' },
          { type: 'source_highlight', source_highlight_id: 'an-1' },
          { type: 'anchor', anchor: { state: 'orphaned', text_snapshot: 'claim' } },
        ],
      },
      { description: 'Two', links: [] },
      { description: 'Three', links: [] },
    ]);
  });
});

describe('memory suggestions', () => {
  it('keeps bodies, drops unknown kinds and blank items', () => {
    const reply = `Noted.\n${memories(
      JSON.stringify([
        { body: ' I write British English ', kind: 'procedural' },
        { body: 'I am a historian', kind: 'episodic' },
        { body: '  ' },
        { kind: 'semantic' },
        42,
      ]),
    )}`;
    expect(extractMemorySuggestions(reply)).toEqual({
      text: 'Noted.',
      memorySuggestions: [{ body: 'I write British English', kind: 'procedural' }, { body: 'I am a historian' }],
    });
  });
});
