// The Margin panel: the open document's Margin notes as a compact list, a modal editor for them
// (saved after each pause in typing, failures kept for a retry), notes added by hand or from the
// bits inbox, and text dragged to and from the document.
import { Button, Group, Menu, Stack, Text, Textarea } from '@mantine/core';
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, type KeyboardEvent } from 'react';

import { createLogger, MARGIN_VISIBLE_ROWS, notifications } from '../../core';
import {
  ActionIcon,
  AppModal,
  FloatingPanel,
  Icon,
  type MenuEntry,
  MenuItemsDropdown,
  PanelHeaderActionIcon,
  TextareaModal,
} from '../../ui';
import { firstLine, isActivationKey, type Bit } from '../../workspace';
import { activeEditorHandle } from '../handle';
import { useBitsStore, useMarginStore } from '../stores';
import { appendMarginText, createMarginEntry, parseMarginEntries, serializeMarginEntries, type MarginEntry } from '../stores/marginText';
import { formatDate } from '../time';
import { installDragSourceTag, marginRowDrag, restoreMarginEntry, useMarginDrop } from './marginDrag';
import classes from './margin.module.css';
import { MarginSaver } from './marginSaver';

const log = createLogger('margin-pane');

export const ADD_NOTE_Z_INDEX = 1100;
export const NOTE_SAVE_FAILED = 'Unable to save margin note. Try again.';

export type MarginSort = 'recent' | 'oldest';

/** Items in display order with their file positions: timestamped ones by time, the rest last, ties in file order. */
export function sortMarginItems(items: readonly MarginEntry[], sort: MarginSort): Array<{ entry: MarginEntry; index: number }> {
  const indexed = items.map((entry, index) => ({ entry, index }));
  return indexed.sort((a, b) => {
    const ta = a.entry.metadata?.timestamp ?? null;
    const tb = b.entry.metadata?.timestamp ?? null;
    if (ta === null || tb === null) return ta === tb ? a.index - b.index : ta === null ? 1 : -1;
    if (ta === tb) return a.index - b.index;
    return (ta < tb ? -1 : 1) * (sort === 'recent' ? -1 : 1);
  });
}

export interface MarginPanelProps {
  workspacePath: string;
  documentPath: string;
  collapsed?: boolean;
  onCollapsedChange?: (collapsed: boolean) => void;
  onClose?: () => void;
}

interface AddNoteState {
  origin: 'editor' | 'panel';
  text: string;
  error: string | null;
  submitting: boolean;
  baseText: string | null;
  baseItems: MarginEntry[] | null;
  preparedText: { text: string; value: string } | null;
  preparedItems: { text: string; value: MarginEntry[] } | null;
}

const freshNote = (origin: AddNoteState['origin']): AddNoteState => ({
  origin,
  text: '',
  error: null,
  submitting: false,
  baseText: null,
  baseItems: null,
  preparedText: null,
  preparedItems: null,
});

