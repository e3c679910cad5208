// The document view: the header, the find bar, the pane's empty and loading states and, with a
// document open, its block editor. The editor engine loads with the first document shown, not
// with the view.
import { lazy, Suspense, useEffect, useState, type HTMLAttributes, type ReactNode } from 'react';

import { Button } from '@mantine/core';

import { errorMessage, invokePlugin } from '../core';
import { CenteredPixelLoader, DocumentHeader } from '../ui';
import { useWorkspaceStore } from '../workspace';
import { FindBar } from './find/FindBar';
import { findIndex } from './find/findState';
import type { SelectionSkillEntry } from './hooks';
import classes from './EditorPane.module.css';
import type { CommentData } from './plugins/commentHighlight';
import { editorBoundExcess, type EditorBoundExcess } from './editorBound';
import { useDocumentStore } from './stores';

const loadDocumentEditor = () => import('./DocumentEditor');
const DocumentEditor = lazy(() => loadDocumentEditor().then((m) => ({ default: m.DocumentEditor })));

export const DOCUMENT_SAVE_DEBOUNCE_MS = 1000;
/**
 * While edits keep coming the pause never comes: the document is then saved at the latest this
 * long after its first unsaved edit, so a crash never takes more than these last moments.
 */
export const DOCUMENT_SAVE_MAX_WAIT_MS = 2000;
/** While the writer types, the edits reach the document's record once typing pauses this long. */
export const EDIT_EXPORT_PAUSE_MS = 250;
export const FIND_QUERY_DEBOUNCE_MS = 80;
export const SPELLCHECK_MAX_BLOCKS = 300;
export const SPELLCHECK_NOTICE_MS = 5000;
export { EDITOR_MAX_BODY_CHARS } from './editorBound';

// The body last measured against the editor's bounds, and what it gave: the pane asks again on
// every change of the store, and the body changes far less often.
let lastMeasured: { body: string; excess: EditorBoundExcess | null } | null = null;
function measuredExcess(body: string | undefined): EditorBoundExcess | null {
  if (body === undefined) return null;
  if (lastMeasured?.body !== body) lastMeasured = { body, excess: editorBoundExcess(body) };
  return lastMeasured.excess;
}

export interface EditorPaneProps extends Omit<HTMLAttributes<HTMLDivElement>, 'children'> {
  activeCommentId?: string | null;
  railActiveCommentId?: string | null;
  pendingCommentCreateAnchor?: CommentData['pendingCreateAnchor'];
  leftPanelOpened: boolean;
  rightPanelOpened: boolean;
  toolbar?: { onAddComment: () => void };
  hideFormattingToolbar?: boolean;
  findOpen: boolean;
  onOpenFind: () => void;
  onCloseFind: () => void;
  onExtractBit?: () => void;
  onMoveToMargin?: () => void;
  onPlaceBit?: () => void;
  selectionSkillEntries?: SelectionSkillEntry[];
  onToggleLeftPanel?: () => void;
  onToggleRightPanel?: () => void;
  onCommentClickInEditor?: (id: string | null) => void;
  onCommentRailClickInEditor?: CommentData['onCommentRailClick'];
  onCommentRangePresenceChange?: (presence: Record<string, 'attached' | 'missing'>) => void;
  infoAction?: ReactNode;
  commentsAction?: ReactNode;
}

