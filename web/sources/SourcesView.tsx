// The main "sources" view: the selected source's title and text, shown plainly until the source
// reader takes its place.
import { ScrollArea, Stack, Text, Title } from '@mantine/core';

import { EmptyNote } from '../app/layout';
import { cleanSourceBody, sourceFormat } from '../workspace';
import { useSourcesStore } from './store';

// The plain view lays out this much of a long source's text at once.
const SHOWN_CHARACTERS = 20_000;

export interface SourcePaneProps {
  rightPanelOpened?: boolean;
  focusTarget?: { sourceId: string; annotationId: string; nonce: number } | null;
  onFocusAnnotation?: (annotationId: string | null) => void;
  onOpenDocument?: (path: string) => void;
}

function shownText(text: string): string {
  return text.length > SHOWN_CHARACTERS ? `${text.slice(0, SHOWN_CHARACTERS)}\n\n…` : text;
}

/** The main "sources" view: the selected source, shown plainly (the reader's inputs are not used yet). */
export function SourcePane(_props: SourcePaneProps) {
  const selectedId = useSourcesStore((s) => s.selectedSourceId);
  const source = useSourcesStore((s) => s.sources.find((x) => x.id === s.selectedSourceId) ?? null);
  const content = useSourcesStore((s) => s.selectedSourceContent);
  if (!selectedId || !source)
    return (
      <Stack p="lg" data-testid="sources-view">
        <EmptyNote>Select a source in the sidebar.</EmptyNote>
      </Stack>
    );
  const meta = [sourceFormat(source) === 'pdf' && source.pdf ? `PDF · ${source.pdf.page_count} page${source.pdf.page_count === 1 ? '' : 's'}` : 'Markdown', source.metadata?.doi].filter(Boolean);
  return (
    <Stack p="lg" gap="sm" data-testid="sources-view" data-source-id={source.id} style={{ height: '100%', minHeight: 0 }}>
      <Title order={3}>{source.title}</Title>
      <Text size="xs" c="var(--text-tertiary)">
        {meta.join(' · ')}
      </Text>
      <ScrollArea style={{ flex: 1 }}>
        <Text component="pre" size="sm" style={{ whiteSpace: 'pre-wrap', fontFamily: 'inherit', margin: 0 }} data-testid="source-text">
          {shownText(cleanSourceBody(content))}
        </Text>
      </ScrollArea>
    </Stack>
  );
}
