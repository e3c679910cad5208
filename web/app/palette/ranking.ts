// Ranking of the command palette's items: a fuzzy search weighted by field, then nudged by the
// kind of item, so a document beats a comment of the same score.
import Fuse from 'fuse.js';
import type { ReactNode } from 'react';

export interface PaletteItem {
  id: string;
  label: string;
  description?: string;
  keywords?: string[];
  leftSection?: ReactNode;
  onClick: () => void;
  closeSpotlightOnTrigger?: boolean;
}

export const PALETTE_FUZZY_THRESHOLD = 0.35;
export const PALETTE_LIMIT = 7;

const KIND_FACTORS: Readonly<Record<string, number>> = { doc: 1, bit: 1.05, source: 1.1, comment: 1.15 };

/** The factor of an item's kind: the part of its id before the first "-". */
export function kindFactor(id: string): number {
  const dash = id.indexOf('-');
  const kind = dash === -1 ? id : id.slice(0, dash);
  return KIND_FACTORS[kind] ?? 1;
}

export function filterPaletteActions<T extends PaletteItem>(query: string, items: readonly T[], options: { limit?: number } = {}): T[] {
  const limit = options.limit ?? 10;
  if (query.trim() === '') return items.slice(0, limit);
  const fuse = new Fuse(items as T[], {
    includeScore: true,
    ignoreLocation: true,
    threshold: PALETTE_FUZZY_THRESHOLD,
    keys: [
      { name: 'label', weight: 4 },
      { name: 'description', weight: 2 },
      { name: 'keywords', weight: 1 },
    ],
  });
  return fuse
    .search(query)
    .map((result) => ({ item: result.item, rank: (result.score ?? 1) * kindFactor(result.item.id) }))
    .sort((a, b) => a.rank - b.rank)
    .slice(0, limit)
    .map((entry) => entry.item);
}
