// The main area's sources view: the list of the workspace's sources, and for the selected one
// its reader with a header, find, highlights and the selection chrome.
import { Button, Group, Text } from '@mantine/core';
import { useEffect } from 'react';

import { createLogger, errorMessage } from '../../core';
import { HeaderActionIcon, ListFilter, ListViewRow, MenuPopover } from '../../ui';
import { useWorkspaceStore, type SourceRecord } from '../../workspace';
import { SourceImportPanel } from '../ImportPanel';
import { useSourcesStore } from '../store';
import type { SourceFocusTarget } from './chrome';
import { openingSource, readerHeaderTools, SourceReaderPane, SourceTitleMenu, sourceReaderClasses as classes, useSourceReading } from './reading';
import { ReaderHeader } from '../../ui';

const log = createLogger('sources');

export interface SourcePaneProps {
  leftPanelOpened?: boolean;
  rightPanelOpened?: boolean;
  onToggleLeftPanel?: () => void;
  onToggleRightPanel?: () => void;
  focusTarget?: SourceFocusTarget | null;
  onFocusAnnotation?: (annotationId: string | null) => void;
  onOpenDocumentFromCitation?: (path: string, annotationId?: string | null) => void;
}

const byRecent = (a: SourceRecord, b: SourceRecord) => b.updated_at.localeCompare(a.updated_at) || a.title.localeCompare(b.title) || a.path.localeCompare(b.path);
const byName = (a: SourceRecord, b: SourceRecord) => a.title.localeCompare(b.title) || a.path.localeCompare(b.path) || b.updated_at.localeCompare(a.updated_at);

export function SourcesList({ leftPanelOpened = true, onToggleLeftPanel }: Pick<SourcePaneProps, 'leftPanelOpened' | 'onToggleLeftPanel'>) {
  const root = useWorkspaceStore((s) => s.workspace?.rootPath ?? null);
  const sources = useSourcesStore((s) => s.sources);
  const loading = useSourcesStore((s) => s.loading);
  const error = useSourcesStore((s) => s.error);
  const selectedId = useSourcesStore((s) => s.selectedSourceId);
  const panel = SourceImportPanel({ workspacePath: root });
  const select = (id: string) => {
    if (!root) return;
    useSourcesStore
      .getState()
      .selectSource(root, id)
      .catch((e: unknown) => log.error('selectSource failed', { id, error: errorMessage(e) }));
  };
  return (
    <>
      <ListFilter<SourceRecord>
        title="Sources"
        leftPanelOpened={leftPanelOpened}
        onToggleLeftPanel={onToggleLeftPanel}
        items={sources}
        keyOf={(s) => s.id}
        selectedId={selectedId}
        filterOptions={[
          { value: 'recent', label: 'Recent', apply: (items) => [...items].sort(byRecent) },
          { value: 'name', label: 'Name', apply: (items) => [...items].sort(byName) },
        ]}
        leading={<MenuPopover items={panel.menuItems} position="bottom-start" target={<HeaderActionIcon icon="plus" label="Add Source" />} />}
        trailing={<HeaderActionIcon icon="search" label="Search Sources" />}
        loading={loading}
        loadingState="Loading sources…"
        error={error}
        errorState={(text) => <Text c="var(--mantine-color-error)">{text}</Text>}
        emptyState={
          <Group gap={8} justify="center">
            <Text size="sm" c="var(--text-tertiary)">
              No sources yet.
            </Text>
            <Button size="compact-sm" variant="default" onClick={() => void panel.importFile()}>
              Import file
            </Button>
            <Button size="compact-sm" variant="default" onClick={panel.openPaste}>
              Paste source
            </Button>
          </Group>
        }
        renderRow={(source, state) => (
          <ListViewRow
            icon="book"
            title={source.title}
            footer={<span style={{ whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>{source.path}</span>}
            ariaLabel={`${source.title}, ${source.path}`}
            selected={state.selected}
            onClick={() => select(source.id)}
          />
        )}
      />
      {panel.modal}
    </>
  );
}

function SelectedSource({ source, props }: { source: SourceRecord; props: SourcePaneProps }) {
  const root = useWorkspaceStore((s) => s.workspace?.rootPath ?? null);
  const content = useSourcesStore((s) => s.selectedSourceContent);
  const loading = useSourcesStore((s) => s.loading);
  const focusTarget = props.focusTarget ?? null;
  const onFocusAnnotation = props.onFocusAnnotation ?? (() => {});
  const reading = useSourceReading({ workspacePath: root, source, content, active: true, focusTarget, onFocusAnnotation });
  const { setFindOpen, findOpen, chrome } = reading;

  const back = () => {
    setFindOpen(false);
    onFocusAnnotation(null);
    useSourcesStore.getState().clearSelectedSource();
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || chrome.busy) return;
      if (document.querySelector('.mantine-Modal-content')) return;
      if (findOpen) {
        event.preventDefault();
        setFindOpen(false);
        return;
      }
      const selection = window.getSelection();
      if (selection && !selection.isCollapsed && selection.toString().trim() !== '') return;
      event.preventDefault();
      onFocusAnnotation(null);
      useSourcesStore.getState().clearSelectedSource();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [chrome.busy, findOpen, setFindOpen, onFocusAnnotation]);

  return (
    <section className={classes.pane} role="region" aria-label={source.title} data-testid="sources-view" data-source-id={source.id}>
      <div className={classes.headerBackground} />
      <ReaderHeader
        breadcrumb={
          <>
            {!props.leftPanelOpened && <HeaderActionIcon icon="chevron-left" label="Back to sources list" onClick={back} />}
            <SourceTitleMenu source={source} workspacePath={root} />
          </>
        }
        {...readerHeaderTools(reading, source, onFocusAnnotation, props.onOpenDocumentFromCitation)}
        leftPanelOpened={props.leftPanelOpened}
        onToggleLeftPanel={props.onToggleLeftPanel}
        rightPanelOpened={props.rightPanelOpened}
        onToggleRightPanel={props.onToggleRightPanel}
      />
      {loading && content === '' ? (
        <div className={classes.loading}>{openingSource}</div>
      ) : (
        <SourceReaderPane reading={reading} workspacePath={root} source={source} content={content} onFocusAnnotation={onFocusAnnotation} />
      )}
    </section>
  );
}

/** The sources view of the main area. */
export function SourcePane(props: SourcePaneProps) {
  const source = useSourcesStore((s) => s.sources.find((x) => x.id === s.selectedSourceId) ?? null);
  if (!source) return <SourcesList leftPanelOpened={props.leftPanelOpened} onToggleLeftPanel={props.onToggleLeftPanel} />;
  return <SelectedSource key={source.id} source={source} props={props} />;
}