export function MarginPanel({ workspacePath: root, documentPath, collapsed = false, onCollapsedChange, onClose }: MarginPanelProps) {
  const body = useMarginStore((s) => (s.documentPath === documentPath ? s.body : ''));
  const loadError = useMarginStore((s) => (s.documentPath === documentPath ? s.loadError : null));
  const loading = useMarginStore((s) => s.loading || s.documentPath !== documentPath);
  const bits = useBitsStore((s) => s.bits);
  const entries = useMemo(() => parseMarginEntries(body), [body]);

  // ---- modal state ----
  const [opened, setOpened] = useState(false);
  const [items, setItems] = useState<MarginEntry[]>([]);
  const itemsRef = useRef(items);
  itemsRef.current = items;
  const [draftKey, setDraftKey] = useState(0);
  const [sort, setSort] = useState<MarginSort>('recent');
  const [note, setNote] = useState<AddNoteState | null>(null);
  const counter = useRef(0);
  const editedPath = useRef(documentPath);
  const saveError = useRef<string | null>(null);
  const storeErrorSeen = useRef<string | null>(null);
  // The frame shows the store's error as a notification and clears it at once: the modal keeps
  // the text of the last one for its error line.
  useEffect(
    () =>
      useMarginStore.subscribe((state, previous) => {
        if (state.error && state.error !== previous.error) storeErrorSeen.current = state.error;
      }),
    [],
  );
  const [shownPath, setShownPath] = useState(documentPath);
  const [, rerender] = useReducer((n: number) => n + 1, 0);

  const saver = useMemo(
    () =>
      new MarginSaver({
        save: async (text) => {
          const store = useMarginStore.getState();
          if (store.documentPath !== editedPath.current) return false;
          store.updateMargin(text);
          storeErrorSeen.current = null;
          const ok = await store.saveMarginSnapshot(root, editedPath.current, text);
          saveError.current = ok ? null : storeErrorSeen.current;
          return ok;
        },
        onChange: rerender,
        onClose: () => setOpened(false),
      }),
    [root],
  );

  useEffect(() => installDragSourceTag(), []);

  // Switching documents: what is pending is written first; a failure keeps the panel where it was.
  useEffect(() => {
    let cancelled = false;
    void (async () => {
      if (shownPath !== documentPath && !(await saver.flush())) {
        log.warn('switch_flush_failed', { from: shownPath, to: documentPath });
        return;
      }
      if (cancelled) return;
      if (shownPath !== documentPath) {
        saver.reset();
        setOpened(false);
        setNote(null);
        setShownPath(documentPath);
      }
      editedPath.current = documentPath;
      await useMarginStore.getState().openMargin(root, documentPath);
    })();
    return () => {
      cancelled = true;
    };
  }, [root, documentPath]); // eslint-disable-line react-hooks/exhaustive-deps

  const readItems = useCallback((text: string) => {
    const parsed = parseMarginEntries(text);
    counter.current = parsed.length;
    setItems(parsed);
    setDraftKey((k) => k + 1);
  }, []);

  const openEditor = () => {
    if (useMarginStore.getState().loading || useMarginStore.getState().loadError !== null) return;
    readItems(useMarginStore.getState().body);
    editedPath.current = documentPath;
    saver.reset();
    setNote(null);
    setSort('recent');
    setOpened(true);
  };

  const nextId = () => `margin-draft-${++counter.current}`;
  const commitItems = (next: MarginEntry[], immediate = false) => {
    setItems(next);
    saver.schedule(serializeMarginEntries(next), { immediate });
  };

  const reloadFromDisk = async () => {
    saver.reset();
    if (await useMarginStore.getState().reloadCurrentMargin(root)) readItems(useMarginStore.getState().body);
  };

  const moveToDocument = (item: MarginEntry, shownIndex: number) => {
    const editor = activeEditorHandle();
    if (!editor) {
      log.warn('modal_move_no_editor', { itemId: item.id });
      return;
    }
    const current = itemsRef.current;
    const index = current.findIndex((e) => e.id === item.id);
    if (index < 0) {
      log.warn('modal_move_item_not_found', { itemId: item.id });
      return;
    }
    if (editor.insertMarkdownAtCursor(item.body).length === 0) {
      log.warn('modal_move_insertion_empty', { itemId: item.id });
      return;
    }
    commitItems(current.filter((e) => e.id !== item.id), true);
    const path = editedPath.current;
    notifications.notifyUndoableSuccess('Moved to document', () => {
      void saver.flush().then(async () => {
        if (await restoreMarginEntry(root, path, item, shownIndex, 'modal_undo_skipped_doc_switched')) readItems(useMarginStore.getState().body);
      });
    });
  };

  const addBit = async (bit: Bit) => {
    const next = [...itemsRef.current, createMarginEntry({ id: nextId(), body: bit.body })];
    commitItems(next, true);
    if (!(await saver.flush())) return;
    await useBitsStore.getState().deleteConsumedBit(root, bit);
    notifications.notifyUndoableSuccess('Added to margin', () => void useBitsStore.getState().restoreBit(root, bit));
  };

  // ---- add-note modal ----
  const submitNote = async () => {
    if (!note || note.submitting) return;
    const text = note.text.trim();
    if (text === '') return;
    setNote({ ...note, submitting: true });
    let ok = false;
    try {
      if (note.origin === 'editor') {
        const base = note.baseItems ?? itemsRef.current;
        const prepared =
          note.preparedItems && note.preparedItems.text === text
            ? note.preparedItems.value
            : [...base, createMarginEntry({ id: nextId(), body: text })];
        setNote((n) => n && { ...n, baseItems: base, preparedItems: { text, value: prepared } });
        commitItems(prepared, true);
        ok = await saver.flush();
      } else {
        const store = useMarginStore.getState();
        const base = note.baseText ?? store.body;
        const prepared = note.preparedText && note.preparedText.text === text ? note.preparedText.value : appendMarginText(base, { markdown: text });
        setNote((n) => n && { ...n, baseText: base, preparedText: { text, value: prepared } });
        store.updateMargin(prepared);
        ok = await store.saveMarginSnapshot(root, documentPath, prepared);
        if (ok) useMarginStore.getState().clearError();
      }
    } catch (error) {
      log.warn('add_note_failed', { error: String(error) });
      ok = false;
    }
    if (ok) setNote(null);
    else setNote((n) => n && { ...n, submitting: false, error: NOTE_SAVE_FAILED });
  };

  const cancelNote = () => {
    if (!note || note.submitting) return;
    if (note.origin === 'editor') {
      if (note.baseItems) {
        setItems(note.baseItems);
        useMarginStore.getState().updateMargin(serializeMarginEntries(note.baseItems));
      }
      saver.reset();
    } else if (note.baseText !== null) {
      useMarginStore.getState().updateMargin(note.baseText);
    }
    useMarginStore.getState().clearError();
    setNote(null);
  };

  const drop = useMarginDrop(root, documentPath);
  const sorted = sortMarginItems(items, sort);
  const saveFailed = saver.state === 'error';

  const bitItems: MenuEntry[] = [
    { id: 'bits-label', type: 'label', label: 'Bits' },
    ...(bits.length === 0
      ? [{ id: 'no-bits', label: 'No Bits available', disabled: true } as MenuEntry]
      : bits.map((bit): MenuEntry => ({ id: `bit-${bit.id}`, label: firstLine(bit.body) || 'Untitled Bit', onSelect: () => void addBit(bit) }))),
    { id: 'divider', type: 'divider' },
    { id: 'new-note', label: 'New note', leftIcon: 'plus', onSelect: () => setNote(freshNote('editor')) },
  ];

  const panelBody = (() => {
    if (loading) return <Text className={classes.state}>Loading margin notes</Text>;
    if (loadError !== null)
      return (
        <Text className={classes.state} c="var(--mantine-color-red-5)">
          Unable to load margin notes
        </Text>
      );
    if (entries.length === 0) return <Text className={classes.state}>No margin notes yet</Text>;
    return (
      <>
        {entries.slice(0, MARGIN_VISIBLE_ROWS).map((entry, index) => (
          <div key={`${entry.id}-${entry.body.length}`} className={classes.row} data-margin-item-id={entry.id} {...marginRowDrag(root, documentPath, entry, index)}>
            <Icon name="grip-vertical" size={12} />
            <span className={classes.rowText}>{entry.body}</span>
          </div>
        ))}
        {entries.length > MARGIN_VISIBLE_ROWS && <Text className={classes.state}>+{entries.length - MARGIN_VISIBLE_ROWS} more</Text>}
      </>
    );
  })();

  return (
    <div className={classes.panel} data-drop-active={drop.dropActive || undefined} ref={drop.ref} onDragOver={drop.onDragOver} onDragLeave={drop.onDragLeave}>
      <FloatingPanel
        title="Margin notes"
        icon="note-regular-1"
        collapsible={onCollapsedChange ? { collapsed, onCollapsedChange, expandedFlex: '0 0 auto' } : undefined}
        actions={
          <Group gap={2} wrap="nowrap">
            <PanelHeaderActionIcon icon="plus" label="Add Margin note" disabled={loading || loadError !== null} onClick={() => setNote(freshNote('panel'))} />
            {onClose && <PanelHeaderActionIcon icon="xmark" label="Close Margin notes" onClick={onClose} />}
          </Group>
        }
      >
        <div
          role="button"
          tabIndex={0}
          aria-label="Edit Margin notes"
          className={classes.body}
          onClick={openEditor}
          onKeyDown={(event: KeyboardEvent) => {
            if (!isActivationKey(event)) return;
            event.preventDefault();
            openEditor();
          }}
        >
          {panelBody}
        </div>
      </FloatingPanel>

      <AppModal
        opened={opened}
        onClose={() => saver.requestClose()}
        closeOnEscape={note === null}
        withCloseButton={false}
        size="lg"
        title={<span className={classes.modalTitle}>Margin notes</span>}
        headerActions={
          <Group gap={6} wrap="nowrap">
            <Button
              size="compact-sm"
              variant="subtle"
              aria-pressed={sort === 'oldest'}
              rightSection={<Icon name={sort === 'recent' ? 'chevron-down' : 'chevron-up'} size={12} />}
              onClick={() => setSort((s) => (s === 'recent' ? 'oldest' : 'recent'))}
            >
              {sort === 'recent' ? 'Recent' : 'Oldest'}
            </Button>
            <Menu position="bottom-end" radius={14} shadow="md" withinPortal zIndex={ADD_NOTE_Z_INDEX}>
              <Menu.Target>
                <Button size="compact-sm" variant="default" leftSection={<Icon name="plus" size={12} />}>
                  Add
                </Button>
              </Menu.Target>
              <MenuItemsDropdown items={bitItems} />
            </Menu>
          </Group>
        }
      >
        <Stack gap="sm" data-margin-editor>
          {saveFailed && (
            <div className={classes.errorBlock} role="alert">
              <Text size="sm">{`Unable to save margin notes${saveError.current ? `: ${saveError.current}` : ''}`}</Text>
              <Group gap={6} mt={6}>
                <Button size="compact-sm" onClick={() => saver.retry(serializeMarginEntries(itemsRef.current))}>
                  Retry save
                </Button>
                <Button size="compact-sm" variant="default" onClick={() => void reloadFromDisk()}>
                  Reload from disk
                </Button>
              </Group>
            </div>
          )}
          {sorted.length === 0 ? (
            <Text className={classes.state}>No margin items yet</Text>
          ) : (
            sorted.map(({ entry }, shown) => (
              <div key={`${entry.id}-${draftKey}`} className={classes.item} data-margin-item-id={entry.id}>
                <Group justify="space-between" wrap="nowrap">
                  <Text size="xs" c="dimmed">
                    {entry.metadata ? formatDate(entry.metadata.timestamp, 'display') : ''}
                  </Text>
                  <Group gap={2} wrap="nowrap" className={classes.itemActions}>
                    <ActionIcon
                      icon="promote"
                      label={`Move margin item ${shown + 1} to document`}
                      variant="transparent"
                      size={22}
                      onClick={() => moveToDocument(entry, shown)}
                    />
                    <ActionIcon
                      icon="trash"
                      label={`Delete margin item ${shown + 1}`}
                      variant="transparent"
                      size={22}
                      onClick={() => commitItems(itemsRef.current.filter((e) => e.id !== entry.id), true)}
                    />
                  </Group>
                </Group>
                <Textarea
                  aria-label={`Margin item ${shown + 1} body`}
                  variant="unstyled"
                  autosize
                  minRows={1}
                  defaultValue={entry.body}
                  onChange={(event) => {
                    const value = event.currentTarget.value;
                    commitItems(itemsRef.current.map((e) => (e.id === entry.id ? { ...e, body: value } : e)));
                  }}
                />
              </div>
            ))
          )}
        </Stack>
      </AppModal>

      <TextareaModal
        opened={note !== null}
        onClose={cancelNote}
        title="Add note"
        zIndex={ADD_NOTE_Z_INDEX}
        closeOnEscape={!note?.submitting}
        closeOnClickOutside={!note?.submitting}
        textareaLabel="Note body"
        value={note?.text ?? ''}
        onValueChange={(text) => setNote((n) => n && { ...n, text, error: null })}
        textareaProps={{ placeholder: 'Write a note', maxRows: 8, minRows: 3, autoFocus: true, error: note?.error ?? undefined }}
        primaryAction={{ label: 'Add', disabled: !note || note.text.trim() === '' || note.submitting, loading: note?.submitting }}
        cancelAction={{ label: 'Cancel', onClick: cancelNote, disabled: note?.submitting }}
        onSubmit={() => void submitNote()}
      />
    </div>
  );
}
