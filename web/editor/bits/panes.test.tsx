import { afterEach, describe, expect, it, vi } from 'vitest';

import { cleanupUi, fire, queryByText, renderUi } from '../../ui/testing/render';
import type { Bit } from '../../workspace';
import { sortMarginItems } from '../margin/MarginPanel';
import { projectName, taskStatusLine, TASK_FILTERS } from '../tasks/TasksPane';
import { BitCard, linkHost } from './BitCard';
import { BIT_FILTERS, matchingBits } from './BitsPane';

afterEach(cleanupUi);

const bit = (id: string, body: string, created_at: string): Bit => ({ id, body, created_at });

describe('bits pane', () => {
  const bits = [bit('a', 'beta note', '2024-01-02T00:00:00.000Z'), bit('b', 'Alpha idea', '2024-01-03T00:00:00.000Z'), bit('c', 'alpha idea', '2024-01-01T00:00:00.000Z')];

  it('sorts by recency or by first line, and searches without case', () => {
    const [recent, text] = BIT_FILTERS;
    expect(recent.apply(bits).map((b) => b.id)).toEqual(['b', 'a', 'c']);
    expect(text.apply(bits).map((b) => b.body)).toEqual(['alpha idea', 'Alpha idea', 'beta note']);
    expect(matchingBits(bits, ' ALPHA ').map((b) => b.id)).toEqual(['b', 'c']);
    expect(matchingBits(bits, '  ')).toHaveLength(3);
  });

  it('saving an edit that only adds trailing spaces is disabled', () => {
    renderUi(<BitCard bit={bit('a', 'Idea', '2024-01-02T00:00:00.000Z')} hasDocuments busy={false} onSave={vi.fn()} onAction={vi.fn()} />);
    fire(document.querySelector('[aria-label="Edit bit"]') as Element, new MouseEvent('click', { bubbles: true }));
    const field = document.querySelector('textarea[aria-label="Edit bit"]') as HTMLTextAreaElement;
    const save = () => queryByText('Save edit')?.closest('button') as HTMLButtonElement;
    const type = (value: string) => {
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')?.set;
      setter?.call(field, value);
      fire(field, new Event('input', { bubbles: true }));
    };
    type('Idea   ');
    expect(save().disabled).toBe(true);
    type('Idea, grown');
    expect(save().disabled).toBe(false);
  });

  it('shows the host of a shared link, or the address when it is not one', () => {
    expect(linkHost('https://example.org/a?b')).toBe('example.org');
    expect(linkHost('not a url')).toBe('not a url');
  });
});

describe('tasks pane', () => {
  it.each([
    [0, 'open'],
    [1, 'open · 1 deliverable'],
    [2, 'open · 2 deliverables'],
  ])('a task with %i deliverables reads "%s"', (count, line) => {
    const deliverables = Array.from({ length: count }, (_, i) => ({ type: 'bit' as const, bit_id: `b${i}` }));
    expect(taskStatusLine({ status: 'open', deliverables })).toBe(line);
  });

  it('names the project by folder, filters by status newest first', () => {
    expect(projectName([{ id: 'f1', name: 'Drafts' }], 'f1')).toBe('Drafts');
    expect(projectName([], 'gone')).toBe('Unknown project');
    const task = (id: string, status: 'open' | 'done', created_at: string) => ({ id, status, created_at }) as never;
    const tasks = [task('t1', 'open', '2024-01-01'), task('t2', 'done', '2024-01-02'), task('t3', 'open', '2024-01-03')];
    expect(TASK_FILTERS.map((f) => f.apply(tasks).map((t: { id: string }) => t.id))).toEqual([['t3', 't1'], ['t2'], ['t3', 't2', 't1']]);
  });
});

describe('Margin editor order', () => {
  it('sorts timestamped items by time, the rest last, ties in file order', () => {
    const e = (id: string, timestamp: string | null) => ({ id, body: id, metadata: timestamp ? { timestamp } : null });
    const items = [e('plain', null), e('old', '2024-01-01 09:00'), e('new', '2024-02-01 09:00'), e('same', '2024-01-01 09:00')];
    expect(sortMarginItems(items, 'recent').map((x) => x.entry.id)).toEqual(['new', 'old', 'same', 'plain']);
    expect(sortMarginItems(items, 'oldest').map((x) => x.entry.id)).toEqual(['old', 'same', 'new', 'plain']);
  });
});
