// Expansion rules of the tree: every node that has a children list is in the map, and a node
// not yet known counts as expanded.

export interface TreeNodeData {
  value: string;
  label: string;
  children?: TreeNodeData[];
  nodeProps?: Record<string, unknown>;
}

export type TreeExpandedState = Record<string, boolean>;

/** The expansion map for the data, keeping the flags already known. */
export function deriveExpandedState(data: TreeNodeData[], known: TreeExpandedState = {}): TreeExpandedState {
  const out: TreeExpandedState = {};
  const walk = (nodes: TreeNodeData[]) => {
    for (const node of nodes) {
      if (!node.children) continue;
      out[node.value] = known[node.value] ?? true;
      walk(node.children);
    }
  };
  walk(data);
  return out;
}

export function isExpanded(state: TreeExpandedState, value: string): boolean {
  return state[value] ?? true;
}
