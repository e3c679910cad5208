// What the sources pane and the split view share around a reader: find, the chrome, the title
// menu, the highlights popover and the reader pane holding the PDF or Markdown reader.
import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { CenteredPixelLoader, TitleMenu, type MenuEntry, flattenMenuGroups, ActionPopover, SurfaceActionButton } from '../../ui';
import { CitationUsageList, FindBar, HighlightList, sourceCitationUsage, useAnnotationsStore, useFindState } from '../../editor';
import { useWorkspaceStore, type SourceAnnotation, type SourceRecord } from '../../workspace';
import { confirmDelete, EditSourceDialog } from '../SourcesTree';
import { useSourcesStore } from '../store';
import { useSourceReaderChrome, SourceReaderChrome, type SourceFocusTarget, type SourceReaderChromeState } from './chrome';
import { sourceReaderHooks } from './hooks';
import { MarkdownReader, PdfSourceView } from './lazyReaders';
import { useSourceAnnotations, useSourceFind, useSourceReaderModel, type SourceFind, type SourceReaderModel } from './model';
import classes from './reader.module.css';


export const sourceReaderClasses = classes;

export const openingSource = <CenteredPixelLoader label="Opening source" text="Opening source…" />;

export interface SourceReading {
  readerRef: React.MutableRefObject<HTMLElement | null>;
  model: SourceReaderModel;
  annotations: SourceAnnotation[];
  find: ReturnType<typeof useFindState>;
  findOpen: boolean;
  setFindOpen: (open: boolean) => void;
  found: SourceFind;
  chrome: SourceReaderChromeState;
  activeAnnotationId: string | null;
}

/** Find, highlights and chrome of one source shown in a pane. */
export function useSourceReading(options: {
  workspacePath: string | null;
  source: SourceRecord;
  content: string;
  active: boolean;
  focusTarget: SourceFocusTarget | null;
  onFocusAnnotation: (id: string | null) => void;
}): SourceReading {
  const { workspacePath, source, content, active, focusTarget, onFocusAnnotation } = options;
  const readerRef = useRef<HTMLElement | null>(null);
  const model = useSourceReaderModel(workspacePath, source, content);
  const annotations = useSourceAnnotations(source.id);
  const find = useFindState();
  const [findOpen, setFindOpenState] = useState(false);
  const setFindOpen = useCallback(
    (open: boolean) => {
      setFindOpenState(open);
      if (!open) find.clear();
    },
    [find],
  );
  const found = useSourceFind({
    open: findOpen,
    query: find.query,
    currentIndex: find.currentIndex,
    clampIndex: find.clampIndex,
    source,
    content,
    model,
    readerRef,
  });
  const chrome = useSourceReaderChrome({
    workspacePath,
    source,
    content,
    readerRef,
    active,
    focusTarget,
    onFocusAnnotation,
    buildSourceAnchor: model.buildSourceAnchor,
    annotations,
  });
  const activeAnnotationId = focusTarget && focusTarget.sourceId === source.id ? focusTarget.annotationId : null;

  // Cmd+F or Ctrl+F while the source is shown opens the bar.
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'f') {
        event.preventDefault();
        setFindOpenState(true);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active]);

  return { readerRef, model, annotations, find, findOpen, setFindOpen, found, chrome, activeAnnotationId };
}

/** The header's find button, find bar and highlights popover, the same in both panes. */
export function readerHeaderTools(
  reading: SourceReading,
  source: SourceRecord,
  onFocusAnnotation: (id: string | null) => void,
  onOpenDocumentFromCitation?: OpenDocumentFromCitation,
) {
  return {
    findBar: <SourceFindBar reading={reading} />,
    findLabel: 'Find in source',
    onFind: () => reading.setFindOpen(!reading.findOpen),
    surfaceAction: (
      <SourceHighlightsPopover
        source={source}
        onOpenDocumentFromCitation={onOpenDocumentFromCitation}
        activeAnnotationId={reading.activeAnnotationId}
        onSelectAnnotation={(id) => {
          onFocusAnnotation(id);
          if (id) reading.chrome.openAnnotation(id);
        }}
      />
    ),
  };
}

export function SourceFindBar({ reading }: { reading: SourceReading }) {
  const { find, found } = reading;
  if (!reading.findOpen) return null;
  return (
    <FindBar
      variant="reader"
      ariaLabel="Find in source"
      placeholder="Find in source"
      showIcon={false}
      query={find.query}
      matchCount={found.matchCount}
      currentIndex={find.currentIndex}
      onQueryChange={find.setQuery}
      onNext={() => find.next(found.matchCount)}
      onPrev={() => find.prev(found.matchCount)}
      onClose={() => reading.setFindOpen(false)}
    />
  );
}

