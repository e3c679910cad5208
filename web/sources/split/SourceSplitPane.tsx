// The source pane beside the draft: the same reader as the sources view, with a close button and
// "Open in full reader", fed by the split store.
import { Button, Group, Text } from '@mantine/core';
import { useEffect } from 'react';

import { HeaderActionIcon, PixelSquareLoader, ReaderHeader } from '../../ui';
import type { SourceRecord } from '../../workspace';
import type { SourceFocusTarget } from '../reader/chrome';
import { openingSource, readerHeaderTools, SourceReaderPane, sourceReaderClasses as classes, SourceTitleMenu, useSourceReading } from '../reader/reading';
import { useSourceSplitStore } from './splitStore';

export interface SourceSplitPaneProps {
  workspacePath: string | null;
  source: SourceRecord;
  focused?: boolean;
  rightPanelOpened?: boolean;
  focusTarget?: SourceFocusTarget | null;
  onFocusAnnotation?: (annotationId: string | null) => void;
  onOpenInFullReader: (sourceId: string) => void;
  onClose: () => void;
  onToggleRightPanel?: () => void;
  onOpenDocumentFromCitation?: (path: string, annotationId?: string | null) => void;
}

export function SourceSplitPane({
  workspacePath,
  source,
  focused = true,
  rightPanelOpened,
  focusTarget = null,
  onFocusAnnotation = () => {},
  onOpenInFullReader,
  onOpenDocumentFromCitation,
  onClose,
  onToggleRightPanel,
}: SourceSplitPaneProps) {
  const content = useSourceSplitStore((s) => s.content);
  const loading = useSourceSplitStore((s) => s.loading);
  const error = useSourceSplitStore((s) => s.error);
  const reading = useSourceReading({ workspacePath, source, content, active: focused, focusTarget, onFocusAnnotation });

  useEffect(() => {
    if (workspacePath && !useSourceSplitStore.getState().loading) void useSourceSplitStore.getState().reloadContent(workspacePath);
  }, [workspacePath]);

  const retry = () => workspacePath && void useSourceSplitStore.getState().reloadContent(workspacePath);
  let body;
  if (error)
    body = (
      <div className={classes.errorColumn}>
        <Text size="sm">{`Couldn\u2019t load this source. ${error}`}</Text>
        <Group gap={8}>
          <Button size="compact-sm" variant="default" onClick={retry}>
            Retry
          </Button>
          <Button size="compact-sm" variant="subtle" onClick={() => onOpenInFullReader(source.id)}>
            Open in full reader
          </Button>
        </Group>
      </div>
    );
  else if (loading && content === '') body = <div className={classes.loading}>{openingSource}</div>;
  else
    body = (
      <>
        {loading && (
          <div className={classes.busyOverlay}>
            <PixelSquareLoader label="Reloading source" size={12} />
          </div>
        )}
        <SourceReaderPane reading={reading} workspacePath={workspacePath} source={source} content={content} onFocusAnnotation={onFocusAnnotation} busy={loading} />
      </>
    );

  return (
    <section className={classes.pane} role="region" aria-label={`Source beside draft: ${source.title}`} aria-busy={loading || undefined} data-testid="source-split" data-source-id={source.id}>
      <div className={classes.headerBackground} />
      <ReaderHeader
        breadcrumb={<SourceTitleMenu source={source} workspacePath={workspacePath} focused={focused} onOpenInFullReader={onOpenInFullReader} />}
        {...readerHeaderTools(reading, source, onFocusAnnotation, onOpenDocumentFromCitation)}
        closeAction={<HeaderActionIcon icon="xmark" label="Close split" size={28} variant="transparent" className={classes.closeButton} onClick={onClose} />}
        rightPanelOpened={rightPanelOpened ?? true}
        onToggleRightPanel={onToggleRightPanel}
      />
      {body}
    </section>
  );
}
