import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from 'react';

import classes from '../styles/tree.module.css';
import { motionDurations } from '../theme';
import { deriveExpandedState, isExpanded, type TreeExpandedState, type TreeNodeData } from './expansion';

/** A collapsed subtree stays mounted this long so its height can animate closed. */
export const TREE_COLLAPSE_UNMOUNT_MS = motionDurations.slow + 40;
/** After this long an opening or closing subtree counts as settled even if no transition end came. */
const TREE_MOVE_SETTLE_MS = motionDurations.slow + 120;

export interface TreeController {
  expandedState: TreeExpandedState;
  selectedValue: string | null;
  toggleExpanded(value: string): void;
  expand(value: string): void;
  collapse(value: string): void;
  select(value: string): void;
}

export interface TreeLeafElementProps {
  className: string;
  'data-selected'?: true;
  'data-value': string;
  'data-tree-leaf': true;
  onClick: (event: MouseEvent<HTMLElement>) => void;
}

export interface TreeLeafInput {
  node: TreeNodeData;
  level: number;
  selected: boolean;
  tree: TreeController;
  expanded: boolean;
  hasChildren: boolean;
  isLoading: false;
  loadError: null;
  elementProps: TreeLeafElementProps;
  dragHandleProps: undefined;
  meta: Record<string, unknown> | undefined;
}

export interface TreeViewProps {
  data: TreeNodeData[];
  expandedState?: TreeExpandedState;
  onExpandedStateChange?: (state: TreeExpandedState) => void;
  renderLeaf: (leaf: TreeLeafInput) => ReactNode;
  emptyState?: ReactNode;
  ariaLabel?: string;
  /** The selected row, held by the caller; the tree keeps its own selection when absent. */
  selectedValue?: string | null;
}

function useExpansion(
  data: TreeNodeData[],
  controlled: TreeExpandedState | undefined,
  onChange: ((state: TreeExpandedState) => void) | undefined,
) {
  const [own, setOwn] = useState<TreeExpandedState>(() => deriveExpandedState(data));
  // New data: new nodes start expanded, known ones keep their flag (the same map when nothing
  // changed, so new data alone draws the tree once).
  useEffect(() => {
    setOwn((known) => {
      const next = deriveExpandedState(data, known);
      const keys = Object.keys(next);
      return keys.length === Object.keys(known).length && keys.every((key) => known[key] === next[key]) ? known : next;
    });
  }, [data]);
  const state = useMemo(
    () => (controlled ? { ...deriveExpandedState(data), ...controlled } : own),
    [controlled, data, own],
  );
  const stateRef = useRef(state);
  stateRef.current = state;
  const change = useCallback(
    (value: string, next: boolean) => {
      const updated = { ...stateRef.current, [value]: next };
      if (!controlled) setOwn(updated);
      onChange?.(updated);
    },
    [controlled, onChange],
  );
  return { state, change };
}

function visibleItems(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>('[role="treeitem"]')).filter(
    (item) => !item.parentElement?.closest('[role="group"][aria-hidden="true"]'),
  );
}

function ownLeaf(item: HTMLElement): HTMLElement | null {
  return (
    Array.from(item.querySelectorAll<HTMLElement>('[data-tree-leaf]')).find(
      (leaf) => leaf.closest('[role="treeitem"]') === item,
    ) ?? null
  );
}

