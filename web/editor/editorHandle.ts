// The handle of one mounted editor: every operation works on the live editor view and answers
// with a result rather than throwing for the failures a caller must expect.
import { _blocksToProsemirrorNode as blocksToNode } from '@blocknote/core/yjs';
import { TextSelection } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';

import { createLogger } from '../core';
import type { CommentAnchor, TextAnchor } from '../workspace';
import {
  addCommentMark,
  commentMarkRange,
  deleteAnchoredRange,
  editorRangeAnchor,
  reanchor,
  removeCommentMark,
  replaceAnchoredRange,
  resolveAnyAnchor,
  restoreAnchoredRange,
  selectionAnchor,
  type Replacement,
} from './comments/editorAnchors';
import { textBetween } from './comments/editorText';
import { cssEscape } from './comments/selection';
import { selectionPayloadOf } from './clipboard';
import type { EditorHandle, EditorResult } from './handle';
import type { AppBlockNoteEditor } from './markdown';
import { aiProvenanceKey, flashRange } from './plugins/editPlugins';

const log = createLogger('editor');

type AnyBlock = AppBlockNoteEditor['document'][number];

function isEmptyDocument(editor: AppBlockNoteEditor): boolean {
  const blocks = editor.document;
  if (blocks.length !== 1) return false;
  const only = blocks[0] as AnyBlock;
  return only.type === 'paragraph' && Array.isArray(only.content) && only.content.length === 0 && only.children.length === 0;
}

const ids = (blocks: ReadonlyArray<{ id: string }>): string[] => blocks.map((b) => b.id);

