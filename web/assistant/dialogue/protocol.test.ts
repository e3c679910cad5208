import { describe, expect, it } from 'vitest';

import type { ChatMessage } from '../threads';
import {
  dialogueSystemPrompt,
  latestUpdateField,
  parseDialogueUpdates,
  pendingInquiryProposal,
  taskSuggestionsOf,
  type DialogueUpdate,
} from './protocol';

const fence = (content: string) => '```tavlin-dialogue-updates\n' + content + '\n```';

describe('dialogue system prompt', () => {
  it('joins the method, the closing pair and the dialogue rules in order', () => {
    const refining = dialogueSystemPrompt('  Ask one question at a time.  ');
    expect(refining.startsWith('Ask one question at a time. When you reference a specific workspace item')).toBe(true);
    expect(refining).toContain(' When the inquiry materially moves, append a hidden session-rail update after your visible reply.');
    expect(refining).toContain(
      '\n```tavlin-dialogue-updates\n[{"proposed_inquiry":"<optional sharpened inquiry>","why":"<required when proposing an inquiry:',
    );
    expect(refining).toContain('"open_questions":["<optional unresolved question>"]}]\n```\nInclude at least one field per object;');
    expect(refining).toContain(' If a search tempts you mid-question, ask the question instead.');
    expect(refining.endsWith('propose at most one or two across the whole session.')).toBe(true);
    const order = ['tavlin_ask_user_question', 'hidden session-rail update', 'Discovery tools', 'Surface a task only'].map((t) => refining.indexOf(t));
    expect([...order].sort((a, b) => a - b)).toEqual(order);

    const generative = dialogueSystemPrompt('M', { posture: 'generative' });
    expect(generative).toContain('material-gathering legitimately serves angle-finding');
    expect(generative).not.toContain('If a search tempts you');
  });
});

describe('parseDialogueUpdates', () => {
  it.each([
    {
      name: 'two fences: updates of both in order, text trimmed',
      text: `Good point.\n${fence('[{"movement":" from A to B "}]')}\nMore.\n${fence('[{"open_questions":["Why?"]},{"proposed_inquiry":"How does X?","why":"sharper"}]')}\n`,
      rest: 'Good point.\n\nMore.',
      updates: [{ movement: 'from A to B' }, { open_questions: ['Why?'] }, { proposed_inquiry: 'How does X?', why: 'sharper' }],
    },
    { name: 'an object instead of an array yields nothing', text: `Hi ${fence('{"movement":"x"}')}`, rest: 'Hi', updates: [] },
    { name: 'malformed JSON is removed and yields nothing', text: `Hi ${fence('[{"movement":')}`, rest: 'Hi', updates: [] },
    {
      name: 'why or title alone, four questions and blank text are dropped one by one',
      text: fence('[{"why":"w"},{"title":"t"},{"open_questions":["a","b","c","d"]},{"movement":"   "},{"movement":"kept","extra":1}]'),
      rest: '',
      updates: [{ movement: 'kept' }],
    },
    { name: 'a state from the model is not taken', text: fence('[{"proposed_inquiry":"Q","state":{"kind":"rejected","rejected_at":"x"}}]'), rest: '', updates: [{ proposed_inquiry: 'Q' }] },
    { name: 'an unterminated fence stays in the text', text: 'Partial ```tavlin-dialogue-updates\n[{"movement":"x"', rest: 'Partial ```tavlin-dialogue-updates\n[{"movement":"x"', updates: [] },
    { name: 'no fence leaves the text untouched', text: '  plain  ', rest: '  plain  ', updates: [] },
  ])('$name', ({ text, rest, updates }) => {
    const parsed = parseDialogueUpdates(text);
    expect(parsed.text).toBe(rest);
    expect(parsed.dialogueUpdates).toEqual(updates);
  });
});

const assistant = (id: string, extra: Record<string, unknown> = {}): ChatMessage =>
  ({ kind: 'assistant', id, text: 't', created_at: '2024-01-01T00:00:00.000Z', ...extra }) as ChatMessage;

describe('reading a thread', () => {
  it('only the last undecided proposal is pending', () => {
    const messages = [
      assistant('m1', { dialogue_updates: [{ proposed_inquiry: 'First' }] }),
      { kind: 'user', id: 'u', text: 'hm', created_at: 'x' } as ChatMessage,
      assistant('m2', { dialogue_updates: [{ movement: 'moved' }, { proposed_inquiry: 'Second' }] }),
    ];
    expect(pendingInquiryProposal(messages)).toMatchObject({ messageId: 'm2', updateIndex: 1, update: { proposed_inquiry: 'Second' } });
    const decided = [...messages.slice(0, 2), assistant('m2', { dialogue_updates: [{ proposed_inquiry: 'Second', state: { kind: 'rejected', rejected_at: 'x' } }] })];
    expect(pendingInquiryProposal(decided)).toBeNull();
    expect(pendingInquiryProposal([])).toBeNull();
  });

  it('latestUpdateField scans backwards and skips empty lists', () => {
    const updates: DialogueUpdate[] = [{ movement: 'old', open_questions: ['q1'] }, { movement: 'new', open_questions: [] }, { proposed_inquiry: 'P' }];
    expect(latestUpdateField(updates, 'movement')).toBe('new');
    expect(latestUpdateField(updates, 'open_questions')).toEqual(['q1']);
    expect(latestUpdateField(updates, 'why')).toBeUndefined();
  });

  it('task suggestions split into suggested and added; dismissed ones are in neither', () => {
    const messages = [
      assistant('m1', {
        task_suggestions: [
          { description: 'a', links: [] },
          { description: 'b', links: [], state: { kind: 'accepted', task_id: 't', accepted_at: 'x' } },
          { description: 'c', links: [], state: { kind: 'dismissed', dismissed_at: 'x' } },
        ],
      }),
    ];
    const { suggested, added } = taskSuggestionsOf(messages);
    expect(suggested.map((s) => [s.index, s.suggestion.description])).toEqual([[0, 'a']]);
    expect(added.map((s) => [s.index, s.suggestion.description])).toEqual([[1, 'b']]);
  });
});
