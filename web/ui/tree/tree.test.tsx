import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { cleanupUi, click, fire, getByText, keyDown, renderUi, settle } from '../testing/render';
import { deriveExpandedState, type TreeExpandedState, type TreeNodeData } from './expansion';
import { TreeRow } from './TreeRow';
import { TREE_COLLAPSE_UNMOUNT_MS, TREE_WINDOW_INITIAL_ROWS, TreeView, windowRange, type TreeViewProps } from './TreeView';

afterEach(cleanupUi);

const data: TreeNodeData[] = [
  {
    value: 'drafts',
    label: 'Drafts',
    nodeProps: { kind: 'folder' },
    children: [
      { value: 'intro', label: 'Intro', nodeProps: { kind: 'document' } },
      {
        value: 'old',
        label: 'Old',
        nodeProps: { kind: 'folder' },
        children: [{ value: 'v1', label: 'V1', nodeProps: { kind: 'document' } }],
      },
    ],
  },
  { value: 'empty', label: 'Empty', nodeProps: { kind: 'folder' }, children: [] },
  { value: 'notes', label: 'Notes', nodeProps: { kind: 'document' } },
];

function renderTree(props: Partial<TreeViewProps> & { onActivate?: (value: string) => void } = {}) {
  const { onActivate, ...rest } = props;
  const tree = (next: Partial<TreeViewProps>) => (
    <TreeView
      data={data}
      ariaLabel="Documents"
      renderLeaf={(leaf) => (
        <TreeRow
          kind={String(leaf.meta?.kind)}
          selected={leaf.selected}
          elementProps={leaf.elementProps}
          hasChildren={leaf.hasChildren}
          isFolder={leaf.meta?.kind === 'folder'}
          label={leaf.node.label}
          onActivate={() => onActivate?.(leaf.node.value)}
        />
      )}
      {...rest}
      {...next}
    />
  );
  const handle = renderUi(tree({}));
  return { ...handle, update: (next: Partial<TreeViewProps>) => handle.rerender(tree(next)) };
}

const item = (value: string) => document.querySelector(`[role="treeitem"][data-value="${value}"]`) as HTMLElement;

