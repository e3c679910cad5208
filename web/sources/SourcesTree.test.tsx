import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { cleanupUi, click, contextMenu, findByText, getByText, queryByText, renderUi, settle } from '../ui/testing/render';
import type { SourceRecord } from '../workspace';
import { buildSourceTree, SourcesTree, type SourcesTreeProps } from './SourcesTree';

afterEach(cleanupUi);

const record = (id: string, path: string, updated_at: string, title = id): SourceRecord => ({ id, title, path, created_at: updated_at, updated_at });

describe('building the tree', () => {
  it.each([
    [
      'subfolders become folders, shared by their sources, in first-met order',
      [record('a', 'sources/2024/reading/a.md', '2024-03-01T00:00:00Z'), record('b', 'sources/2024/b.md', '2024-02-01T00:00:00Z'), record('c', 'sources/c.md', '2024-01-01T00:00:00Z')],
      [{ '2024': [{ reading: ['a'] }, 'b'] }, 'c'],
    ],
    ['backslashes split like slashes', [record('a', 'sources\\x\\a.md', '2024-01-01T00:00:00Z')], [{ x: ['a'] }]],
    ['a path outside sources/ is listed at the root', [record('a', 'elsewhere/deep/a.md', '2024-01-01T00:00:00Z')], ['a']],
    [
      'newest first, an unreadable time counts as 0, ties by title',
      [record('old', 'sources/o.md', 'never', 'Old'), record('b2', 'sources/b.md', '2024-01-01T00:00:00Z', 'Beta'), record('a2', 'sources/a.md', '2024-01-01T00:00:00Z', 'Alpha')],
      ['a2', 'b2', 'old'],
    ],
  ])('%s', (_label, sources, expected) => {
    type Shape = string | Record<string, Shape[]>;
    const shape = (nodes: ReturnType<typeof buildSourceTree>): Shape[] =>
      nodes.map((n) => (n.children ? { [n.label]: shape(n.children) } : (n.nodeProps?.sourceId as string)));
    expect(shape(buildSourceTree(sources))).toEqual(expected);
  });

  it('names nodes by kind', () => {
    const [folder] = buildSourceTree([record('s1', 'sources/f/a.md', 't')]);
    expect(folder).toMatchObject({ value: 'source-folder:f', nodeProps: { kind: 'folder' } });
    expect(folder.children?.[0]).toMatchObject({ value: 'source:s1', label: 's1', nodeProps: { kind: 'source', sourceId: 's1' } });
  });
});

describe('the tree view', () => {
  const sources = [record('s1', 'sources/a.md', '2024-01-01T00:00:00Z', 'Paper One')];
  const render = (props: Partial<SourcesTreeProps>) =>
    renderUi(<SourcesTree active selectedSourceId={null} sources={sources} onSelectSource={() => {}} {...props} />);

  it('shows its empty state', () => {
    render({ sources: [] });
    expect(getByText('No sources yet.')).toBeTruthy();
  });

  it('without actions a row has no menu; activating it selects the source', () => {
    const onSelectSource = vi.fn();
    render({ onSelectSource });
    expect(document.querySelector('[aria-label="More actions for Paper One"]')).toBeNull();
    act(() => void click(getByText('Paper One')));
    expect(onSelectSource).toHaveBeenCalledWith('s1');
  });

  it('marks the open source selected, and no row once the writer is back in the list', () => {
    const selected = () => document.querySelector('[role="treeitem"][aria-selected="true"]')?.textContent ?? null;
    const onSelectSource = vi.fn();
    const view = render({ onSelectSource, selectedSourceId: 's1' });
    expect(selected()).toContain('Paper One');
    act(() => void click(getByText('Paper One')));
    view.rerender(<SourcesTree active selectedSourceId={null} sources={sources} onSelectSource={onSelectSource} />);
    expect(selected()).toBeNull();
  });

  it.each([
    ['confirmed', true, ['s1']],
    ['cancelled', false, []],
  ])('with only delete the menu holds only "Delete"; a %s confirmation', async (_label, answer, deleted) => {
    const onPersistSourceDelete = vi.fn();
    const confirm = vi.fn(async () => answer);
    render({ onPersistSourceDelete, confirm });
    act(() => void contextMenu(getByText('Paper One')));
    const item = await findByText('Delete');
    expect(queryByText('Rename')).toBeNull();
    expect(queryByText('Open to the side')).toBeNull();
    act(() => void click(item));
    await act(() => settle(10));
    expect(confirm).toHaveBeenCalledWith('Delete source "Paper One"? This cannot be undone.');
    expect(onPersistSourceDelete.mock.calls.map((c) => c[0])).toEqual(deleted);
  });
});
