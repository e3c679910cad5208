import { describe, expect, it } from 'vitest';

import type { Annotation } from '../../workspace';
import { composerValueOf, docOfBody, type DocNode } from './composerDoc';
import { visibleRange } from './MessageList';
import {
  composerHasContent,
  EMPTY_COMPOSER_VALUE,
  groupMentionsByKind,
  mentionToken,
  noMatchesText,
  searchMentionCandidates,
  tokenizeMentions,
  tokenizeSkillMentions,
  visibleStreamText,
} from './mentions';
import { citationGroups, thinkingPreview } from './Rows';

describe('mention tokens', () => {
  it('splits text at item tokens, also inside words, and leaves skill tokens to their own split', () => {
    expect(tokenizeMentions('')).toEqual([]);
    expect(tokenizeMentions('see[[source:s_1-a]]now [[skill:x]] [[document:]] [[bit:b 1]]')).toEqual([
      { kind: 'text', value: 'see' },
      { kind: 'mention', target_kind: 'source', target_id: 's_1-a' },
      { kind: 'text', value: 'now [[skill:x]] [[document:]] [[bit:b 1]]' },
    ]);
    expect(tokenizeSkillMentions('run [[skill:review-1]].')).toEqual([
      { kind: 'text', value: 'run ' },
      { kind: 'skill', skill_id: 'review-1' },
      { kind: 'text', value: '.' },
    ]);
    expect(mentionToken('annotation', 'an-1')).toBe('[[annotation:an-1]]');
  });
});

const comment = (id: string, body: string, extra: Partial<Annotation> = {}): Annotation =>
  ({
    id,
    target_kind: 'document',
    target: { kind: 'document', document_id: 'd1' },
    anchor: { state: 'doc-level' },
    author: 'writer',
    body,
    links: [],
    mentions: [],
    created_at: '2024-01-01T00:00:00Z',
    updated_at: '2024-01-01T00:00:00Z',
    ...extra,
  }) as Annotation;

describe('mention candidates', () => {
  const lists = {
    documents: Array.from({ length: 20 }, (_, i) => ({ id: `d${i}`, title: `Tide notes ${i}` })),
    sources: [{ id: 's1', title: 'Tide tables', path: 'sources/tides.md' }],
    annotations: [comment('c1', 'Check the tide\nsecond line'), comment('c2', '   '), comment('c3', 'tide gone', { deleted_at: '2024-02-01' })],
    bits: [{ id: 'b1', body: '' }, { id: 'b2', body: 'a tide bit' }],
    excludeDocumentId: 'd0',
  };

  it('takes at most eight of each kind, in kind order, by label or detail', () => {
    const found = searchMentionCandidates(lists, '  TIDE ');
    const groups = groupMentionsByKind(found);
    expect(groups.map((g) => [g.label, g.items.length])).toEqual([
      ['Documents', 8],
      ['Sources', 1],
      ['Comments', 1],
      ['Bits', 1],
    ]);
    expect(groups[0]!.items.some((c) => c.target_id === 'd0')).toBe(false);
    expect(groups[2]!.items[0]).toMatchObject({ label: 'Check the tide', detail: 'Comment' });
    expect(searchMentionCandidates(lists, 'comment').map((c) => c.target_id)).toEqual(['c1']);
  });

  it('lists everything but blank comments for an empty query, and says what had no match', () => {
    const all = searchMentionCandidates(lists, '');
    expect(all.filter((c) => c.target_kind === 'bit').map((c) => c.label)).toEqual(['(empty bit)', 'a tide bit']);
    expect(all.filter((c) => c.target_kind === 'annotation').map((c) => c.target_id)).toEqual(['c1']);
    expect(noMatchesText('No matches', '@', '')).toBe('No matches');
    expect(noMatchesText('No matches', '@', 'zzz')).toBe('No matches for "@zzz"');
  });
});