/** The scrolling reader pane with the PDF or Markdown reader and the chrome over it. */
export function SourceReaderPane({
  reading,
  workspacePath,
  source,
  content,
  onFocusAnnotation,
  busy,
}: {
  reading: SourceReading;
  workspacePath: string | null;
  source: SourceRecord;
  content: string;
  onFocusAnnotation: (id: string | null) => void;
  busy?: boolean;
}) {
  const { model, chrome, found, annotations, activeAnnotationId } = reading;
  const openAnnotation = (id: string) => {
    onFocusAnnotation(id);
    chrome.openAnnotation(id);
  };
  return (
    <div
      className={classes.readerPane}
      data-fade={model.isPdfSource ? undefined : 'true'}
      data-source-reader-pane="true"
      aria-busy={busy || undefined}
      onCopy={chrome.onReaderCopy}
      onMouseDown={chrome.onReaderMouseDown}
      onScroll={chrome.onReaderScroll}
    >
      <div className={classes.stack}>
        {model.isPdfSource ? (
          <Suspense fallback={openingSource}>
            <PdfSourceView
              source={source}
              workspacePath={workspacePath}
              blocks={model.pdfCanonicalBlocks}
              annotations={annotations}
              prov={model.prov}
              activeAnnotationId={activeAnnotationId}
              onOpenAnnotation={openAnnotation}
              pendingRange={chrome.draft?.range ?? null}
              readerRef={reading.readerRef}
              findMatchesByBlock={found.findMatchesByBlock}
              focusedFindMatchKey={found.focusedFindMatchKey}
              findQuery={reading.findOpen ? reading.find.query : ''}
            />
          </Suspense>
        ) : (
          <Suspense fallback={openingSource}>
            <MarkdownReader
              sourceId={source.id}
              content={content}
              annotations={annotations}
              findMatchesByBlock={found.findMatchesByBlock}
              activeAnnotationId={activeAnnotationId}
              onFocusAnnotation={onFocusAnnotation}
              onOpenAnnotation={(id) => chrome.openAnnotation(id)}
              focusedFindMatchKey={found.focusedFindMatchKey}
              readerRef={reading.readerRef}
              pendingRange={chrome.draft?.range ?? null}
            />
          </Suspense>
        )}
      </div>
      <SourceReaderChrome chrome={chrome} />
    </div>
  );
}

/** The title menu of a shown source: open in the full reader, rename, show the file, delete. */
export function SourceTitleMenu({
  source,
  workspacePath,
  focused,
  onOpenInFullReader,
}: {
  source: SourceRecord;
  workspacePath: string | null;
  focused?: boolean;
  onOpenInFullReader?: (sourceId: string) => void;
}) {
  const [opened, setOpened] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const later = (action: () => void) => () => {
    setOpened(false);
    setTimeout(action, 0);
  };
  const items: MenuEntry[] = flattenMenuGroups([
    { id: 'reader', items: [onOpenInFullReader && { id: 'full-reader', label: 'Open in full reader', leftIcon: 'maximize', onSelect: () => onOpenInFullReader(source.id) }] },
    { id: 'organize', items: [{ id: 'rename', label: 'Rename', leftIcon: 'pencil', onSelect: later(() => setRenaming(true)) }] },
    {
      id: 'file',
      items: [workspacePath !== null && { id: 'show-in-finder', label: 'Show in file manager', leftIcon: 'folder-open', onSelect: () => void sourceReaderHooks().revealSource(workspacePath, source) }],
    },
    {
      id: 'destructive',
      items: [
        workspacePath !== null && {
          id: 'delete',
          label: 'Delete',
          leftIcon: 'trash',
          color: 'red',
          onSelect: later(() => {
            void confirmDelete(`Delete source "${source.title}"? This cannot be undone.`).then((yes) => {
              if (yes) void useSourcesStore.getState().deleteSource(workspacePath, source.id);
            });
          }),
        },
      ],
    },
  ]);
  return (
    <>
      <TitleMenu items={items} opened={opened} onOpenedChange={setOpened} label={source.title || 'Untitled source'} ariaLabel="Source actions" focused={focused} />
      <EditSourceDialog
        opened={renaming}
        source={source}
        onClose={() => setRenaming(false)}
        onSave={async (title) => {
          if (!workspacePath) return;
          if (await useSourcesStore.getState().updateSourceMetadata(workspacePath, source.id, { title })) setRenaming(false);
        }}
      />
    </>
  );
}

export type OpenDocumentFromCitation = (path: string, annotationId?: string | null) => void;

/** The documents that cite the source, each opening at its citation. */
function SourceCitations({ sourceId, onOpenDocument }: { sourceId: string; onOpenDocument?: OpenDocumentFromCitation }) {
  const annotations = useAnnotationsStore((s) => s.annotations);
  const documents = useWorkspaceStore((s) => s.documents);
  const rows = useMemo(
    () => sourceCitationUsage({ sourceId, annotations, documents: documents.map((d) => ({ id: d.id, title: d.title })) }),
    [sourceId, annotations, documents],
  );
  return (
    <CitationUsageList
      usageRows={rows}
      onOpenDocumentFromCitation={(documentId, revealAnnotationId) => {
        const path = documents.find((d) => d.id === documentId)?.relativePath;
        if (path) onOpenDocument?.(path, revealAnnotationId);
      }}
    />
  );
}

/** The source's citations across documents and its highlights, opened from a surface button in the header. */
export function SourceHighlightsPopover({
  source,
  activeAnnotationId,
  onSelectAnnotation,
  onOpenDocumentFromCitation,
}: {
  source: SourceRecord;
  activeAnnotationId: string | null;
  onSelectAnnotation: (id: string | null) => void;
  onOpenDocumentFromCitation?: OpenDocumentFromCitation;
}) {
  return (
    <ActionPopover icon="highlight" label="Highlights" ariaLabel="Source highlights and citations" resetKey={source.id} width={320} trigger={<SurfaceActionButton label="Highlights" />}>
      <SourceCitations sourceId={source.id} onOpenDocument={onOpenDocumentFromCitation} />
      <HighlightList sourceId={source.id} activeAnnotationId={activeAnnotationId} onSelectAnnotation={onSelectAnnotation} />
    </ActionPopover>
  );
}
