// Opening a long document lays it out once.
//
// The view builds the whole document in one change as it mounts (the Yjs binding renders its
// content then). Where the web view has no scroll anchoring of its own (WebKit), the editor
// engine keeps the text at the window's top still across a change by measuring there before and
// after it; after this first change that measure lays out the whole document at once, and the
// engine's placeholder styles, added to the page a moment later in the same mount, make the
// window lay it all out again before it can paint. Nothing has been scrolled while the document
// is first built, so there is nothing to keep still: for the mount the engine is told the web
// view anchors the scroll itself (it asks the element's style whether it knows the property),
// and every change after the mount is measured as before.
//
// The first change also puts every block of the document into the view's block list, one after
// another. Done in the page, each block that joins the live page on its own costs the web view
// work of its own (about a tenth of a millisecond a block, measured in WebKit: the larger part of
// building a long document's view). The view is therefore mounted on its element while the
// element's box is out of the page, and the box goes back to its place, with the whole text, in
// one insertion before the mount returns: nothing is painted in between, and the page never shows
// the box missing.

import { markOpen, probeOpen } from './openTiming';

interface Mountable {
  mount: (element: HTMLElement) => void;
}

const wrapped = new WeakSet<Mountable>();

/**
 * Runs `run` once the next frame is painted (and `delayMs` after that); returns what cancels it.
 * Work that can wait for the writer to see the text is started here, not in the mount.
 */
export function afterPaint(run: () => void, delayMs = 0): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => (timer = setTimeout(run, delayMs)));
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

export function mountWithoutScrollMeasuring(editor: Mountable): void {
  if (wrapped.has(editor)) return;
  wrapped.add(editor);
  const mount = editor.mount;
  editor.mount = (element) => {
    markOpen('view-mount');
    const style = element?.style as unknown as Record<string, unknown> | undefined;
    // A web view that anchors the scroll itself needs none of this.
    const pretend = style !== undefined && !('overflowAnchor' in style);
    if (pretend) style.overflowAnchor = 'auto';
    // Built out of the page, the text joins it at once (see above). The element's box is what
    // leaves the page, the element staying in it: the engine's parts find their places beside the
    // text from the element's parent as the view is built.
    const box = element?.parentElement ?? null;
    const holder = box?.parentNode ?? null;
    const next = box?.nextSibling ?? null;
    if (box && holder) holder.removeChild(box);
    try {
      mount(element);
    } finally {
      if (box && holder && box.parentNode === null) holder.insertBefore(box, next?.parentNode === holder ? next : null);
      if (pretend) delete style.overflowAnchor;
      markOpen('view-built');
      probeOpen('view-built', element);
    }
  };
}