export function createEditorHandle(editor: AppBlockNoteEditor, encodeState: () => Uint8Array): EditorHandle {
  const view = (): EditorView | null => {
    try {
      const v = editor.prosemirrorView;
      return v && !v.isDestroyed ? v : null;
    } catch {
      return null;
    }
  };
  let placement: { anchor: TextAnchor | null; blockId: string | null } | null = null;

  const parse = (markdown: string): AnyBlock[] => {
    try {
      return editor.tryParseMarkdownToBlocks(markdown);
    } catch (error) {
      log.warn('markdown parse failed', { error: String(error) });
      return [];
    }
  };
  const lastBlock = (): AnyBlock | undefined => editor.document[editor.document.length - 1];
  const insertAfter = (blocks: AnyBlock[], reference: string | undefined): string[] => {
    if (blocks.length === 0) return [];
    if (!reference) return ids(editor.replaceBlocks(editor.document, blocks).insertedBlocks);
    return ids(editor.insertBlocks(blocks, reference, 'after'));
  };
  const cursorBlockId = (): string | undefined => {
    try {
      return editor.getTextCursorPosition().block.id;
    } catch {
      return undefined;
    }
  };
  const scrollIntoView = (v: EditorView, pos: number) => {
    const dom = v.domAtPos(pos).node as Node;
    const element = (dom.nodeType === Node.ELEMENT_NODE ? dom : dom.parentElement) as HTMLElement | null;
    element?.scrollIntoView?.({ block: 'center' });
  };
  const selectRange = (v: EditorView, from: number, to: number) => {
    v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, from, to)).scrollIntoView());
  };
  const replaceWith = (v: EditorView, source: TextAnchor, markdown: string): EditorResult<{ anchor: CommentAnchor; rangeAnchor: TextAnchor }> => {
    const blocks = parse(markdown);
    if (blocks.length === 0) return { ok: false, reason: 'empty-replacement' };
    let replacement: Replacement;
    const singleBlock = source.state === 'attached' && !source.text_snapshot.includes('\n');
    if (singleBlock && blocks.length === 1) {
      const text = inlineText(blocks[0]);
      if (text === '') return { ok: false, reason: 'empty-replacement' };
      replacement = { kind: 'text', text };
    } else {
      try {
        const nodes = blocks.map((b) => blockToContainer(editor, b));
        replacement = { kind: 'nodes', nodes };
      } catch {
        return { ok: false, reason: 'invalid-replacement' };
      }
    }
    const result = replaceAnchoredRange(v.state, source, replacement);
    if ('reason' in result) return { ok: false, reason: result.reason };
    v.dispatch(result.tr);
    const rangeAnchor = editorRangeAnchor(v.state.doc, result.range.from, result.range.to);
    const text = textBetween(v.state.doc, result.range.from, result.range.to);
    return { ok: true, anchor: { state: 'attached', text_snapshot: text, prefix: '', suffix: '' }, rangeAnchor };
  };

  return {
    appendBitBlocks(markdown) {
      const blocks = parse(markdown);
      if (blocks.length === 0) return [];
      return insertAfter(blocks, isEmptyDocument(editor) ? undefined : lastBlock()?.id);
    },
    insertMarkdownAtCursor(markdown) {
      const blocks = parse(markdown);
      if (blocks.length === 0) return [];
      return insertAfter(blocks, cursorBlockId() ?? lastBlock()?.id);
    },
    captureRange() {
      const v = view();
      return v ? selectionAnchor(v.state) : null;
    },
    captureSelectionActionDraft() {
      const v = view();
      const anchor = v ? selectionAnchor(v.state) : null;
      if (!v || !anchor) return null;
      return { anchor, view: v, from: v.state.selection.from, to: v.state.selection.to };
    },
    deleteRange(anchor) {
      const v = view();
      if (!v) return { ok: false, reason: 'editor-unavailable' };
      const result = deleteAnchoredRange(v.state, anchor);
      if ('reason' in result) return { ok: false, reason: result.reason };
      v.dispatch(result.tr);
      return { ok: true };
    },
    deleteSelection() {
      const v = view();
      if (!v) return { ok: false, reason: 'editor-unavailable' };
      if (v.state.selection.empty) return { ok: false, reason: 'stale-source' };
      v.dispatch(v.state.tr.deleteSelection());
      return { ok: true };
    },
    restoreDeletedRange(anchor) {
      const v = view();
      if (!v) return { ok: false, reason: 'editor-unavailable' };
      const result = restoreAnchoredRange(v.state, anchor);
      if ('reason' in result) return { ok: false, reason: result.reason };
      v.dispatch(result.tr);
      return { ok: true };
    },
    prepareBitPlacement() {
      const v = view();
      placement = { anchor: v ? selectionAnchor(v.state) : null, blockId: cursorBlockId() ?? null };
      return true;
    },
    placeBitBlocks(markdown) {
      const prepared = placement;
      placement = null;
      const blocks = parse(markdown);
      if (blocks.length === 0) return [];
      if (prepared?.anchor) {
        const removed = this.deleteRange(prepared.anchor);
        if (!removed.ok) return [];
      }
      const reference = prepared?.blockId && editor.getBlock(prepared.blockId) ? prepared.blockId : lastBlock()?.id;
      return insertAfter(blocks, reference);
    },
    prepareMarginMove() {
      const v = view();
      if (!v) return { ok: false, reason: 'editor-unavailable' };
      const source = selectionAnchor(v.state);
      if (!source) return { ok: false, reason: 'empty-selection' };
      let markdown: string;
      try {
        const cut = editor.getSelectionCutBlocks();
        markdown = editor.blocksToMarkdownLossy(cut.blocks as AnyBlock[]).trim();
      } catch {
        return { ok: false, reason: 'empty-selection' };
      }
      if (markdown === '') return { ok: false, reason: 'empty-markdown' };
      return { ok: true, source, markdown };
    },
    scrollToCommentBlock(blockIndex) {
      const v = view();
      const group = v?.state.doc.firstChild;
      if (!v || !group || blockIndex < 0 || blockIndex >= group.childCount) return;
      let pos = 1;
      for (let i = 0; i < blockIndex; i++) pos += group.child(i).nodeSize;
      const start = pos + 2;
      selectRange(v, start, start);
      scrollIntoView(v, start);
    },
    revealCommentRange(commentId) {
      const v = view();
      const range = v ? commentMarkRange(v.state.doc, commentId) : null;
      if (!v || !range) return false;
      selectRange(v, range.from, range.from);
      const element = v.dom.querySelector(`[data-comment-id="${cssEscape(commentId)}"]`) as HTMLElement | null;
      element?.scrollIntoView?.({ block: 'center' });
      return true;
    },
    captureCommentRange(commentId) {
      const v = view();
      const range = v ? commentMarkRange(v.state.doc, commentId) : null;
      return v && range ? editorRangeAnchor(v.state.doc, range.from, range.to) : null;
    },
    getCommentPmRange(commentId) {
      const v = view();
      const range = v ? commentMarkRange(v.state.doc, commentId) : null;
      return v && range ? { view: v, ...range } : null;
    },
    revealAnchorRange(anchor) {
      const v = view();
      if (!v || anchor.state !== 'attached') return false;
      const range = resolveAnyAnchor(v.state.doc, anchor);
      if (!range) return false;
      selectRange(v, range.from, range.to);
      scrollIntoView(v, range.from);
      return true;
    },
    captureSelectionPayload() {
      const v = view();
      return v ? selectionPayloadOf(v.state) : null;
    },
    insertHeadingBeforeBlock(blockIndex, markdown) {
      const blocks = editor.document;
      if (blockIndex < 0) {
        log.warn('insert_heading_oob_low', { blockIndex });
        return false;
      }
      if (blockIndex >= blocks.length) {
        log.warn('insert_heading_oob_high', { blockIndex, docLength: blocks.length });
        return false;
      }
      const parsed = parse(markdown);
      if (parsed.length === 0) return false;
      try {
        editor.insertBlocks(parsed, blocks[blockIndex].id, 'before');
        return true;
      } catch (error) {
        log.warn('insert_heading_threw', { error: String(error) });
        return false;
      }
    },
    createCommentMark(commentId, anchor) {
      const v = view();
      if (!v) return false;
      const range = resolveAnyAnchor(v.state.doc, anchor);
      if (!range) return false;
      const tr = v.state.tr;
      removeCommentMark(tr, commentId);
      if (!addCommentMark(tr, commentId, range.from, range.to)) return false;
      v.dispatch(tr);
      return true;
    },
    replaceCommentRange({ source, markdown }) {
      const v = view();
      if (!v) return { ok: false, reason: 'editor-unavailable' };
      return replaceWith(v, source, markdown);
    },
    applyProposedEdit({ commentId, replacement }) {
      const v = view();
      if (!v) return { ok: false, reason: 'editor-unavailable' };
      const range = commentMarkRange(v.state.doc, commentId);
      if (!range) return { ok: false, reason: 'stale-source' };
      const source = editorRangeAnchor(v.state.doc, range.from, range.to);
      const result = replaceWith(v, source, replacement);
      if (!result.ok || result.rangeAnchor.state !== 'attached') return result;
      const again = reanchor(v.state.doc, result.rangeAnchor);
      if (again.state === 'attached') {
        // The comment stays on the text that replaced its passage.
        const tr = v.state.tr;
        removeCommentMark(tr, commentId);
        addCommentMark(tr, commentId, again.from, again.to);
        v.dispatch(tr);
        flashRange(v, commentId, again.from, again.to);
        v.dispatch(v.state.tr.setMeta(aiProvenanceKey, { type: 'mark', id: commentId, from: again.from, to: again.to }));
      }
      return result;
    },
    captureDocumentState() {
      return encodeState();
    },
  };
}

/** The plain text of a parsed block's inline content. */
function inlineText(block: AnyBlock): string {
  if (!Array.isArray(block.content)) return '';
  return (block.content as Array<{ type: string; text?: string; content?: Array<{ text?: string }> }>)
    .map((item) => (item.type === 'text' ? (item.text ?? '') : item.type === 'link' ? (item.content ?? []).map((c) => c.text ?? '').join('') : ''))
    .join('');
}

function blockToContainer(editor: AppBlockNoteEditor, block: AnyBlock) {
  // A block container node in this editor's schema, through the editor's own conversion.
  const doc = blocksToNode(editor, [block]);
  const container = doc.firstChild?.firstChild;
  if (!container) throw new Error('no block');
  return container;
}
