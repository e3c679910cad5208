// The selection and highlight chrome of a source reader: the toolbar over a selection, the
// highlight draft and its composer, editing a highlight, the copy payload and scrolling to a
// focus target. Used by the sources pane and by the split view beside the draft.
import { Button, Group, Popover, Textarea } from '@mantine/core';
import { useCallback, useEffect, useRef, useState, type ClipboardEvent, type MouseEvent as ReactMouseEvent, type RefObject } from 'react';

import { createLogger } from '../../app';
import { ToolbarButton, ToolbarSurface } from '../../app/layout';
import { cssEscape, currentSelectionRange, selectionRect } from '../../editor';
import { isCmdEnter, type SourceRecord, type TextAnchor } from '../../workspace';
import { annotationActions, type LiveAnnotation } from '../annotations';
import { sourceReaderHooks } from './hooks';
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
  annotations: readonly LiveAnnotation[];
}

export interface SourceReaderChromeState {
  toolbar: SelectionToolbarState | null;
  draft: HighlightDraft | null;
  editing: LiveAnnotation | null;
  editingRange: Range | null;
  startHighlight(): void;
  cancelDraft(): void;
  saveDraft(body: string): Promise<boolean>;
  openAnnotation(id: string): void;
  closeEditing(): void;
  commitEditing(body: string): Promise<void>;
  deleteEditing(): Promise<void>;
  onReaderMouseDown(event: ReactMouseEvent): void;
  onReaderCopy(event: ClipboardEvent): void;
  onReaderScroll(): void;
  /** True while a draft or an edit is open, so Escape belongs to them. */
  busy: boolean;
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
  const [editingId, setEditingId] = useState<string | null>(null);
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

  useEffect(() => {
    setEditingId(null);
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
      if (!isAnnotationElement(event.target)) onFocusAnnotation(null);
    };
    document.addEventListener('focusin', clear);
    return () => document.removeEventListener('focusin', clear);
  }, [targetId, onFocusAnnotation]);

  const startHighlight = useCallback(() => {
    const current = toolbar;
    const anchor = current?.anchor ?? buildSourceAnchor(readerRef.current);
    if (!anchor) return;
    setDraft({ anchor, range: current?.range ?? currentSelectionRange()?.cloneRange() ?? null });
    setToolbar(null);
  }, [toolbar, buildSourceAnchor, readerRef]);

  const saveDraft = useCallback(
    async (body: string) => {
      if (!draft || !workspacePath) return false;
      const id = await annotationActions.addAnnotation(workspacePath, { id: source.id, path: source.path }, content, {
        anchor: draft.anchor,
        ...(body.trim() !== '' ? { body } : {}),
        mentions: [],
      });
      if (!id) return false;
      window.getSelection()?.removeAllRanges();
      setDraft(null);
      return true;
    },
    [draft, workspacePath, source.id, source.path, content],
  );

  const commitEditing = useCallback(
    async (body: string) => {
      if (!editing || !workspacePath || (editing.body ?? '') === body) return;
      await annotationActions.updateAnnotation(workspacePath, editing.id, { body, mentions: [] });
    },
    [editing, workspacePath],
  );

  const deleteEditing = useCallback(async () => {
    if (!editing || !workspacePath) return;
    const id = editing.id;
    setEditingId(null);
    await annotationActions.deleteAnnotation(workspacePath, id);
  }, [editing, workspacePath]);

  const onReaderMouseDown = useCallback((event: ReactMouseEvent) => {
    if (event.button !== 0) return;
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
    openAnnotation: (id) => {
      if (annotations.some((a) => a.id === id)) setEditingId(id);
      else log.debug('openAnnotation: unknown id', { id });
    },
    closeEditing: () => setEditingId(null),
    commitEditing,
    deleteEditing,
    onReaderMouseDown,
    onReaderCopy,
    onReaderScroll: update,
    busy: draft !== null || editingId !== null,
  };
}

