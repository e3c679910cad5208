// The editor's stored state: the Yjs document (fragment "prosemirror") kept beside each
// document, and how a fresh one is built from the Markdown body.
import { prosemirrorToYXmlFragment, yDocToProsemirror } from 'y-prosemirror';
import * as Y from 'yjs';

import type { DocumentRecord } from '../workspace';
import { docToMarkdown, headlessEditor, markdownToDoc, sourceOf, type AppBlockNoteEditor } from './markdown';

export const YJS_FRAGMENT = 'prosemirror';

// The body last read into blocks, and what it gave. The first time the editor's code loads, React
// may set aside the render that read the body (a newer update came meanwhile) and render the
// editor again: that render takes up what the first one read instead of reading a long body twice.
let lastRead: { editor: AppBlockNoteEditor; body: string; ranges: string; node: ReturnType<typeof markdownToDoc> } | null = null;

/** The editor's initial Yjs document: the stored state when there is one, else the body. */
export function initialYDoc(document: DocumentRecord | null, documentState: Uint8Array | null, editor: AppBlockNoteEditor = headlessEditor()): Y.Doc {
  if (documentState && documentState.byteLength > 0) {
    const kept = takeClosedYDoc(document?.id, documentState);
    if (kept) return kept;
    const ydoc = new Y.Doc();
    Y.applyUpdate(ydoc, documentState);
    return ydoc;
  }
  const ydoc = new Y.Doc();
  const body = document?.body ?? '';
  const ranges = document?.commentAnchorRanges ?? [];
  const key = JSON.stringify(ranges);
  const read = lastRead && lastRead.editor === editor && lastRead.body === body && lastRead.ranges === key ? lastRead.node : markdownToDoc(editor, body, ranges);
  lastRead = { editor, body, ranges: key, node: read };
  prosemirrorToYXmlFragment(read, ydoc.getXmlFragment(YJS_FRAGMENT));
  return ydoc;
}

/**
 * The body a stored state shows, written the way the editor writes it: blocks that still show
 * what a block of `over` holds are written as that body wrote them.
 */
export function stateBody(state: Uint8Array, editor: AppBlockNoteEditor = headlessEditor(), over?: string): string {
  const ydoc = new Y.Doc();
  Y.applyUpdate(ydoc, state);
  const node = yDocToProsemirror(editor.pmSchema, ydoc);
  return docToMarkdown(editor, node, over === undefined ? undefined : sourceOf(editor, over)).body;
}

// Leading and trailing white space aside (the same characters `\s` matches).
const normalised = (text: string): string => text.trim();

// The state each document's editor last encoded in this session, with the body it showed then:
// reading that same state back needs no decoding to know which body it shows.
const encodedThisSession = new Map<string, { state: Uint8Array; body: string }>();

export function rememberEncodedState(documentId: string, state: Uint8Array, body: string): void {
  encodedThisSession.set(documentId, { state, body });
}

// A long document's state is a megabyte or more: compared four bytes at a time where both start
// on such a boundary, the rest byte by byte (a callback for each byte costs several times more).
export function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  const length = a.byteLength;
  if (length !== b.byteLength) return false;
  let i = 0;
  if (a.byteOffset % 4 === 0 && b.byteOffset % 4 === 0) {
    const words = length >>> 2;
    const wa = new Uint32Array(a.buffer, a.byteOffset, words);
    const wb = new Uint32Array(b.buffer, b.byteOffset, words);
    for (let k = 0; k < words; k++) if (wa[k] !== wb[k]) return false;
    i = words * 4;
  }
  for (; i < length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * Whether a stored state still shows the document's body. A body changed while the program was
 * closed (or while the watcher was off) no longer matches, and the state must not win over it.
 */
export function stateMatchesBody(state: Uint8Array, document: DocumentRecord): boolean {
  const known = encodedThisSession.get(document.id);
  const shown = known && sameBytes(known.state, state) ? known.body : stateBody(state, headlessEditor(), document.body);
  return normalised(shown) === normalised(document.body);
}

// The Yjs document of the editor closed last, kept while it holds exactly the state it last
// encoded: reopening that document with those same bytes stored takes it up again instead of
// decoding them (a long document's state takes tens of milliseconds to decode). One at most, and
// let go when it is taken up, when another editor closes, or when the stored bytes differ.
let closed: { documentId: string; ydoc: Y.Doc; state: Uint8Array } | null = null;

/**
 * An editor closes with its Yjs document. `state` is what that document last encoded, with no
 * change since (null when it changed after, or never encoded): only then is it kept.
 */
export function closeYDoc(documentId: string, ydoc: Y.Doc, state: Uint8Array | null): void {
  closed?.ydoc.destroy();
  closed = null;
  if (state && encodedThisSession.get(documentId)?.state === state) closed = { documentId, ydoc, state };
  else ydoc.destroy();
}

function takeClosedYDoc(documentId: string | undefined, state: Uint8Array): Y.Doc | null {
  const kept = closed;
  closed = null;
  if (kept && kept.documentId === documentId && sameBytes(kept.state, state)) {
    // As a document decoded afresh would, it writes its changes under a new client of its own.
    kept.ydoc.clientID = crypto.getRandomValues(new Uint32Array(1))[0];
    return kept.ydoc;
  }
  kept?.ydoc.destroy();
  return null;
}