export function EditorPane(props: EditorPaneProps) {
  const {
    activeCommentId: _a,
    railActiveCommentId: _r,
    pendingCommentCreateAnchor: _p,
    leftPanelOpened,
    rightPanelOpened,
    toolbar: _t,
    hideFormattingToolbar: _h,
    findOpen,
    onOpenFind,
    onCloseFind,
    onExtractBit: _e,
    onMoveToMargin: _m,
    onPlaceBit: _pl,
    selectionSkillEntries: _s,
    onToggleLeftPanel,
    onToggleRightPanel,
    onCommentClickInEditor: _c,
    onCommentRailClickInEditor: _rc,
    onCommentRangePresenceChange: _pc,
    infoAction,
    commentsAction,
    className,
    ...rest
  } = props;
  const root = useWorkspaceStore((s) => s.workspace?.rootPath ?? null);
  const selectedPath = useDocumentStore((s) => s.selectedRelativePath);
  const pendingPath = useDocumentStore((s) => s.pendingRelativePath);
  const hasDocument = useDocumentStore((s) => s.document !== null);
  const revision = useDocumentStore((s) => s.documentRevision);
  const saveError = useDocumentStore((s) => s.error);
  // Past the editor's bounds a document would keep the window unresponsive for a long while as
  // it opens (its blocks are built and drawn all at once): the pane says so and offers the file
  // to another program instead.
  const tooLarge = useDocumentStore((s) => measuredExcess(s.document?.body));
  // The engine loads while the document is read, not after.
  useEffect(() => {
    if (pendingPath) void loadDocumentEditor();
  }, [pendingPath]);

  const [query, setQuery] = useState('');
  const [debounced, setDebounced] = useState('');
  const [matchCount, setMatchCount] = useState(0);
  const [currentIndex, setCurrentIndex] = useState(0);
  useEffect(() => {
    const timer = setTimeout(() => setDebounced(query), FIND_QUERY_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [query]);
  useEffect(() => {
    setQuery('');
    setDebounced('');
    setMatchCount(0);
    setCurrentIndex(0);
  }, [selectedPath]);

  const findBar = findOpen ? (
    <FindBar
      variant="reader"
      showIcon={false}
      query={query}
      matchCount={matchCount}
      currentIndex={currentIndex}
      onQueryChange={(text) => {
        setQuery(text);
        setCurrentIndex(0);
      }}
      onPrev={() => setCurrentIndex((i) => findIndex.prev(i, matchCount))}
      onNext={() => setCurrentIndex((i) => findIndex.next(i, matchCount))}
      onClose={onCloseFind}
    />
  ) : undefined;

  let body: ReactNode;
  if (!root) body = <div className={classes.empty}>Open a workspace to begin</div>;
  else if (!hasDocument && pendingPath) body = <CenteredPixelLoader label="Opening document…" />;
  else if (!hasDocument || !selectedPath) body = <div className={classes.empty}>Select a document from the sidebar</div>;
  else if (tooLarge) body = <TooLargeNotice path={`${root}/${selectedPath}`} excess={tooLarge} />;
  else
    body = (
      <Suspense fallback={<CenteredPixelLoader label="Opening document…" />}>
        <DocumentEditor
          key={`${selectedPath ?? 'empty'}#${revision}`}
          {...props}
          root={root}
          path={selectedPath}
          findQuery={findOpen ? debounced : ''}
          findIndex={currentIndex}
          onFindMatchesChange={(count) => {
            setMatchCount(count);
            setCurrentIndex((i) => findIndex.clamp(i, count));
          }}
        />
      </Suspense>
    );

  return (
    <div data-testid="editor-pane" className={[classes.pane, className].filter(Boolean).join(' ')} {...rest}>
      <DocumentHeader
        leftPanelOpened={leftPanelOpened}
        rightPanelOpened={rightPanelOpened}
        hasDocument={hasDocument}
        findBar={findBar}
        infoAction={infoAction}
        commentsAction={commentsAction}
        onToggleLeftPanel={onToggleLeftPanel}
        onToggleRightPanel={onToggleRightPanel}
        onFind={onOpenFind}
      />
      {saveError && hasDocument && (
        <div role="alert" className={classes.saveError} data-testid="editor-save-error">
          {saveError}. Your text is kept; the next edit saves again.
        </div>
      )}
      {findBar && !(hasDocument && infoAction) && <div className={classes.findFloat}>{findBar}</div>}
      <div className={classes.body}>{body}</div>
      {pendingPath && hasDocument && (
        <div className={classes.overlay}>
          <CenteredPixelLoader label="Opening document…" />
        </div>
      )}
    </div>
  );
}

const megabytes = (chars: number) => `${(chars / 1_000_000).toFixed(1)} MB`;
const counted = (n: number) => n.toLocaleString('en-US');

function tooLargeText(excess: EditorBoundExcess): string {
  switch (excess.kind) {
    case 'chars':
      return `This document is too large for the editor (${megabytes(excess.found)}; it holds up to ${megabytes(excess.limit)}).`;
    case 'blocks':
      return `This document is too large for the editor (${counted(excess.found)} blocks; it holds up to ${counted(excess.limit)}).`;
    case 'depth':
      return `This document is too large for the editor (lists or quotes nested ${counted(excess.found)} deep; it holds up to ${counted(excess.limit)}).`;
  }
}

function TooLargeNotice({ path, excess }: { path: string; excess: EditorBoundExcess }) {
  const [failed, setFailed] = useState<string | null>(null);
  const reveal = () => {
    setFailed(null);
    invokePlugin('opener', 'reveal_item_in_dir', { paths: [path] }).catch((error: unknown) => setFailed(errorMessage(error)));
  };
  return (
    <div className={classes.empty} data-testid="document-too-large" role="status">
      <div className={classes.tooLarge}>
        <p>{tooLargeText(excess)}</p>
        <p>Open it in another program, or split it into smaller documents.</p>
        <Button size="xs" variant="default" onClick={reveal}>
          Show in file manager
        </Button>
        {failed && <p role="alert">{`Could not show the file: ${failed}`}</p>}
      </div>
    </div>
  );
}
