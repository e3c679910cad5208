// The editor's context menu: clipboard items, the comment, bit, Margin and skill actions on the
// selection, and Select All. While it is open the selection is painted as fixed boxes.
import { AllSelection, TextSelection } from '@tiptap/pm/state';
import { useEffect, useState } from 'react';

import { clipboardReadText, clipboardWriteText, createLogger, isShell } from '../core';
import { flattenMenuGroups, type MenuEntry } from '../ui';
import { selectionAnchor, type AttachedTextAnchor } from './comments/editorAnchors';
import { textBetween } from './comments/editorText';
import { currentSelectionRange, selectionRects } from './comments/selection';
import { documentSelectionPayload } from './clipboard';
import { editorHooks, type SelectionSkillEntry } from './hooks';
import type { AppBlockNoteEditor } from './markdown';

const log = createLogger('editor-context-menu');
export const CONTEXT_MENU_BODY_ATTRIBUTE = 'data-tavlin-editor-context-menu';

export interface ContextMenuActions {
  onAddComment?: () => void;
  onExtractBit?: () => void;
  onMoveToMargin?: () => void;
  onPlaceBit?: () => void;
  selectionSkillEntries?: SelectionSkillEntry[];
}

async function readClipboard(): Promise<string | null> {
  try {
    if (isShell) return await clipboardReadText();
    return (await navigator.clipboard?.readText?.()) ?? null;
  } catch {
    return null;
  }
}

async function writeClipboard(text: string): Promise<boolean> {
  try {
    if (isShell) await clipboardWriteText(text);
    else await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function useEditorContextMenu(editor: AppBlockNoteEditor, documentId: string, actions: () => ContextMenuActions) {
  const [position, setPosition] = useState<{ x: number; y: number } | null>(null);
  const [anchor, setAnchor] = useState<AttachedTextAnchor | null>(null);
  const [hasSelection, setHasSelection] = useState(false);
  const [clipboardReadable, setClipboardReadable] = useState(true);
  const [boxes, setBoxes] = useState<DOMRect[]>([]);

  useEffect(() => {
    if (!position) return;
    document.body.setAttribute(CONTEXT_MENU_BODY_ATTRIBUTE, 'open');
    return () => document.body.removeAttribute(CONTEXT_MENU_BODY_ATTRIBUTE);
  }, [position]);

  const view = () => editor.prosemirrorView;

  const onMouseDown = (event: React.MouseEvent) => {
    // A right-button press keeps a selection the writer made.
    if (event.button === 2 && !view().state.selection.empty) event.preventDefault();
  };

  const onContextMenu = (event: React.MouseEvent) => {
    event.preventDefault();
    const v = view();
    if (v.state.selection.empty) {
      const found = v.posAtCoords({ left: event.clientX, top: event.clientY });
      if (found) v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, found.pos)));
    }
    const a = actions();
    const wantsAnchor = Boolean(a.onExtractBit || a.onMoveToMargin || (a.selectionSkillEntries?.length ?? 0) > 0);
    setAnchor(wantsAnchor ? selectionAnchor(v.state) : null);
    setHasSelection(!v.state.selection.empty);
    const range = currentSelectionRange();
    setBoxes(range && !v.state.selection.empty ? selectionRects(range) : []);
    void readClipboard().then((text) => setClipboardReadable(text !== null));
    setPosition({ x: event.clientX, y: event.clientY });
  };

  const selectedText = () => {
    const { from, to } = view().state.selection;
    return textBetween(view().state.doc, from, to);
  };

  const copyOrCut = async (cut: boolean) => {
    const v = view();
    if (v.state.selection.empty) return;
    v.focus();
    let done = false;
    try {
      done = document.execCommand(cut ? 'cut' : 'copy');
    } catch {
      done = false;
    }
    if (done) return;
    const text = selectedText();
    const payload = documentSelectionPayload(v.state, documentId);
    if (!(await writeClipboard(text))) {
      log.warn(cut ? 'clipboard cut fallback: writeText failed; preserving selection' : 'clipboard copy fallback: writeText failed');
      return;
    }
    if (payload) editorHooks().rememberSelectionPayload(payload, text);
    if (cut) v.dispatch(v.state.tr.deleteSelection().setMeta('uiEvent', 'cut'));
  };

  const paste = async () => {
    const text = await readClipboard();
    if (text) view().pasteText(text);
  };

  const a = actions();
  const keys = editorHooks().shortcutLabel;
  const skills = anchor ? (a.selectionSkillEntries ?? []) : [];
  const items: MenuEntry[] = position
    ? flattenMenuGroups([
        {
          id: 'clipboard',
          items: [
            { id: 'cut', label: 'Cut', hoverCard: 'Ctrl+X', disabled: !hasSelection, onSelect: () => void copyOrCut(true) },
            { id: 'copy', label: 'Copy', hoverCard: 'Ctrl+C', disabled: !hasSelection, onSelect: () => void copyOrCut(false) },
            { id: 'paste', label: 'Paste', hoverCard: 'Ctrl+V', disabled: !clipboardReadable, onSelect: () => void paste() },
          ],
        },
        {
          id: 'selection',
          items: [
            hasSelection && a.onAddComment ? { id: 'add-comment', label: 'Add Comment', hoverCard: keys('add-comment'), onSelect: a.onAddComment } : null,
            anchor && a.onExtractBit ? { id: 'extract-bit', label: 'Extract as Bit', hoverCard: keys('extract-bit'), onSelect: a.onExtractBit } : null,
            anchor && a.onMoveToMargin ? { id: 'move-margin', label: 'Move to Margin', hoverCard: keys('move-margin'), onSelect: a.onMoveToMargin } : null,
            a.onPlaceBit ? { id: 'place-bit', label: 'Place Bit...', onSelect: a.onPlaceBit } : null,
            ...skills.map((skill) => ({
              id: `skill:${skill.id}`,
              label: skill.label,
              onSelect: () => {
                if (!anchor) return;
                const v = view();
                const $from = v.state.doc.resolve(v.state.selection.from);
                const $to = v.state.doc.resolve(v.state.selection.to);
                skill.onSelect({ anchor, text: selectedText(), firstBlockIndex: $from.index(1), lastBlockIndex: $to.index(1) });
              },
            })),
          ],
        },
        {
          id: 'all',
          items: [
            {
              id: 'select-all',
              label: 'Select All',
              onSelect: () => {
                const v = view();
                v.dispatch(v.state.tr.setSelection(new AllSelection(v.state.doc)));
              },
            },
          ],
        },
      ])
    : [];

  return { position, items, boxes, onContextMenu, onMouseDown, close: () => setPosition(null) };
}