describe('composer document', () => {
  const para = (...content: DocNode[]): DocNode => ({ type: 'paragraph', content });
  it('serialises lines, tokens, records, skills and chips; trailing white space goes', () => {
    const value = composerValueOf({
      type: 'doc',
      content: [
        para({ type: 'text', text: 'Compare ' }, { type: 'mention', attrs: { kind: 'source', id: 's1', label: 'Tides', source_path: 'sources/t.md', mention_id: 'mn-keep0001' } }),
        para({ type: 'text', text: 'and' }, { type: 'hardBreak' }, { type: 'skillMention', attrs: { skill_id: 'review', label: 'Review' } }),
        para({ type: 'selectionChip', attrs: { chip_id: 'chip-1', label: 'quoted', ref: { text: 'quoted text' } } }, { type: 'text', text: '  ' }),
      ],
    });
    expect(value.body).toBe('Compare [[source:s1]]\nand\n[[skill:review]]');
    expect(value.mentions).toEqual([{ id: 'mn-keep0001', target_kind: 'source', target_source_id: 's1', target_source_path: 'sources/t.md' }]);
    expect(value.skillMentions).toEqual([{ skill_id: 'review' }]);
    expect(value.chips).toEqual([{ id: 'chip-1', kind: 'selection', label: 'quoted', ref: { text: 'quoted text' } }]);
    expect(value.isEmpty).toBe(false);
  });

  it('a message given back keeps its selection chips and mentions', () => {
    const chips = [{ id: 'chip-1', kind: 'selection' as const, label: 'The tide turns', ref: { text: 'The tide turns at noon.' } }];
    const mentions = [{ id: 'mn-1', target_kind: 'document' as const, target_document_id: 'd1' }];
    const value = composerValueOf(docOfBody('Compare [[document:d1]]', mentions, () => 'Draft', chips as never));
    expect(value.chips).toEqual(chips);
    expect(value.mentions.map((m) => m.id)).toEqual(['mn-1']);
    expect(value.body).toBe('Compare [[document:d1]]');
  });

  it('a message of only a selection chip can be sent with an empty body', () => {
    const value = composerValueOf({ type: 'doc', content: [para({ type: 'selectionChip', attrs: { chip_id: 'c', label: 'x' } })] });
    expect(value.body).toBe('');
    expect(composerHasContent(value)).toBe(true);
    expect(composerHasContent(EMPTY_COMPOSER_VALUE)).toBe(false);
  });

  it('loads tokens as chips only with a record and a live target; a new mention gets a record id', () => {
    const labels: Record<string, string> = { 'document:d1': 'Draft' };
    const doc = docOfBody(
      'See [[document:d1]] and [[source:s9]]\n[[document:gone]]',
      [
        { id: 'mn-1', target_kind: 'document', target_document_id: 'd1' },
        { id: 'mn-2', target_kind: 'document', target_document_id: 'gone' },
      ],
      (kind, id) => labels[`${kind}:${id}`] ?? null,
    );
    expect(doc.content![0]!.content).toEqual([
      { type: 'text', text: 'See ' },
      { type: 'mention', attrs: { kind: 'document', id: 'd1', label: 'Draft', source_path: null, mention_id: 'mn-1' } },
      { type: 'text', text: ' and [[source:s9]]' },
    ]);
    expect(doc.content![1]!.content).toEqual([{ type: 'text', text: '[[document:gone]]' }]);
    const again = composerValueOf(doc);
    expect(again.body).toBe('See [[document:d1]] and [[source:s9]]\n[[document:gone]]');
    expect(again.mentions[0]!.id).toBe('mn-1');
    const fresh = composerValueOf({ type: 'doc', content: [para({ type: 'mention', attrs: { kind: 'bit', id: 'b1' } })] });
    expect(fresh.mentions[0]!.id).toMatch(/^mn-.{8}$/u);
  });
});

describe('the streaming row never shows a hidden fence', () => {
  it.each([
    ['Answer.\n\n```tavlin-task-suggestions\n[{"descr', 'Answer.'],
    ['Answer.\n\n```tavl', 'Answer.'],
    ['Answer.\n\n``', 'Answer.'],
    ['```tavlin-', ''],
    ['Use `code` and ```js\nx\n``` fine', 'Use `code` and ```js\nx\n``` fine'],
    ['Plain answer  ', 'Plain answer'],
  ])('%j → %j', (text, visible) => {
    expect(visibleStreamText(text)).toBe(visible);
  });
});

describe('message list helpers', () => {
  it('mounts only the rows near the viewport, from the bottom when pinned', () => {
    const heights = Array.from({ length: 500 }, () => 100);
    const pinned = visibleRange(heights, { top: 0, height: 600, pinnedToBottom: true }, 200);
    expect(pinned.end).toBe(500);
    expect(pinned.start).toBe(492);
    expect(pinned.before).toBe(49_200);
    expect(pinned.after).toBe(0);
    const middle = visibleRange(heights, { top: 20_000, height: 600, pinnedToBottom: false }, 200);
    expect([middle.start, middle.end]).toEqual([198, 208]);
    expect(middle.before + (middle.end - middle.start) * 100 + middle.after).toBe(50_000);
    expect(visibleRange([], { top: 0, height: 600, pinnedToBottom: true })).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });

  it('groups citations by index in order of first appearance', () => {
    const c = (index: number, label: string) => ({ index, label, target: { kind: 'source' as const, source_id: label } });
    expect(citationGroups([c(1, 'a'), c(1, 'b'), c(1, 'c')]).map((g) => g.length)).toEqual([3]);
    expect(citationGroups([c(2, 'a'), c(1, 'b'), c(2, 'c')]).map((g) => g.map((x) => x.label))).toEqual([['a', 'c'], ['b']]);
  });

  it('previews thinking as its first two sentences, at most 260 characters', () => {
    expect(thinkingPreview('One.  Two!\nThree?')).toBe('One. Two!');
    expect(thinkingPreview('no end')).toBe('no end');
    const long = thinkingPreview(`${'x'.repeat(300)}.`);
    expect(long.length).toBe(260);
    expect(long.endsWith('...')).toBe(true);
  });
});
