// The selection and highlight chrome of a source reader: the toolbar over a selection, the
// highlight draft and its composer, editing a highlight, the copy payload and scrolling to a
// focus target. Used by the sources pane and by the split view beside the draft.
import { useCallback, useEffect, useRef, useState, type ClipboardEvent, type MouseEvent as ReactMouseEvent, type RefObject } from 'react';

import { createLogger } from '../../core';
import { ToolbarButton, ToolbarSurface } from '../../ui';
import {
  AnnotationEditorPopover,
  cssEscape,
  currentSelectionRange,
  HighlightComposerPopover,
  resolveWithUndo,
  selectionRect,
  useAnnotationsStore,
  useDismissAnnotation,
  type ComposerValue,
} from '../../editor';
import type { SourceAnnotation, SourceRecord, TextAnchor } from '../../workspace';
import { annotationActions } from '../annotations';
import { sourceReaderHooks } from './hooks';
import { onMarkRect } from './markdownMarks';
import classes from './reader.module.css';

const log = createLogger('sources');

export interface SelectionToolbarState {
  left: number;
  top: number;
  anchor: TextAnchor;
  range: Range;
}

export interface HighlightDraft {
  anchor: TextAnchor;
  range: Range | null;
}

export interface SourceFocusTarget {
  sourceId: string;
  annotationId: string;
}

export interface SourceReaderChromeOptions {
  workspacePath: string | null;
  source: SourceRecord;
  content: string;
  readerRef: RefObject<HTMLElement | null>;
  active: boolean;
  focusTarget: SourceFocusTarget | null;
  onFocusAnnotation: (id: string | null) => void;
  buildSourceAnchor: (container: Element | null) => TextAnchor | null;
  annotations: readonly SourceAnnotation[];
}

export interface SourceReaderChromeState {
  toolbar: SelectionToolbarState | null;
  draft: HighlightDraft | null;
  editing: SourceAnnotation | null;
  editingRange: Range | null;
  workspacePath: string | null;
  startHighlight(): void;
  cancelDraft(): void;
  saveDraft(value: ComposerValue): Promise<boolean>;
  openAnnotation(id: string): void;
  closeEditing(): void;
  commitEditing(value: ComposerValue): Promise<boolean>;
  onReaderMouseDown(event: ReactMouseEvent): void;
  onReaderCopy(event: ClipboardEvent): void;
  onReaderScroll(): void;
  /** True while a draft or an edit is open, so Escape belongs to them. */
  busy: boolean;
}

/** Whether a point lies on a highlight mark (with a little vertical slop) or rail of the reader. */
function annotationUnder(reader: HTMLElement | null, x: number, y: number): boolean {
  if (!reader) return false;
  for (const element of reader.querySelectorAll('[data-source-annotation-id], [data-source-rail-id]'))
    for (const r of element.getClientRects()) if (onMarkRect(r, x, y)) return true;
  return false;
}

function rangeAroundMarks(reader: HTMLElement | null, id: string): Range | null {
  const marks = reader?.querySelectorAll(`[data-source-annotation-id="${cssEscape(id)}"]`);
  if (!marks || marks.length === 0) return null;
  const range = document.createRange();
  range.setStartBefore(marks[0]);
  range.setEndAfter(marks[marks.length - 1]);
  return range;
}

