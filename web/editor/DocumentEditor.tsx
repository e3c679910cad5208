// The block editor of the open document, loaded with the editor engine when a document is
// first shown. Every edit becomes Markdown for the document store and is saved after a pause;
// the editor's Yjs state is kept beside the document.
// BlockNote's own styles only: the page already carries Mantine's whole stylesheet, and loading
// its component styles a second time, after the frame's, would restyle the frame.
import '@blocknote/mantine/blocknoteStyles.css';
import './engineBase.css';
import { withCollaboration } from '@blocknote/core/yjs';
import { BlockNoteView } from '@blocknote/mantine';
import { LinkToolbarController, useCreateBlockNote, type LinkToolbarProps } from '@blocknote/react';
import { createExtension } from '@blocknote/core';
import { FormattingToolbarExtension } from '@blocknote/core/extensions';
import { TextSelection } from '@tiptap/pm/state';
import { useEffect, useMemo, useRef, useState } from 'react';
import * as Y from 'yjs';

import { createLogger, notify, textAssistanceSetting } from '../core';
import { useAiProvenanceAttribute, useAiProvenanceCue, useApplyTextAssistance, useEditorFontSize, useTextAssistanceExtension } from '../ui/hooks/editorSettings';
import { ContextMenu } from '../ui';
import type { CommentAnchor, DocumentRecord } from '../workspace';
import { addCommentMark, removeCommentMark, resolveExact, type AttachedTextAnchor } from './comments/editorAnchors';
import { useAiProvenanceTooltip } from './AiProvenanceTooltip';
import { createClipboardHandlers } from './clipboard';
import { useEditorContextMenu } from './EditorContextMenu';
import { createDocumentSaving } from './documentSaving';
import { createEditorHandle } from './editorHandle';
import { EditorFormattingToolbar } from './FormattingToolbar';
import { EditorLinkToolbar } from './LinkForm';
import { closeYDoc, initialYDoc, rememberEncodedState, YJS_FRAGMENT } from './editorState';
import { afterPaint, mountWithoutScrollMeasuring } from './firstBuild';
import { markFrame, markOpen } from './openTiming';
import { createFindHighlightPlugin, findHighlightKey, findMatches, type FindHighlightData } from './find/findHighlight';
import { findIndex } from './find/findState';
import { registerEditorFlush, registerEditorHandle, takeEditorFocusRequest } from './handle';
import { editorHooks } from './hooks';
import { followLink, isValidLink, resolveDocumentFileUrl } from './links';
import { commentMarkExtension, docToMarkdown, headlessEditor, sourceOf, type AppBlockNoteEditor, type BodySource } from './markdown';
import { SPELLCHECK_MAX_BLOCKS, SPELLCHECK_NOTICE_MS, type EditorPaneProps } from './EditorPane';
import classes from './EditorPane.module.css';
import {
  commentHighlightKey,
  commentPresence,
  createCommentHighlightPlugin,
  createPendingCommentRangePlugin,
  type CommentData,
} from './plugins/commentHighlight';
import { aiProvenanceKey, createAiProvenancePlugin, createBlockExitPlugin, createEditFlashPlugin, createMarginDropPlugin, createShiftEnterPlugin, createTabStaysInTextPlugin, createTypedTextScrollPlugin } from './plugins/editPlugins';
import { deferYjsSync, flushBeforePositionMapping, type DeferredYjsSync } from './plugins/yjsSync';
import { installSelectionIdGuard } from './selectionGuard';
import { useDocumentStore } from './stores';

installSelectionIdGuard();

const log = createLogger('editor');

const LOCAL_USER = { name: 'Local', color: '#c96342' };
// How long after the document's first painted frame its blocks are first converted (that
// conversion reads the body's blocks as the file wrote them).
const WARM_UP_DELAY_MS = 1500;

export interface DocumentEditorProps extends EditorPaneProps {
  root: string;
  path: string;
  findQuery: string;
  findIndex: number;
  onFindMatchesChange: (count: number) => void;
}