/** A popover pinned to the top of a DOM range. */
function RangePopover({ range, opened, onClose, children, label }: { range: Range | null; opened: boolean; onClose: () => void; children: React.ReactNode; label: string }) {
  const rect = range?.getBoundingClientRect();
  const point = rect && (rect.width > 0 || rect.height > 0) ? { left: rect.left + rect.width / 2, top: rect.top } : null;
  return (
    <Popover opened={opened && point !== null} onChange={(o) => !o && onClose()} position="top" offset={8} withinPortal shadow="md" radius={14} trapFocus={false} closeOnEscape>
      <Popover.Target>
        <div style={{ position: 'fixed', left: point?.left ?? 0, top: point?.top ?? 0, width: 1, height: 1, pointerEvents: 'none' }} />
      </Popover.Target>
      <Popover.Dropdown role="dialog" aria-label={label} data-source-selection-toolbar="true">
        {children}
      </Popover.Dropdown>
    </Popover>
  );
}

function HighlightComposer({ onSubmit, onCancel }: { onSubmit: (body: string) => Promise<boolean>; onCancel: () => void }) {
  const [body, setBody] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const submit = async () => {
    if (submitting) return;
    setSubmitting(true);
    const ok = await onSubmit(body.trim());
    setSubmitting(false);
    if (ok) setBody('');
  };
  return (
    <div className={classes.composer}>
      <Textarea
        label="Body"
        placeholder="What's your reasoning on this passage?"
        autosize
        minRows={1}
        maxRows={4}
        value={body}
        data-autofocus
        autoFocus
        onChange={(event) => setBody(event.currentTarget.value)}
        onKeyDown={(event) => {
          if (isCmdEnter(event)) {
            event.preventDefault();
            void submit();
          }
          if (event.key === 'Escape') onCancel();
        }}
      />
      <Group justify="flex-end" gap={6}>
        <Button size="compact-sm" variant="subtle" onClick={onCancel}>
          Cancel
        </Button>
        <Button size="compact-sm" disabled={submitting} onClick={() => void submit()}>
          Add highlight
        </Button>
      </Group>
    </div>
  );
}

function AnnotationEditor({ annotation, onCommit, onClose, onDelete }: { annotation: LiveAnnotation; onCommit: (body: string) => Promise<void>; onClose: () => void; onDelete: () => void }) {
  const [body, setBody] = useState(annotation.body ?? '');
  useEffect(() => setBody(annotation.body ?? ''), [annotation.id, annotation.body]);
  const close = () => void onCommit(body.trim()).finally(onClose);
  return (
    <div className={classes.composer}>
      <Textarea
        aria-label="Note"
        placeholder="Add a note…"
        autosize
        minRows={1}
        maxRows={6}
        value={body}
        onChange={(event) => setBody(event.currentTarget.value)}
        onBlur={() => void onCommit(body.trim())}
        onKeyDown={(event) => {
          if (isCmdEnter(event) || event.key === 'Escape') {
            event.preventDefault();
            close();
          }
        }}
      />
      <Group justify="space-between" gap={6}>
        <Button size="compact-sm" variant="subtle" color="red" onClick={onDelete}>
          Delete
        </Button>
        <Button size="compact-sm" variant="default" onClick={close}>
          Done
        </Button>
      </Group>
    </div>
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
      <RangePopover range={draft?.range ?? null} opened={draft !== null} onClose={chrome.cancelDraft} label="Highlight composer">
        {draft && <HighlightComposer onSubmit={chrome.saveDraft} onCancel={chrome.cancelDraft} />}
      </RangePopover>
      <RangePopover range={editingRange} opened={editing !== null} onClose={chrome.closeEditing} label="Edit highlight">
        {editing && <AnnotationEditor annotation={editing} onCommit={chrome.commitEditing} onClose={chrome.closeEditing} onDelete={() => void chrome.deleteEditing()} />}
      </RangePopover>
    </>
  );
}