/** A keyboard-navigable tree with animated expansion; selection is its own unless the caller holds it. */
export function TreeView({ data, expandedState, onExpandedStateChange, renderLeaf, emptyState, ariaLabel, selectedValue: heldSelection }: TreeViewProps) {
  const { state, change } = useExpansion(data, expandedState, onExpandedStateChange);
  const [ownSelection, setSelectedValue] = useState<string | null>(null);
  const selectedValue = heldSelection !== undefined ? heldSelection : ownSelection;
  const rootRef = useRef<HTMLUListElement>(null);

  // One controller for the tree's life, reading the latest state: rows get the same object on
  // every draw, so a row whose own props did not change is not drawn again.
  const live = useRef({ state, selectedValue, change });
  live.current = { state, selectedValue, change };
  const tree: TreeController = useMemo(
    () => ({
      get expandedState() {
        return live.current.state;
      },
      get selectedValue() {
        return live.current.selectedValue;
      },
      toggleExpanded: (value) => live.current.change(value, !isExpanded(live.current.state, value)),
      expand: (value) => live.current.change(value, true),
      collapse: (value) => live.current.change(value, false),
      select: (value) => setSelectedValue(value),
    }),
    [],
  );
  const keyDown = useRef<(event: KeyboardEvent<HTMLLIElement>, node: TreeNodeData) => void>(() => {});
  const onKeyDown = useCallback((event: KeyboardEvent<HTMLLIElement>, node: TreeNodeData) => keyDown.current(event, node), []);

  if (data.length === 0 && emptyState !== undefined) return <>{emptyState}</>;

  const onItemKeyDown = (event: KeyboardEvent<HTMLLIElement>, node: TreeNodeData) => {
    const item = event.currentTarget;
    const hasChildren = Boolean(node.children && node.children.length > 0);
    const expanded = hasChildren && isExpanded(state, node.value);
    const focus = (target: HTMLElement | null | undefined) => target?.focus();
    switch (event.key) {
      case 'ArrowRight':
        if (hasChildren && !expanded) tree.expand(node.value);
        else focus(item.querySelector<HTMLElement>('[role="group"] [role="treeitem"]'));
        break;
      case 'ArrowLeft':
        if (hasChildren && expanded) tree.collapse(node.value);
        else focus(item.parentElement?.closest<HTMLElement>('[role="treeitem"]'));
        break;
      case 'ArrowDown':
      case 'ArrowUp': {
        const root = rootRef.current;
        if (!root) break;
        const items = visibleItems(root);
        const index = items.indexOf(item);
        focus(items[event.key === 'ArrowDown' ? index + 1 : index - 1]);
        break;
      }
      case ' ':
        if (hasChildren) tree.toggleExpanded(node.value);
        else ownLeaf(item)?.click();
        break;
      case 'Enter':
        if (hasChildren) return;
        ownLeaf(item)?.click();
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  };
  keyDown.current = onItemKeyDown;

  const renderNode = (node: TreeNodeData, index: number, level: number): ReactNode => {
    const hasChildren = Boolean(node.children && node.children.length > 0);
    return (
      <TreeItem
        key={node.value}
        node={node}
        level={level}
        first={level === 1 && index === 0}
        expanded={hasChildren && isExpanded(state, node.value)}
        selected={selectedValue === node.value}
        tree={tree}
        renderLeaf={renderLeaf}
        onKeyDown={onKeyDown}
      >
        {hasChildren ? renderNodes(node.children ?? [], level + 1) : null}
      </TreeItem>
    );
  };

  // A long run of documents in a folder is rendered in windows; the top level always is whole,
  // so the tree keeps its tab stop.
  const renderNodes = (nodes: TreeNodeData[], level: number): ReactNode =>
    level > 1 && nodes.length > TREE_WINDOW_MIN_ROWS && nodes.every((node) => !node.children?.length) ? (
      <WindowedRows count={nodes.length} renderRow={(index) => renderNode(nodes[index], index, level)} />
    ) : (
      nodes.map((node, index) => renderNode(node, index, level))
    );

  return (
    <ul ref={rootRef} role="tree" aria-label={ariaLabel} data-tree-root className={classes.root}>
      {renderNodes(data, 1)}
    </ul>
  );
}

interface TreeItemProps {
  node: TreeNodeData;
  level: number;
  /** The first top-level row: the tree's tab stop. */
  first: boolean;
  expanded: boolean;
  selected: boolean;
  tree: TreeController;
  renderLeaf: TreeViewProps['renderLeaf'];
  onKeyDown: (event: KeyboardEvent<HTMLLIElement>, node: TreeNodeData) => void;
  children: ReactNode;
}

const sameProps = (a: Record<string, unknown> | undefined, b: Record<string, unknown> | undefined): boolean => {
  if (a === b) return true;
  if (!a || !b) return false;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
};

/**
 * A leaf is drawn again only when what it shows changed: tree data made afresh for every list
 * (a large workspace's thousands of rows) then costs the rows in view nothing. Rows with
 * children follow their subtree and are drawn with it.
 */
function sameItem(a: TreeItemProps, b: TreeItemProps): boolean {
  const leaf = (props: TreeItemProps) => !props.node.children?.length;
  return (
    leaf(a) &&
    leaf(b) &&
    a.level === b.level &&
    a.first === b.first &&
    a.expanded === b.expanded &&
    a.selected === b.selected &&
    a.tree === b.tree &&
    a.renderLeaf === b.renderLeaf &&
    a.onKeyDown === b.onKeyDown &&
    (a.node === b.node || (a.node.value === b.node.value && a.node.label === b.node.label && sameProps(a.node.nodeProps, b.node.nodeProps)))
  );
}

const TreeItem = memo(function TreeItem({ node, level, first, expanded, selected, tree, renderLeaf, onKeyDown, children }: TreeItemProps) {
  const hasChildren = Boolean(node.children && node.children.length > 0);
  const elementProps: TreeLeafElementProps = {
    className: classes.label,
    'data-selected': selected || undefined,
    'data-value': node.value,
    'data-tree-leaf': true,
    onClick: (event) => {
      event.stopPropagation();
      if (hasChildren) tree.toggleExpanded(node.value);
      tree.select(node.value);
    },
  };
  return (
    <li
      role="treeitem"
      className={classes.node}
      tabIndex={first ? 0 : -1}
      aria-expanded={hasChildren ? expanded : undefined}
      aria-selected={selected}
      data-level={level}
      data-selected={selected || undefined}
      data-value={node.value}
      onKeyDown={(event) => onKeyDown(event, node)}
    >
      {renderLeaf({
        node,
        level,
        selected,
        tree,
        expanded,
        hasChildren,
        isLoading: false,
        loadError: null,
        elementProps,
        dragHandleProps: undefined,
        meta: node.nodeProps,
      })}
      {hasChildren && (
        <Subtree expanded={expanded} level={level + 1}>
          {children}
        </Subtree>
      )}
    </li>
  );
}, sameItem);

function Subtree({ expanded, level, children }: { expanded: boolean; level: number; children: ReactNode }) {
  const [mounted, setMounted] = useState(expanded);
  const [renderExpanded, setRenderExpanded] = useState(expanded);
  // Only opening and closing animate the height. An open subtree whose rows change (a document
  // added to a folder of thousands) takes its new height at once: a transition would lay the
  // whole folder out again on every frame of it.
  const [moving, setMoving] = useState(false);
  const firstRun = useRef(true);
  const ref = useRef<HTMLUListElement>(null);

  useEffect(() => {
    const changed = !firstRun.current;
    firstRun.current = false;
    if (changed) setMoving(true);
    const settle = changed ? setTimeout(() => setMoving(false), TREE_MOVE_SETTLE_MS) : undefined;
    if (expanded) {
      setMounted(true);
      // One frame after mounting, so the height transition has a start.
      const frame = requestAnimationFrame(() => setRenderExpanded(true));
      return () => {
        cancelAnimationFrame(frame);
        clearTimeout(settle);
      };
    }
    setRenderExpanded(false);
    const timer = setTimeout(() => setMounted(false), TREE_COLLAPSE_UNMOUNT_MS);
    return () => {
      clearTimeout(timer);
      clearTimeout(settle);
    };
  }, [expanded]);

  // The open height, measured after every render, is the target of the height transition. It is
  // measured as the next frame is drawn, once that frame's layout is done (an observer reports
  // the size it starts observing), and set before the frame is painted. Measured in the commit
  // itself, it would lay the page out there: as a document opens, the frame lays out the whole
  // page again with the document's text a moment later.
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => {
      const height = element.scrollHeight;
      if (height === 0 && element.childElementCount > 0) return;
      element.style.setProperty('--tree-expanded-max-height', `${height}px`);
    };
    if (typeof ResizeObserver === 'undefined') {
      measure();
      return;
    }
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  });

  if (!mounted) return null;
  return (
    <ul
      ref={ref}
      role="group"
      className={classes.subtree}
      aria-hidden={expanded ? undefined : true}
      data-expanded={renderExpanded ? 'true' : 'false'}
      data-level={level}
      data-render-expanded={expanded ? 'true' : 'false'}
      data-moving={moving ? 'true' : undefined}
      style={{ ['--tree-level' as string]: level }}
      onTransitionEnd={(event) => {
        if (event.target !== event.currentTarget || event.propertyName !== 'max-height') return;
        if (!expanded) setMounted(false);
        else setMoving(false);
      }}
    >
      {children}
    </ul>
  );
}