export function DocumentEditor(props: DocumentEditorProps) {
  const { root, path, findQuery, findIndex: currentIndex } = props;
  const propsRef = useRef(props);
  propsRef.current = props;

  // The initial content is decided once per mount, from the store as it is now.
  const initial = useMemo(() => {
    markOpen('editor-render');
    const { document, documentState } = useDocumentStore.getState();
    const ydoc = initialYDoc(document, documentState);
    markOpen('content-built');
    // What the Yjs document last encoded, while nothing has changed in it since.
    const encoded = { state: null as Uint8Array | null };
    const changed = () => (encoded.state = null);
    ydoc.on('update', changed);
    return { document: document as DocumentRecord, ydoc, encoded, changed };
  }, []);
  const documentId = initial.document.id;
  // Blocks the writer leaves as they are are saved as the file wrote them.
  const sourceRef = useRef<BodySource | null>(null);
  const bodySource = () => (sourceRef.current ??= sourceOf(headlessEditor(), initial.document.body));
  const dataRef = useRef<CommentData>(commentData(documentId, propsRef.current));
  const findRef = useRef<FindHighlightData | null>(null);
  const editorRef = useRef<AppBlockNoteEditor | null>(null);

  // Text assistance and the writer's font size and provenance cue, kept in step with the settings.
  const textAssistance = useTextAssistanceExtension();
  const { fontSize } = useEditorFontSize();
  const { showProvenanceCue } = useAiProvenanceCue();

  const editor = useCreateBlockNote(
    withCollaboration({
      collaboration: { fragment: initial.ydoc.getXmlFragment(YJS_FRAGMENT), user: LOCAL_USER },
      extensions: [
        commentMarkExtension,
        createExtension({
          key: 'tavlinEditorPlugins',
          prosemirrorPlugins: [
            createCommentHighlightPlugin({
              getData: () => dataRef.current,
              onCommentAnchorCommit: (commentId, anchor) => commitAnchor(commentId, anchor),
            }),
            createFindHighlightPlugin(() => findRef.current),
            createMarginDropPlugin({ insertMarkdown: (markdown, blockId, side) => insertNear(markdown, blockId, side) }),
            createPendingCommentRangePlugin(),
            createEditFlashPlugin(),
            createAiProvenancePlugin(),
            createShiftEnterPlugin(),
            createBlockExitPlugin(),
            createTabStaysInTextPlugin(() => Boolean(editorRef.current?.getExtension(FormattingToolbarExtension)?.store.state)),
            createTypedTextScrollPlugin(),
          ],
        }),
        textAssistance.extension,
      ],
      domAttributes: textAssistance.domAttributes,
      links: { isValidLink, onClick: (event: MouseEvent) => onLinkClick(event) },
      resolveFileUrl: resolveDocumentFileUrl,
      trailingBlock: false,
      // The engine's base rules come with the editor's own stylesheet (engineBase.css). Left to
      // the engine, they are added to the page only once the view is built, and taken away again
      // when it closes: each opening would then lay out the whole document twice.
      _tiptapOptions: { injectCSS: false },
    }),
    [],
  ) as unknown as AppBlockNoteEditor;
  const created = useRef(false);
  if (!created.current) {
    created.current = true;
    markOpen('editor-created');
  }
  mountWithoutScrollMeasuring(editor);
  editorRef.current = editor;
  // The Yjs mirroring of a change runs after the frame that shows it is painted.
  const ySync = useRef<DeferredYjsSync | null>(null);
  const encodeState = () => {
    ySync.current?.flush();
    const state = Y.encodeStateAsUpdate(initial.ydoc);
    const view = editor.prosemirrorView;
    if (view && !view.isDestroyed) {
      rememberEncodedState(documentId, state, docToMarkdown(editor, view.state.doc, bodySource()).body);
      initial.encoded.state = state;
    }
    return state;
  };

  function insertNear(markdown: string, blockId: string, side: 'before' | 'after'): 'inserted' | 'empty' | 'missing-block' {
    const blocks = editor.tryParseMarkdownToBlocks(markdown);
    if (blocks.length === 0) return 'empty';
    if (!editor.getBlock(blockId)) return 'missing-block';
    editor.insertBlocks(blocks, blockId, side);
    return 'inserted';
  }

  function commitAnchor(commentId: string, anchor: AttachedTextAnchor) {
    const view = editor.prosemirrorView;
    const tr = view.state.tr;
    removeCommentMark(tr, commentId);
    const resolved = resolveForCommit(view.state.doc, anchor);
    if (resolved) addCommentMark(tr, commentId, resolved.from, resolved.to);
    view.dispatch(tr);
    const stored: CommentAnchor = { state: 'attached', text_snapshot: anchor.text_snapshot, prefix: '', suffix: '' };
    return Promise.resolve(editorHooks().updateCommentAnchor(documentId, commentId, stored)).then(() => {});
  }

  // ---- change pipeline and saving ----
  const saving = useMemo(() => createDocumentSaving({ root, path, documentId, editor, bodySource, encodeState }), []);
  const spellNoticeShown = useRef(false);
  const cancelNotice = useRef<(() => void) | null>(null);

  const updateSpellcheck = () => {
    const view = editor.prosemirrorView;
    if (!view) return;
    const blocks = view.state.doc.firstChild?.childCount ?? 0;
    const setting = textAssistanceSetting.read().spellcheck;
    const tooLong = blocks >= SPELLCHECK_MAX_BLOCKS;
    const spellcheck = tooLong || !setting ? 'false' : 'true';
    // Set only when it changes: the web view may check the whole text again on each set.
    if (view.dom.getAttribute('spellcheck') !== spellcheck) view.dom.setAttribute('spellcheck', spellcheck);
    if (tooLong && setting && !spellNoticeShown.current) {
      spellNoticeShown.current = true;
      // Shown once the document's first frame is painted: a notice entering the page measures
      // itself, and in the mount that measure would lay out the whole new document at once,
      // ahead of the frame that lays it out anyway.
      cancelNotice.current = afterPaint(() =>
        notify({
          title: 'Spellcheck paused on long document',
          message: `Disabled above ${SPELLCHECK_MAX_BLOCKS} blocks for performance. Toggle in Settings to override.`,
          tone: 'info',
          autoClose: SPELLCHECK_NOTICE_MS,
        }),
      );
    }
  };

  // Reported when it changes, not with every edit: the frame re-renders on each report.
  const lastPresence = useRef<string | null>(null);
  const reportPresence = () => {
    const view = editor.prosemirrorView;
    if (!view) return;
    const presence = commentPresence(view.state);
    const key = JSON.stringify(presence);
    if (key === lastPresence.current) return;
    lastPresence.current = key;
    propsRef.current.onCommentRangePresenceChange?.(presence);
  };

  useApplyTextAssistance(editor, textAssistance.settings);
  // After the settings' attributes: a long document keeps spell checking paused.
  useEffect(() => updateSpellcheck(), [textAssistance.settings]);
  useAiProvenanceAttribute(editor, showProvenanceCue);
  useEffect(() => {
    const element = editor.domElement as HTMLElement | undefined;
    if (element) element.style.fontSize = `${fontSize}px`;
  }, [editor, editor.domElement, fontSize]);

  useEffect(() => {
    markOpen('view-mounted');
    const timingFrame = requestAnimationFrame(() => markFrame(editor.domElement));
    if (editor.prosemirrorView) ySync.current = deferYjsSync(editor.prosemirrorView);
    if (ySync.current) flushBeforePositionMapping(editor as unknown as { getExtension: (key: string) => unknown }, ySync.current);
    if (!ySync.current) log.debug('Yjs mirroring runs with every change');
    // While the writer types, the export waits for a pause in the typing; whatever reads the
    // record through the store takes in pending edits first, and leaving the editor exports them.
    const off = editor.onChange(() => {
      reportPresence();
      updateSpellcheck();
      saving.changed(editor.prosemirrorView?.hasFocus() ?? false);
    });
    const unregisterPending = useDocumentStore.getState().registerPendingEdits(saving.exportNow);
    const dom = editor.prosemirrorView?.dom;
    dom?.addEventListener('blur', saving.exportNow);
    updateSpellcheck();
    // Converting every block once, after the document shows, keeps the first keystroke light.
    // The pause is counted from the painted frame: a long document's first frame can take longer
    // than the pause itself, and the conversion would then hold back the text's first paint.
    const cancelWarmUp = afterPaint(() => {
      const v = editor.prosemirrorView;
      if (v && !v.isDestroyed) docToMarkdown(editor, v.state.doc, bodySource());
    }, WARM_UP_DELAY_MS);
    const unregister = registerEditorHandle(createEditorHandle(editor, encodeState));
    const unregisterSave = editorHooks().registerSaveHandlers(
      () => saving.save(false),
      async () => (await saving.save(true)) !== null,
    );
    const unregisterFlush = registerEditorFlush(() => saving.save(false));
    // A document just created is written into at once.
    if (takeEditorFocusRequest(path)) editor.focus();
    return () => {
      ySync.current?.flush();
      cancelWarmUp();
      cancelAnimationFrame(timingFrame);
      cancelNotice.current?.();
      off?.();
      unregisterPending();
      dom?.removeEventListener('blur', saving.exportNow);
      unregister();
      unregisterSave();
      unregisterFlush();
      saving.close();
      initial.ydoc.off('update', initial.changed);
      closeYDoc(documentId, initial.ydoc, initial.encoded.state);
    };
    // The editor lives for the whole mount.
  }, []);

  // ---- comment data ----
  const lastKeys = useRef<{ data: string; anchors: string } | null>(null);
  useEffect(() => {
    const push = () => {
      const view = editor.prosemirrorView;
      if (!view) return;
      // A provenance mark goes with its annotation.
      const gone = [...(aiProvenanceKey.getState(view.state)?.keys() ?? [])].filter((id) => !editorHooks().annotationExists(id));
      for (const id of gone) view.dispatch(view.state.tr.setMeta(aiProvenanceKey, { type: 'clear', id }));
      const data = commentData(documentId, propsRef.current);
      const dataKey = JSON.stringify([
        data.comments.map((c) => [c.id, c.author, c.body]),
        data.colorScheme,
        data.activeCommentId,
        data.railActiveCommentId,
        data.pendingCreateAnchor,
        data.isStreamingActiveDoc,
      ]);
      const anchorKey = JSON.stringify(data.comments.map((c) => [c.id, c.anchor]));
      dataRef.current = data;
      if (lastKeys.current && lastKeys.current.data === dataKey && lastKeys.current.anchors === anchorKey) return;
      lastKeys.current = { data: dataKey, anchors: anchorKey };
      view.dispatch(view.state.tr.setMeta(commentHighlightKey, { data: true }));
      reportPresence();
    };
    push();
    return editorHooks().subscribeComments(push);
  }, [props.activeCommentId, props.railActiveCommentId, props.pendingCommentCreateAnchor]);

  // ---- find ----
  useEffect(() => {
    const view = editor.prosemirrorView;
    if (!view) return;
    if (!findQuery && !findRef.current?.matches.length) {
      props.onFindMatchesChange(0);
      return;
    }
    const matches = findQuery ? findMatches(view.state.doc, findQuery) : [];
    const index = findIndex.clamp(currentIndex, matches.length);
    findRef.current = { matches, currentIndex: index };
    const tr = view.state.tr.setMeta(findHighlightKey, findRef.current);
    if (matches[index]) tr.setSelection(TextSelection.create(view.state.doc, matches[index].from)).scrollIntoView();
    view.dispatch(tr);
    if (matches[index]) {
      const dom = view.domAtPos(matches[index].from).node as Node;
      (dom.nodeType === Node.ELEMENT_NODE ? (dom as HTMLElement) : dom.parentElement)?.scrollIntoView?.({ block: 'center' });
    }
    props.onFindMatchesChange(matches.length);
  }, [findQuery, currentIndex]);

  // While another document opens, this one takes no edits. The engine's own flag is flipped:
  // a change of the view's editable prop would mount the whole view again, which in a long
  // document costs as much as opening it.
  const editable = useDocumentStore((s) => s.pendingRelativePath === null);
  useEffect(() => {
    editor.isEditable = editable;
  }, [editor, editable]);
  const provenance = useAiProvenanceTooltip();
  const linkToolbar = useMemo(() => (p: LinkToolbarProps) => <EditorLinkToolbar {...p} documentId={documentId} />, []);
  const clipboard = useMemo(() => createClipboardHandlers(() => editor.prosemirrorView?.state ?? null, documentId), []);
  const custom = props.toolbar;
  // The menus and toolbars over the text (formatting, link, slash menu) are set up once the
  // text is painted: mounting them with a long document costs as much as a tenth of a second,
  // and nothing can call them up before the writer selects or types.
  const [menusReady, setMenusReady] = useState(false);
  useEffect(() => afterPaint(() => setMenusReady(true)), []);
  const menu = useEditorContextMenu(editor, documentId, () => {
    const p = propsRef.current;
    if (!p.toolbar) return {};
    return {
      onAddComment: p.toolbar.onAddComment,
      onExtractBit: p.onExtractBit,
      onMoveToMargin: p.onMoveToMargin,
      onPlaceBit: p.onPlaceBit,
      selectionSkillEntries: p.selectionSkillEntries,
    };
  });
  return (
    <ContextMenu items={menu.items} position={menu.position} onClose={menu.close}>
      <div
        className={`${classes.editor} editor-body`}
        data-testid="document-editor"
        data-document-id={documentId}
        onContextMenu={menu.onContextMenu}
        onMouseDown={menu.onMouseDown}
        onMouseOver={provenance.onMouseOver}
        onMouseOut={provenance.onMouseOut}
        {...clipboard}
      >
        <BlockNoteView
          editor={editor}
          theme="dark"
          sideMenu={false}
          slashMenu={menusReady}
          linkToolbar={false}
          formattingToolbar={menusReady && !custom && !props.hideFormattingToolbar}
        >
          {menusReady && custom && !props.hideFormattingToolbar && (
            <EditorFormattingToolbar
              documentId={documentId}
              actions={{ onAddComment: custom.onAddComment, onExtractBit: props.onExtractBit, onMoveToMargin: props.onMoveToMargin }}
            />
          )}
          {menusReady && <LinkToolbarController linkToolbar={linkToolbar} />}
        </BlockNoteView>
        {menu.position &&
          menu.boxes.map((box, i) => (
            <div key={i} className={classes.selectionBox} style={{ left: box.left, top: box.top, width: box.width, height: box.height }} aria-hidden="true" />
          ))}
        {provenance.tooltip}
      </div>
    </ContextMenu>
  );
}

function commentData(documentId: string, props: EditorPaneProps): CommentData {
  const hooks = editorHooks();
  return {
    comments: hooks.documentComments(documentId),
    colorScheme: 'dark',
    activeCommentId: props.activeCommentId ?? null,
    railActiveCommentId: props.railActiveCommentId ?? null,
    pendingCreateAnchor: props.pendingCommentCreateAnchor ?? null,
    isStreamingActiveDoc: hooks.isStreamingActiveDoc(documentId),
    onCommentClick: (id) => props.onCommentClickInEditor?.(id),
    onCommentRailClick: (range) => props.onCommentRailClickInEditor?.(range),
  };
}

// The drag built the anchor from the current document, so its offsets resolve exactly.
const resolveForCommit = (doc: Parameters<typeof docToMarkdown>[1], anchor: AttachedTextAnchor) => resolveExact(doc, anchor);

/** A click on a link goes where the link leads; other clicks are the editor's. */
function onLinkClick(event: MouseEvent): boolean {
  const anchor = (event.target as HTMLElement | null)?.closest('a[href]') as HTMLAnchorElement | null;
  if (!anchor) return false;
  event.preventDefault();
  followLink(anchor.getAttribute('href') ?? '');
  return true;
}
