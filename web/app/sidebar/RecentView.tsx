// The "Recent" list: every document and source of the workspace, newest first.
import { Text } from '@mantine/core';
import { useMemo } from 'react';

import { useWorkspaceStore } from '../../workspace';
import { formatDate, useDocumentStore, useSourcesStore } from '../areas';
import { ListFilter, ListViewRow } from '../../ui';
import { recentItems, type RecentItem } from './treeData';

export interface RecentViewProps {
  leftPanelOpened: boolean;
  onToggleLeftPanel: () => void;
  onOpenDocument: (path: string) => void;
  onOpenSource: (id: string) => void;
}

export function RecentView({ leftPanelOpened, onToggleLeftPanel, onOpenDocument, onOpenSource }: RecentViewProps) {
  const workspace = useWorkspaceStore((s) => s.workspace);
  const documents = useWorkspaceStore((s) => s.documents);
  const sources = useSourcesStore((s) => s.sources);
  const sourcesLoading = useSourcesStore((s) => s.loading);
  const sourcesError = useSourcesStore((s) => s.error);
  const selectedSourceId = useSourcesStore((s) => s.selectedSourceId);
  const openPath = useDocumentStore((s) => s.selectedRelativePath);
  // Sorted once per change of the lists, not on every draw (a large workspace has thousands).
  const items = useMemo(() => (workspace ? recentItems(documents, sources) : []), [workspace, documents, sources]);
  const selectedId = selectedSourceId ? `source:${selectedSourceId}` : openPath ? `document:${openPath}` : null;

  return (
    <ListFilter<RecentItem>
      title="Recent"
      leftPanelOpened={leftPanelOpened}
      onToggleLeftPanel={onToggleLeftPanel}
      items={items}
      keyOf={(item) => item.key}
      selectedId={selectedId}
      loading={sourcesLoading}
      loadingState="Loading recent items…"
      error={items.length === 0 ? sourcesError : null}
      errorState={(error) => <Text c="var(--mantine-color-error)">{error}</Text>}
      emptyState={workspace ? 'No recent documents or sources.' : 'No workspace open'}
      renderRow={(item, state) => {
        const date = formatDate(item.updatedAt, 'display');
        return (
          <ListViewRow
            icon={item.kind === 'document' ? 'document' : 'book'}
            title={item.title}
            footer={<span>Updated {date}</span>}
            ariaLabel={`${item.title}, updated ${date}`}
            selected={state.selected}
            onClick={() => (item.kind === 'document' ? onOpenDocument(item.record.relativePath) : onOpenSource(item.record.id))}
          />
        );
      }}
    />
  );
}