/**
 * A folder holding more leaves than this renders only the rows in and near the scrolled view;
 * spacers of the hidden rows' height keep the scroll range and the folder's height as they were.
 */
export const TREE_WINDOW_MIN_ROWS = 60;
/** Rows rendered beyond each edge of the view, so arrow keys always find the next row. */
export const TREE_WINDOW_OVERSCAN = 12;
/** Rows rendered before the row height is known (first render, or no layout). */
export const TREE_WINDOW_INITIAL_ROWS = 40;

/** The rows [start, end) of a run of equal-height rows seen between viewTop and viewBottom (relative to the run's top). */
export function windowRange(count: number, rowHeight: number, viewTop: number, viewBottom: number, overscan = TREE_WINDOW_OVERSCAN) {
  if (!(rowHeight > 0)) return { start: 0, end: Math.min(count, TREE_WINDOW_INITIAL_ROWS) };
  const start = Math.min(count, Math.max(0, Math.floor(viewTop / rowHeight) - overscan));
  const end = Math.min(count, Math.max(start, Math.ceil(viewBottom / rowHeight) + overscan));
  return { start, end };
}

function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let parent = element.parentElement; parent; parent = parent.parentElement) {
    const overflow = getComputedStyle(parent).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return parent;
  }
  return null;
}