export function useSourceReaderChrome({
  workspacePath,
  source,
  content,
  readerRef,
  active,
  focusTarget,
  onFocusAnnotation,
  buildSourceAnchor,
  annotations,
}: SourceReaderChromeOptions): SourceReaderChromeState {
  const [toolbar, setToolbar] = useState<SelectionToolbarState | null>(null);
  const [draft, setDraft] = useState<HighlightDraft | null>(null);
  const storeEditingId = useAnnotationsStore((st) => st.editingAnnotationId);
  const editingId = storeEditingId && annotations.some((a) => a.id === storeEditingId) ? storeEditingId : null;
  const [editingRange, setEditingRange] = useState<Range | null>(null);
  const mouseDown = useRef(false);
  const latest = useRef({ draft, buildSourceAnchor, active });
  latest.current = { draft, buildSourceAnchor, active };

  const update = useCallback(() => {
    const { draft: open, buildSourceAnchor: build, active: on } = latest.current;
    if (!on || open) return;
    const reader = readerRef.current;
    const range = currentSelectionRange();
    const anchor = range && reader ? build(reader) : null;
    const point = anchor ? selectionRect() : null;
    setToolbar(anchor && point && range ? { left: point.left, top: point.top, anchor, range: range.cloneRange() } : null);
  }, [readerRef]);

  useEffect(() => {
    if (!active) return;
    const onSelectionChange = () => {
      if (mouseDown.current) setToolbar(null);
      else update();
    };
    const onMouseUp = () => {
      mouseDown.current = false;
      update();
    };
    document.addEventListener('selectionchange', onSelectionChange);
    document.addEventListener('mouseup', onMouseUp);
    document.addEventListener('keyup', update);
    window.addEventListener('resize', update);
    return () => {
      document.removeEventListener('selectionchange', onSelectionChange);
      document.removeEventListener('mouseup', onMouseUp);
      document.removeEventListener('keyup', update);
      window.removeEventListener('resize', update);
    };
  }, [active, update]);

  // A new source or a rewritten text invalidates every position the chrome holds.
  useEffect(() => {
    setToolbar(null);
    setDraft(null);
    mouseDown.current = false;
  }, [source.id, content]);

  // Leaving the source (or the pane going away) ends an edit of one of its highlights.
  useEffect(() => {
    const id = source.id;
    return () => {
      const store = useAnnotationsStore.getState();
      const editingHere = store.annotations.some((a) => a.id === store.editingAnnotationId && a.target_kind === 'source' && a.target.source_id === id);
      if (editingHere) store.cancelEditAnnotation();
    };
  }, [source.id]);

  const editing = editingId ? (annotations.find((a) => a.id === editingId) ?? null) : null;
  useEffect(() => {
    if (!editingId) return setEditingRange(null);
    const frame = requestAnimationFrame(() => setEditingRange(rangeAroundMarks(readerRef.current, editingId)));
    return () => cancelAnimationFrame(frame);
  }, [editingId, readerRef, content]);

  // A focus target naming this source scrolls its highlight (or its list row) into view.
  const targetId = focusTarget && focusTarget.sourceId === source.id ? focusTarget.annotationId : null;
  useEffect(() => {
    if (!targetId) return;
    const frame = requestAnimationFrame(() => {
      const element =
        readerRef.current?.querySelector<HTMLElement>(`[data-source-annotation-id="${cssEscape(targetId)}"]`) ??
        document.querySelector<HTMLElement>(`[data-source-annotation-list-id="${cssEscape(targetId)}"]`);
      element?.scrollIntoView({ block: 'center' });
      element?.focus({ preventScroll: true });
    });
    return () => cancelAnimationFrame(frame);
  }, [targetId, readerRef, content]);

  useEffect(() => {
    if (!targetId) return;
    const isAnnotationElement = (target: EventTarget | null) =>
      target instanceof Element && Boolean(target.closest('[data-source-annotation-id], [data-source-rail-id], [data-source-annotation-list-id]'));
    const clear = (event: Event) => {
      if (isAnnotationElement(event.target)) return;
      // A click between the lines of a highlight still counts as on it.
      if (event instanceof MouseEvent && annotationUnder(readerRef.current, event.clientX, event.clientY)) return;
      onFocusAnnotation(null);
    };
    document.addEventListener('focusin', clear);
    document.addEventListener('click', clear);
    return () => {
      document.removeEventListener('focusin', clear);
      document.removeEventListener('click', clear);
    };
  }, [targetId, onFocusAnnotation, readerRef]);

  const startHighlight = useCallback(() => {
    const current = toolbar;
    const anchor = current?.anchor ?? buildSourceAnchor(readerRef.current);
    if (!anchor) return;
    setDraft({ anchor, range: current?.range ?? currentSelectionRange()?.cloneRange() ?? null });
    setToolbar(null);
  }, [toolbar, buildSourceAnchor, readerRef]);

  const saveDraft = useCallback(
    async ({ body, mentions }: ComposerValue) => {
      if (!draft || !workspacePath) return false;
      const id = await annotationActions.addAnnotation(workspacePath, { id: source.id, path: source.path }, content, {
        anchor: draft.anchor,
        ...(body.trim() !== '' ? { body } : {}),
        mentions,
      });
      if (!id) return false;
      window.getSelection()?.removeAllRanges();
      setDraft(null);
      return true;
    },
    [draft, workspacePath, source.id, source.path, content],
  );

  const commitEditing = useCallback(
    async ({ body, mentions }: ComposerValue) => {
      if (!editing || !workspacePath) return false;
      if ((editing.body ?? '') === body) return true;
      return annotationActions.updateAnnotation(workspacePath, editing.id, { body, mentions });
    },
    [editing, workspacePath],
  );

  const onReaderMouseDown = useCallback((event: ReactMouseEvent) => {
    if (event.button !== 0) return;
    // A press on the selection toolbar (rendered inside the pane) is the start of a click on
    // one of its buttons: hiding the toolbar now would take the button away before the click.
    if (event.target instanceof Element && event.target.closest('[data-source-selection-toolbar]')) return;
    mouseDown.current = true;
    setToolbar(null);
  }, []);

  const onReaderCopy = useCallback(
    (event: ClipboardEvent) => {
      const range = currentSelectionRange();
      const reader = readerRef.current;
      const text = range?.toString() ?? '';
      if (!range || !reader || !reader.contains(range.commonAncestorContainer) || text.trim() === '') return;
      const anchor = buildSourceAnchor(reader) ?? undefined;
      const blocks = anchor?.state === 'attached' ? { firstBlockIndex: anchor.start.block_index, lastBlockIndex: anchor.end.block_index } : {};
      const written = sourceReaderHooks().copySelection(event.clipboardData, {
        text,
        origin: { kind: 'source', id: source.id, title: source.title, path: source.path },
        ...(anchor ? { anchor } : {}),
        ...blocks,
      });
      if (written) {
        event.clipboardData.setData('text/plain', text);
        event.preventDefault();
      }
    },
    [readerRef, buildSourceAnchor, source.id, source.title, source.path],
  );

  return {
    toolbar: draft ? null : toolbar,
    draft,
    editing,
    editingRange,
    startHighlight,
    cancelDraft: () => setDraft(null),
    saveDraft,
    workspacePath,
    openAnnotation: (id) => {
      if (annotations.some((a) => a.id === id)) useAnnotationsStore.getState().beginEditAnnotation(id);
      else log.debug('openAnnotation: unknown id', { id });
    },
    closeEditing: () => {
      if (editingId) useAnnotationsStore.getState().cancelEditAnnotation();
    },
    commitEditing,
    onReaderMouseDown,
    onReaderCopy,
    onReaderScroll: update,
    busy: draft !== null || editingId !== null,
  };
}