describe('tree expansion', () => {
  it('starts every node with children expanded and keeps known flags for new data', () => {
    expect(deriveExpandedState(data)).toEqual({ drafts: true, old: true, empty: true });
    const added: TreeNodeData[] = [...data, { value: 'new', label: 'New', children: [] }];
    expect(deriveExpandedState(added, { drafts: false, gone: true })).toEqual({ drafts: false, old: true, empty: true, new: true });
  });

  it('keeps a collapsed node collapsed across data changes and shows new nodes expanded', async () => {
    const { update } = renderTree();
    click(getByText('Drafts'));
    expect(item('drafts').getAttribute('aria-expanded')).toBe('false');
    const more: TreeNodeData[] = [
      ...data,
      { value: 'archive', label: 'Archive', nodeProps: { kind: 'folder' }, children: [{ value: 'a1', label: 'A1' }] },
    ];
    update({ data: more });
    expect(item('drafts').getAttribute('aria-expanded')).toBe('false');
    expect(item('archive').getAttribute('aria-expanded')).toBe('true');
  });

  it('reports changes and lays a controlled state over the defaults', () => {
    const changes: TreeExpandedState[] = [];
    renderTree({ expandedState: { old: false }, onExpandedStateChange: (state) => changes.push(state) });
    expect(item('drafts').getAttribute('aria-expanded')).toBe('true');
    expect(item('old').getAttribute('aria-expanded')).toBe('false');
    click(getByText('Drafts'));
    expect(changes).toEqual([{ drafts: false, old: false, empty: true }]);
    // Controlled: the caller did not apply the change, so the node stays open.
    expect(item('drafts').getAttribute('aria-expanded')).toBe('true');
  });

  it('keeps a collapsed subtree mounted for its closing transition, then removes it', async () => {
    vi.useFakeTimers();
    try {
      renderTree();
      click(getByText('Old'));
      const group = item('old').querySelector('[role="group"]') as HTMLElement;
      expect(group.getAttribute('aria-hidden')).toBe('true');
      expect(group.dataset.expanded).toBe('false');
      await act(() => vi.advanceTimersByTimeAsync(TREE_COLLAPSE_UNMOUNT_MS - 10));
      expect(item('old').querySelector('[role="group"]')).not.toBeNull();
      await act(() => vi.advanceTimersByTimeAsync(20));
      expect(item('old').querySelector('[role="group"]')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('animates a subtree\'s height only while it opens or closes, not when its rows change', async () => {
    vi.useFakeTimers();
    try {
      const { update } = renderTree();
      const group = (value: string) => item(value).querySelector('[role="group"]') as HTMLElement;
      expect(group('drafts').dataset.moving).toBeUndefined();
      const drafts = data[0];
      const grown: TreeNodeData[] = [{ ...drafts, children: [...drafts.children!, { value: 'more', label: 'More', nodeProps: { kind: 'document' } }] }, ...data.slice(1)];
      update({ data: grown });
      expect(item('more')).not.toBeNull();
      expect(group('drafts').dataset.moving).toBeUndefined();

      click(getByText('Old'));
      expect(group('old').dataset.moving).toBe('true');
      await act(() => vi.advanceTimersByTimeAsync(TREE_COLLAPSE_UNMOUNT_MS + 10));
      click(getByText('Old'));
      await act(() => vi.advanceTimersByTimeAsync(20));
      expect(group('old').dataset.moving).toBe('true');
      expect(group('old').dataset.expanded).toBe('true');
      await act(() => vi.advanceTimersByTimeAsync(TREE_COLLAPSE_UNMOUNT_MS + 200));
      expect(group('old').dataset.moving).toBeUndefined();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('open height', () => {
  it('is measured when the frame reports the subtree\'s size, not in the commit of a render (selecting another row lays out nothing)', () => {
    const observers: Array<() => void> = [];
    class ReportingObserver {
      constructor(private readonly report: () => void) {}
      observe() {
        observers.push(this.report);
      }
      disconnect() {
        observers.splice(observers.indexOf(this.report), 1);
      }
    }
    vi.stubGlobal('ResizeObserver', ReportingObserver);
    let reads = 0;
    const scrollHeight = vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(() => {
      reads += 1;
      return 40;
    });
    try {
      const { update } = renderTree({ selectedValue: 'intro' });
      update({ selectedValue: 'v1' });
      expect(reads).toBe(0);
      for (const report of [...observers]) report();
      const group = item('drafts').querySelector('[role="group"]') as HTMLElement;
      expect(group.style.getPropertyValue('--tree-expanded-max-height')).toBe('40px');
    } finally {
      scrollHeight.mockRestore();
      vi.unstubAllGlobals();
    }
  });
});

describe('tree rows', () => {
  it('a folder without children is neither selected nor expanded; a document is selected, then activated', () => {
    const activated: string[] = [];
    renderTree({ onActivate: (value) => activated.push(value) });
    click(getByText('Empty'));
    expect(item('empty').getAttribute('aria-selected')).toBe('false');
    expect(item('empty').hasAttribute('aria-expanded')).toBe(false);
    click(getByText('Notes'));
    expect(item('notes').getAttribute('aria-selected')).toBe('true');
    expect(activated).toEqual(['notes']);
    click(getByText('Drafts'));
    expect(item('drafts').getAttribute('aria-selected')).toBe('true');
    expect(activated).toEqual(['notes']);
  });

  it('renders the empty state for empty data, and puts only the first top-level item in the tab order', () => {
    renderTree({ data: [], emptyState: <p>No documents</p> });
    expect(getByText('No documents')).toBeTruthy();
    cleanupUi();
    renderTree();
    const tabbable = Array.from(document.querySelectorAll('[role="treeitem"]')).filter((el) => el.getAttribute('tabindex') === '0');
    expect(tabbable.map((el) => el.getAttribute('data-value'))).toEqual(['drafts']);
    expect(document.querySelector('[role="tree"]')?.getAttribute('aria-label')).toBe('Documents');
  });
});

describe('tree keyboard', () => {
  it('moves through visible items, skipping collapsed groups and stopping at the ends', async () => {
    renderTree();
    click(getByText('Old')); // collapse "old", hiding v1
    item('drafts').focus();
    const order: string[] = [];
    for (let i = 0; i < 6; i += 1) {
      keyDown(document.activeElement as Element, { key: 'ArrowDown' });
      order.push((document.activeElement as HTMLElement).dataset.value ?? '');
    }
    expect(order).toEqual(['intro', 'old', 'empty', 'notes', 'notes', 'notes']);
    keyDown(item('notes'), { key: 'ArrowUp' });
    expect(document.activeElement).toBe(item('empty'));
  });

  it('ArrowRight expands, then enters; ArrowLeft collapses, then leaves', async () => {
    renderTree();
    click(getByText('Drafts'));
    item('drafts').focus();
    keyDown(item('drafts'), { key: 'ArrowRight' });
    expect(item('drafts').getAttribute('aria-expanded')).toBe('true');
    await settle(20);
    keyDown(item('drafts'), { key: 'ArrowRight' });
    expect(document.activeElement).toBe(item('intro'));
    keyDown(item('intro'), { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(item('drafts'));
    keyDown(item('drafts'), { key: 'ArrowLeft' });
    expect(item('drafts').getAttribute('aria-expanded')).toBe('false');
  });

  it('Space toggles a parent and clicks a leaf; Enter clicks only leaves; handled keys are consumed', () => {
    const activated: string[] = [];
    renderTree({ onActivate: (value) => activated.push(value) });
    expect(keyDown(item('drafts'), { key: ' ' })).toBe(false);
    expect(item('drafts').getAttribute('aria-expanded')).toBe('false');
    expect(keyDown(item('drafts'), { key: 'Enter' })).toBe(true);
    expect(item('drafts').getAttribute('aria-expanded')).toBe('false');
    keyDown(item('notes'), { key: 'Enter' });
    keyDown(item('notes'), { key: ' ' });
    expect(activated).toEqual(['notes', 'notes']);
    expect(keyDown(item('notes'), { key: 'a' })).toBe(true);
  });
});

describe('drawing', () => {
  it('draws again only the rows whose node or selection changed when the data is made afresh', () => {
    const drawn: string[] = [];
    const renderLeaf: TreeViewProps['renderLeaf'] = (leaf) => {
      drawn.push(leaf.node.value);
      return <TreeRow elementProps={leaf.elementProps} selected={leaf.selected} label={leaf.node.label} />;
    };
    const make = (second: string): TreeNodeData[] => [
      {
        value: 'f',
        label: 'Folder',
        nodeProps: { kind: 'folder' },
        children: ['a', 'b', 'c'].map((v) => ({ value: v, label: v === 'b' ? second : v.toUpperCase(), nodeProps: { kind: 'document' } })),
      },
    ];
    const ui = renderUi(<TreeView data={make('B')} renderLeaf={renderLeaf} selectedValue={null} />);
    drawn.length = 0;
    ui.rerender(<TreeView data={make('B')} renderLeaf={renderLeaf} selectedValue={null} />);
    expect(drawn).toEqual(['f']);
    drawn.length = 0;
    ui.rerender(<TreeView data={make('Bee')} renderLeaf={renderLeaf} selectedValue="c" />);
    expect(drawn.sort()).toEqual(['b', 'c', 'f']);
    expect(getByText('Bee')).not.toBeNull();
    expect(item('c').getAttribute('aria-selected')).toBe('true');
  });
});

describe('long folders', () => {
  it.each([
    // count, row height, view top, view bottom -> start, end
    [200, 20, -30, 270, 0, 26],
    [200, 20, 2000, 2300, 88, 127],
    [200, 20, 3900, 4200, 183, 200],
    [200, 20, 5000, 5300, 200, 200],
    [200, 20, -900, -600, 0, 0],
    [200, 0, 0, 300, 0, TREE_WINDOW_INITIAL_ROWS],
  ])('of %i rows of %ipx seen from %i to %i render [%i, %i)', (count, height, top, bottom, start, end) => {
    expect(windowRange(count, height, top, bottom)).toEqual({ start, end });
  });

  it('render the rows in view and spacers for the rest, and follow the scrolling', async () => {
    const docs = Array.from({ length: 200 }, (_, i) => ({ value: `d${i}`, label: `Doc ${i}`, nodeProps: { kind: 'document' } }));
    let runTop = 30;
    const rect = (top: number, height: number) => ({ top, bottom: top + height, height, left: 0, right: 200, width: 200, x: 0, y: top, toJSON: () => ({}) });
    const layout = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      if (this.hasAttribute('data-scroller')) return rect(0, 300) as DOMRect;
      if (this.hasAttribute('data-tree-spacer')) return rect(runTop, 0) as DOMRect;
      if (this.getAttribute('role') === 'treeitem') return rect(0, 20) as DOMRect;
      return rect(0, 0) as DOMRect;
    });
    try {
      renderUi(
        <div data-scroller style={{ overflowY: 'auto', height: 300 }}>
          <TreeView
            data={[{ value: 'f', label: 'Folder', nodeProps: { kind: 'folder' }, children: docs }]}
            renderLeaf={(leaf) => <TreeRow elementProps={leaf.elementProps} label={leaf.node.label} />}
          />
        </div>,
      );
      await settle(20);
      const shown = () => Array.from(document.querySelectorAll('[role="group"] [role="treeitem"]')).map((el) => el.getAttribute('data-value'));
      const spacers = () => Array.from(document.querySelectorAll<HTMLElement>('[data-tree-spacer]')).map((el) => el.style.height);
      expect(shown()).toEqual(docs.slice(0, 26).map((d) => d.value));
      expect(spacers()).toEqual(['0px', `${174 * 20}px`]);

      runTop = -2000;
      fire(document.querySelector('[data-scroller]')!, new Event('scroll'));
      await settle(40);
      expect(shown()).toEqual(docs.slice(88, 127).map((d) => d.value));
      expect(spacers()).toEqual([`${88 * 20}px`, `${73 * 20}px`]);
      // The top level stays whole and keeps the tab stop.
      expect(item('f').getAttribute('tabindex')).toBe('0');
    } finally {
      layout.mockRestore();
    }
  });
});
