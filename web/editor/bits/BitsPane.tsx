// The bits pane: the inbox as a filterable list of cards, with search, editing and placing a
// bit into writing (a new draft, the end of a draft, a document's Margin) with Undo.
import { Kbd } from '@mantine/core';
import { useMemo, useState } from 'react';

import { notifications } from '../../core';
import { EmptyNote, FindButton, HeaderActionIcon, ListFilter, type ListFilterOption } from '../../ui';
import { firstLine, useWorkspaceStore, type Bit } from '../../workspace';
import { FindBar } from '../find/FindBar';
import { useBitsStore } from '../stores';
import { BitCard, type BitPlacement } from './BitCard';
import { ConfirmModal, DocumentPickerModal } from './dialogs';

export interface BitsPaneProps {
  leftPanelOpened: boolean;
  onToggleLeftPanel: () => void;
  onCreateBit: () => void;
  onPromoted: (relativePath: string) => void;
}

const byRecent = (a: Bit, b: Bit) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : a.body.localeCompare(b.body));
const byText = (a: Bit, b: Bit) =>
  firstLine(a.body).localeCompare(firstLine(b.body)) || (a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0) || a.id.localeCompare(b.id);

export const BIT_FILTERS: ListFilterOption<Bit>[] = [
  { value: 'recent', label: 'Recent', apply: (items) => [...items].sort(byRecent) },
  { value: 'text', label: 'Text', apply: (items) => [...items].sort(byText) },
];

/** Bits whose text holds the query, ignoring case; all of them for a blank query. */
export function matchingBits(bits: readonly Bit[], query: string): Bit[] {
  const q = query.trim().toLowerCase();
  return q === '' ? [...bits] : bits.filter((b) => b.body.toLowerCase().includes(q));
}

export function BitsPane({ leftPanelOpened, onToggleLeftPanel, onCreateBit, onPromoted }: BitsPaneProps) {
  const root = useWorkspaceStore((s) => s.workspace?.rootPath ?? null);
  const documents = useWorkspaceStore((s) => s.documents);
  const bits = useBitsStore((s) => s.bits);
  const [findOpen, setFindOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [placing, setPlacing] = useState(false);
  const [picker, setPicker] = useState<{ kind: 'insert' | 'margin'; bit: Bit } | null>(null);
  const [deleting, setDeleting] = useState<Bit | null>(null);

  const searching = findOpen && query.trim() !== '';
  const shown = useMemo(() => (searching ? matchingBits(bits, query) : bits), [bits, query, searching]);
  const choices = useMemo(() => documents.map((d) => ({ relativePath: d.relativePath, title: d.title })), [documents]);

  /** One placement at a time across the pane. */
  const place = async (run: () => Promise<boolean | string | null>, success: string, bit: Bit): Promise<boolean | string | null> => {
    if (placing || !root) return null;
    setPlacing(true);
    try {
      const result = await run();
      if (result) notifications.notifyUndoableSuccess(success, () => void useBitsStore.getState().restoreBit(root, bit));
      return result;
    } finally {
      setPlacing(false);
    }
  };

  const onAction = (bit: Bit, action: BitPlacement) => {
    if (!root) return;
    switch (action) {
      case 'new-draft':
        void place(() => useBitsStore.getState().startNewDraftFromBit(root, bit), 'Started new draft', bit).then((path) => {
          if (typeof path === 'string') onPromoted(path);
        });
        break;
      case 'insert':
      case 'margin':
        setPicker({ kind: action, bit });
        break;
      case 'delete':
        setDeleting(bit);
        break;
    }
  };

  const confirmPicker = (relativePath: string) => {
    if (!picker || !root) return;
    const { kind, bit } = picker;
    const run =
      kind === 'insert'
        ? () => useBitsStore.getState().insertBitIntoDraft(root, bit, relativePath)
        : () => useBitsStore.getState().addBitToMargin(root, bit, relativePath);
    void place(run, kind === 'insert' ? 'Inserted into draft' : 'Added to margin', bit).then((ok) => {
      if (ok) setPicker(null);
    });
  };

  const findBar = findOpen ? (
    <FindBar
      query={query}
      matchCount={shown.length}
      currentIndex={0}
      ariaLabel="Find bits"
      placeholder="Find bits"
      onQueryChange={setQuery}
      onPrev={() => {}}
      onNext={() => {}}
      onClose={() => {
        setFindOpen(false);
        setQuery('');
      }}
    />
  ) : undefined;

  const empty = searching ? (
    <EmptyNote>No bits match this search.</EmptyNote>
  ) : (
    <EmptyNote>
      No bits yet — press <Kbd size="xs">Ctrl+Shift+N</Kbd> to capture one.
    </EmptyNote>
  );

  return (
    <>
      <ListFilter
        title="Bits"
        leftPanelOpened={leftPanelOpened}
        onToggleLeftPanel={onToggleLeftPanel}
        leading={<HeaderActionIcon icon="plus" label="Add bit" onClick={onCreateBit} />}
        trailing={<FindButton label="Search bits" findBar={findBar} onOpen={() => setFindOpen(true)} />}
        filterOptions={BIT_FILTERS}
        initialFilter="recent"
        items={shown}
        keyOf={(bit) => bit.id}
        rowGap={8}
        emptyState={empty}
        renderRow={(bit) => (
          <BitCard
            bit={bit}
            hasDocuments={documents.length > 0}
            busy={placing}
            onSave={(body) => (root ? useBitsStore.getState().updateBit(root, bit.id, body) : Promise.resolve(false))}
            onAction={(action) => onAction(bit, action)}
          />
        )}
      />
      <DocumentPickerModal
        opened={picker !== null}
        title={picker?.kind === 'margin' ? 'Add to Margin' : 'Insert into Draft'}
        primaryLabel={picker?.kind === 'margin' ? 'Add' : 'Insert'}
        placeholder={picker?.kind === 'margin' ? 'Choose a document…' : 'Choose a draft…'}
        documents={choices}
        busy={placing}
        onClose={() => setPicker(null)}
        onConfirm={confirmPicker}
      />
      <ConfirmModal
        opened={deleting !== null}
        title="Delete bit"
        message={`Delete "${(deleting && firstLine(deleting.body)) || 'Untitled bit'}"? This cannot be undone.`}
        confirmLabel="Delete"
        onClose={() => setDeleting(null)}
        onConfirm={() => {
          if (root && deleting) void useBitsStore.getState().removeBit(root, deleting.id);
        }}
      />
    </>
  );
}
