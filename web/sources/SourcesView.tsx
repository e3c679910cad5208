// The sources area as the frame mounts it: the sidebar's tree wired to the sources store, and
// the main "sources" view (the selected source's title and text until the reader takes over).
import { CloseButton, Group, ScrollArea, Stack, Text, Title } from '@mantine/core';
import { useEffect, useState } from 'react';

import { createLogger, notifications, revealItemInDir } from '../app';
import { EmptyNote } from '../app/layout';
import type { TreeExpandedState } from '../ui';
import { cleanSourceBody, joinPath, pdfSidecarPath, sourceFormat, type SourceRecord } from '../workspace';
import { useSourcesStore } from './store';
import { SourcesTree } from './SourcesTree';

const log = createLogger('sources');

/** Shows a source's file (its PDF for a PDF source) in the file manager. */
export async function revealSource(root: string, source: SourceRecord): Promise<void> {
  const rel = sourceFormat(source) === 'pdf' ? pdfSidecarPath(source.path) : source.path;
  try {
    await revealItemInDir(joinPath(root, rel));
  } catch (error) {
    log.error('revealSource failed', error);
    notifications.notifyError("Couldn't show in Finder", error);
  }
}

/** The store's last error, shown where the writer started the action until it is dismissed. */
export function SourcesError() {
  const error = useSourcesStore((s) => s.error);
  const clear = useSourcesStore((s) => s.clearError);
  if (!error) return null;
  return (
    <Group gap={4} wrap="nowrap" align="flex-start" role="alert" data-testid="sources-error" px={8} py={4}>
      <Text size="xs" c="var(--mantine-color-red-4)" style={{ flex: 1, wordBreak: 'break-word' }}>
        {error}
      </Text>
      <CloseButton size="xs" aria-label="Dismiss" onClick={clear} />
    </Group>
  );
}

export interface SourcesSidebarProps {
  workspacePath: string | null;
  /** Whether the sources view is the current view. */
  active: boolean;
  /** A source row was activated (the frame switches to the sources view). */
  onSourceChosen?: (id: string) => void;
  onOpenSourceBeside?: (id: string) => void;
}

export function SourcesSidebar({ workspacePath, active, onSourceChosen, onOpenSourceBeside }: SourcesSidebarProps) {
  const sources = useSourcesStore((s) => s.sources);
  const selectedSourceId = useSourcesStore((s) => s.selectedSourceId);
  const loadedFor = useSourcesStore((s) => s.loadedForWorkspace);
  const [expanded, setExpanded] = useState<TreeExpandedState>({});

  useEffect(() => {
    if (workspacePath && loadedFor !== workspacePath) void useSourcesStore.getState().refreshSources(workspacePath);
    if (!workspacePath && loadedFor !== null) useSourcesStore.getState().reset();
  }, [workspacePath, loadedFor]);

  return (
    <Stack gap={0}>
      <SourcesTree
        active={active}
        expandedState={expanded}
        onExpandedStateChange={setExpanded}
        selectedSourceId={selectedSourceId}
        sources={sources}
        onSelectSource={(id) => {
          onSourceChosen?.(id);
          if (workspacePath) void useSourcesStore.getState().selectSource(workspacePath, id);
        }}
        onOpenSourceBeside={onOpenSourceBeside}
        onRenameSource={async (id, title) =>
          workspacePath ? (await useSourcesStore.getState().updateSourceMetadata(workspacePath, id, { title })) !== null : false
        }
        onShowSourceInFinder={(id) => {
          const source = sources.find((s) => s.id === id);
          if (workspacePath && source) void revealSource(workspacePath, source);
        }}
        onPersistSourceDelete={(id) => {
          if (workspacePath) void useSourcesStore.getState().deleteSource(workspacePath, id);
        }}
      />
      <SourcesError />
    </Stack>
  );
}

/** The main "sources" view: the selected source, shown plainly. */
export function SourcesMainView() {
  const selectedId = useSourcesStore((s) => s.selectedSourceId);
  const source = useSourcesStore((s) => s.sources.find((x) => x.id === s.selectedSourceId) ?? null);
  const content = useSourcesStore((s) => s.selectedSourceContent);
  if (!selectedId || !source)
    return (
      <Stack p="lg" data-testid="sources-view">
        <EmptyNote>Select a source in the sidebar.</EmptyNote>
        <SourcesError />
      </Stack>
    );
  const meta = [sourceFormat(source) === 'pdf' && source.pdf ? `PDF · ${source.pdf.page_count} pages` : 'Markdown', source.metadata?.doi].filter(Boolean);
  return (
    <Stack p="lg" gap="sm" data-testid="sources-view" data-source-id={source.id} style={{ height: '100%', minHeight: 0 }}>
      <Title order={3}>{source.title}</Title>
      <Text size="xs" c="var(--text-tertiary)">
        {meta.join(' · ')}
      </Text>
      <SourcesError />
      <ScrollArea style={{ flex: 1 }}>
        <Text component="pre" size="sm" style={{ whiteSpace: 'pre-wrap', fontFamily: 'inherit', margin: 0 }} data-testid="source-text">
          {cleanSourceBody(content)}
        </Text>
      </ScrollArea>
    </Stack>
  );
}
