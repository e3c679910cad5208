// The command palette: a searchable list in a floating dialog. The frame holds its mode and
// query and hands in the items of the current mode.
import '@mantine/spotlight/styles.css';
import { Spotlight, type SpotlightActionData, type SpotlightActionGroupData } from '@mantine/spotlight';
import type { SpotlightStore } from '@mantine/spotlight';
import { useMemo } from 'react';

import classes from './palette.module.css';
import { filterPaletteActions, PALETTE_LIMIT, type PaletteItem } from './ranking';

export type PaletteMode = 'command' | 'place-bit' | 'content-search' | 'open-source-split';

export const PALETTE_PLACEHOLDERS: Readonly<Record<PaletteMode, string>> = {
  command: 'Search commands…',
  'place-bit': 'Search bits…',
  'content-search': 'Search workspace…',
  'open-source-split': 'Search sources…',
};

export interface CommandPaletteProps {
  store: SpotlightStore;
  mode: PaletteMode;
  query: string;
  onQueryChange: (query: string) => void;
  items: PaletteItem[];
  indexing: boolean;
  onClose: () => void;
}

const isGroup = (entry: SpotlightActionData | SpotlightActionGroupData): entry is SpotlightActionGroupData =>
  'actions' in entry && Array.isArray(entry.actions);

export function CommandPalette({ store, mode, query, onQueryChange, items, indexing, onClose }: CommandPaletteProps) {
  const actions = useMemo<SpotlightActionData[]>(
    () =>
      items.map((item) => ({
        id: item.id,
        label: item.label,
        description: item.description,
        keywords: item.keywords,
        leftSection: item.leftSection,
        onClick: item.onClick,
        closeSpotlightOnTrigger: item.closeSpotlightOnTrigger,
      })),
    [items],
  );
  return (
    <Spotlight
      store={store}
      actions={actions}
      filter={(q, entries) => {
        const plain = entries.filter((entry): entry is SpotlightActionData => !isGroup(entry));
        return filterPaletteActions(q, plain as (SpotlightActionData & PaletteItem)[], { limit: PALETTE_LIMIT });
      }}
      limit={PALETTE_LIMIT}
      nothingFound={mode === 'content-search' && indexing ? 'Indexing workspace…' : 'Nothing matches'}
      query={query}
      onQueryChange={onQueryChange}
      shortcut={null}
      onSpotlightClose={onClose}
      removeScrollProps={{ removeScrollBar: false }}
      searchProps={{ placeholder: PALETTE_PLACEHOLDERS[mode], 'aria-label': PALETTE_PLACEHOLDERS[mode] }}
      classNames={{
        actionsList: classes.actionsList,
        action: classes.action,
        actionSection: classes.actionSection,
        actionLabel: classes.actionLabel,
        actionDescription: classes.actionDescription,
      }}
    />
  );
}