function WindowedRows({ count, renderRow }: { count: number; renderRow: (index: number) => ReactNode }) {
  const topRef = useRef<HTMLLIElement>(null);
  const heightRef = useRef(0);
  const updateRef = useRef<() => void>(() => {});
  const [view, setView] = useState(() => ({ rowHeight: 0, ...windowRange(count, 0, 0, 0) }));

  useLayoutEffect(() => {
    const spacer = topRef.current;
    if (!spacer) return;
    const scroller = scrollParent(spacer);
    let frame = 0;
    const update = () => {
      frame = 0;
      const row = spacer.nextElementSibling;
      const rowHeight = row?.getAttribute('role') === 'treeitem' ? row.getBoundingClientRect().height : heightRef.current;
      heightRef.current = rowHeight;
      const top = spacer.getBoundingClientRect().top;
      const seen = scroller ? scroller.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
      const next = windowRange(count, rowHeight, seen.top - top, seen.bottom - top);
      setView((current) =>
        current.rowHeight === rowHeight && current.start === next.start && current.end === next.end ? current : { rowHeight, ...next },
      );
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(update);
    };
    updateRef.current = update;
    update();
    const target: HTMLElement | Window = scroller ?? window;
    target.addEventListener('scroll', schedule, { passive: true });
    window.addEventListener('resize', schedule);
    const observer = typeof ResizeObserver === 'undefined' || !scroller ? null : new ResizeObserver(schedule);
    // The content changing height above the rows (a section folding) moves them without a scroll.
    if (observer && scroller) for (const element of [scroller, ...Array.from(scroller.children)]) observer.observe(element);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      target.removeEventListener('scroll', schedule);
      window.removeEventListener('resize', schedule);
      observer?.disconnect();
    };
  }, [count]);
  // Rows added or removed above this run move it too: look again after every render.
  useLayoutEffect(() => updateRef.current());

  const { rowHeight } = view;
  const start = Math.min(view.start, count);
  const end = Math.min(view.end, count);
  const rows: ReactNode[] = [];
  for (let index = start; index < end; index++) rows.push(renderRow(index));
  return (
    <>
      <li ref={topRef} role="none" aria-hidden="true" data-tree-spacer="" style={{ height: start * rowHeight }} />
      {rows}
      <li role="none" aria-hidden="true" data-tree-spacer="" style={{ height: (count - end) * rowHeight }} />
    </>
  );
}