function HighlightEditor({ chrome, annotation, range }: { chrome: SourceReaderChromeState; annotation: SourceAnnotation; range: Range }) {
  const dismiss = useDismissAnnotation();
  const root = chrome.workspacePath;
  return (
    <AnnotationEditorPopover
      annotation={annotation}
      anchor={{ kind: 'range', range }}
      opened
      onClose={chrome.closeEditing}
      onCommitBody={chrome.commitEditing}
      handlers={
        root
          ? {
              onToggleUseful: () => void annotationActions.toggleAnnotationUseful(root, annotation.id),
              onResolve: () => void resolveWithUndo(root, annotation.id),
              onReopen: () => void annotationActions.reopenAnnotation(root, annotation.id),
              onDelete: () => {
                chrome.closeEditing();
                dismiss(annotation.id, 'Highlight dismissed');
              },
            }
          : {}
      }
    />
  );
}

/** The toolbar and popovers of a reader's chrome. */
export function SourceReaderChrome({ chrome }: { chrome: SourceReaderChromeState }) {
  const { toolbar, draft, editing, editingRange } = chrome;
  return (
    <>
      {toolbar && (
        <div className={classes.selectionToolbar} style={{ left: toolbar.left, top: toolbar.top }} data-source-selection-toolbar="true" onMouseDown={(event) => event.preventDefault()}>
          <ToolbarSurface ariaLabel="Source actions">
            <ToolbarButton onClick={chrome.startHighlight}>Highlight</ToolbarButton>
          </ToolbarSurface>
        </div>
      )}
      {draft?.range && (
        <HighlightComposerPopover anchor={{ kind: 'range', range: draft.range }} opened draftKey={draft} onClose={chrome.cancelDraft} onSubmit={chrome.saveDraft} />
      )}
      {editing && editingRange && <HighlightEditor chrome={chrome} annotation={editing} range={editingRange} />}
    </>
  );
}
