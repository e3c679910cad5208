// The PDF reader: a source's PDF drawn page by page with pdf.js, a selectable text layer over each
// page, and the source's highlights and find matches painted on the pages they fall on. Only
// pages near the view hold canvas pixels; the others keep their size so scrolling stays put.
import {
  forwardRef,
  memo,
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type MutableRefObject,
  type RefObject,
} from 'react';

import { createLogger, errorMessage } from '../../core';
import { PixelSquareLoader } from '../../ui';
import { cssEscape } from '../../editor';
import type { Annotation, ProvSidecar, SourceRecord } from '../../workspace';
import { loadPdfDocument, RENDERING_CANCELLED, TextLayer, warmPdfWorker, type PDFDocumentProxy, type RenderTask } from './pdfjs';
import {
  canvasPixelRatio,
  findKeysByPage,
  findQueryRanges,
  findQuoteRange,
  fitZoom,
  pageHolding,
  pdfHighlightsByPage,
  type FindMatch,
  type PdfHighlightEntry,
} from './pdfText';
import { createDrawScheduler, type DrawScheduler } from './drawScheduler';
import { PendingRangeOverlay } from './PendingRangeOverlay';
import classes from './reader.module.css';
import { useSourcePdfBytes } from './sourceFiles';

export { PendingRangeOverlay } from './PendingRangeOverlay';
export { useSourcePdfBytes, useSourceProv, type PdfBytesState } from './sourceFiles';
export { warmPdfPages, warmPdfWorker } from './pdfjs';

const log = createLogger('sources.pdf');

export const REFIT_QUIET_MS = 180;
export const REFIT_MIN_CHANGE = 0.01;
export const CANVAS_NEAR_MARGIN_PX = 1200;
export const TEXT_LAYER_NEAR_MARGIN_PX = 200;
export const FIND_ELEMENT_FRAMES = 8;
/**
 * Pages that join the column in one frame. Mounting a long document's pages all at once holds
 * the page for longer than a frame; the pages still to come keep their place in the column, so
 * its length and the scroll bar are the same from the start.
 */
export const PAGES_PER_FRAME = 12;

// ---- boxes ----

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}
export type HighlightBox = Box & { annotationId: string; author: string };
export type FindBox = Box & { matchKey: string };

function boxesOf(range: Range, origin: DOMRect): Box[] {
  return [...range.getClientRects()]
    .filter((r) => r.width > 0 && r.height > 0)
    .map((r) => ({ left: r.left - origin.left, top: r.top - origin.top, width: r.width, height: r.height }));
}

const boxStyle = (b: Box) => ({ left: b.left, top: b.top, width: b.width, height: b.height });

export function PdfHighlightLayer({ boxes, activeAnnotationId }: { boxes: readonly HighlightBox[]; activeAnnotationId: string | null }) {
  return (
    <>
      {boxes.map((b, i) => (
        <div
          key={`${b.annotationId}:${i}`}
          className={classes.highlightBox}
          data-source-annotation-id={b.annotationId}
          data-author={b.author}
          data-active={b.annotationId === activeAnnotationId ? 'true' : undefined}
          aria-hidden="true"
          style={boxStyle(b)}
        />
      ))}
    </>
  );
}

export function PdfFindMatchLayer({ boxes, focusedFindMatchKey }: { boxes: readonly FindBox[]; focusedFindMatchKey: string | null }) {
  return (
    <>
      {boxes.map((b, i) => {
        const focused = b.matchKey === focusedFindMatchKey;
        return (
          <div
            key={`${b.matchKey}:${i}`}
            className={[classes.findBox, focused ? 'find-match-current' : 'find-match'].join(' ')}
            data-find-match-id={b.matchKey}
            data-find-focused={focused ? 'true' : undefined}
            aria-hidden="true"
            style={boxStyle(b)}
          />
        );
      })}
    </>
  );
}

// ---- nearness ----

interface Nearness {
  observe(element: Element, onChange: (near: boolean) => void): () => void;
  disconnect(): void;
}

function createNearness(root: Element | null, marginPx: number): Nearness {
  const handlers = new Map<Element, (near: boolean) => void>();
  const observer = new IntersectionObserver((entries) => entries.forEach((e) => handlers.get(e.target)?.(e.isIntersecting)), {
    root,
    rootMargin: `${marginPx}px 0px`,
  });
  return {
    observe(element, onChange) {
      handlers.set(element, onChange);
      observer.observe(element);
      return () => {
        handlers.delete(element);
        observer.unobserve(element);
      };
    },
    disconnect: () => observer.disconnect(),
  };
}

/** The nearest ancestor set to scroll vertically, whether or not it overflows yet. */
function scrollRootOf(element: Element | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return null;
}

// ---- pages ----

export interface PdfPageHandle {
  ensureTextLayer(): Promise<HTMLElement | null>;
  scrollIntoView(): void;
}

export interface PdfPageProps {
  doc: PDFDocumentProxy;
  pageNo: number;
  scale: number;
  onError: () => void;
  register: (pageNo: number, handle: PdfPageHandle | null) => void;
  highlights: readonly PdfHighlightEntry[];
  activeAnnotationId: string | null;
  onOpenAnnotation: (id: string) => void;
  findMatchKeys: readonly string[];
  findQuery: string;
  focusedFindMatchKey: string | null;
  estimatedHeight: number;
  /** The page's size at zoom 1 until the page itself has been measured. */
  baseSize: { width: number; height: number };
  canvasNearness: Nearness | null;
  textNearness: Nearness | null;
  scheduler: DrawScheduler;
  /** Drawn without waiting for the first report of nearness (the page a document opens at). */
  nearAtFirst?: boolean;
}

export const PdfPage = memo(function PdfPage({
  doc,
  pageNo,
  scale,
  onError,
  register,
  highlights,
  activeAnnotationId,
  onOpenAnnotation,
  findMatchKeys,
  findQuery,
  focusedFindMatchKey,
  estimatedHeight,
  baseSize,
  canvasNearness,
  textNearness,
  scheduler,
  nearAtFirst = false,
}: PdfPageProps) {
  const wrapperRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const layerRef = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(nearAtFirst);
  const [size, setSize] = useState(baseSize);
  const [layerVersion, setLayerVersion] = useState(0);
  const [wrapperVersion, setWrapperVersion] = useState(0);
  const [highlightBoxes, setHighlightBoxes] = useState<HighlightBox[]>([]);
  const [findBoxes, setFindBoxes] = useState<FindBox[]>([]);
  const textLayer = useRef<{ scale: number; promise: Promise<HTMLElement | null> } | null>(null);
  // The page's pixels come first: a text layer built because the page came near waits until
  // they are drawn at the current zoom.
  const pixels = useRef({ drawn: false, waiting: new Set<() => void>() });
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;

  const ensureTextLayer = useCallback((): Promise<HTMLElement | null> => {
    if (textLayer.current?.scale === scale) return textLayer.current.promise;
    const token = { scale, promise: Promise.resolve<HTMLElement | null>(null) };
    token.promise = (async () => {
      const page = await doc.getPage(pageNo);
      const layer = layerRef.current;
      if (!layer) return null;
      layer.replaceChildren();
      await new TextLayer({ textContentSource: page.streamTextContent(), container: layer, viewport: page.getViewport({ scale }) }).render();
      if (textLayer.current === token) setLayerVersion((v) => v + 1);
      return layer;
    })().catch((error: unknown) => {
      log.warn(`pdf text layer render failed: ${errorMessage(error)}`, { page_no: pageNo });
      return null;
    });
    textLayer.current = token;
    return token.promise;
  }, [doc, pageNo, scale]);

  // A new zoom empties the text layer; it is built again when the page comes near.
  useEffect(() => {
    return () => {
      textLayer.current = null;
      layerRef.current?.replaceChildren();
    };
  }, [doc, pageNo, scale]);

  useEffect(() => {
    register(pageNo, { ensureTextLayer, scrollIntoView: () => wrapperRef.current?.scrollIntoView({ block: 'center' }) });
    return () => register(pageNo, null);
  }, [register, pageNo, ensureTextLayer]);

  useEffect(() => {
    const wrapper = wrapperRef.current;
    if (!wrapper || !canvasNearness) return;
    return canvasNearness.observe(wrapper, setNear);
  }, [canvasNearness]);

  useEffect(() => {
    const wrapper = wrapperRef.current;
    if (!wrapper || !textNearness) return;
    let near = false;
    const build = () => {
      pixels.current.waiting.delete(build);
      if (near) void scheduler.draw(ensureTextLayer, () => near, 'text').catch(() => undefined);
    };
    const stop = textNearness.observe(wrapper, (isNear) => {
      near = isNear;
      if (!isNear) pixels.current.waiting.delete(build);
      else if (pixels.current.drawn) build();
      else pixels.current.waiting.add(build);
    });
    return () => {
      near = false;
      pixels.current.waiting.delete(build);
      stop();
    };
  }, [textNearness, ensureTextLayer, scheduler]);

  useEffect(() => {
    const wrapper = wrapperRef.current;
    if (!wrapper) return;
    const observer = new ResizeObserver(() => setWrapperVersion((v) => v + 1));
    observer.observe(wrapper);
    // Out of view the page skips its layout (content-visibility), and the rectangles of its
    // text are not to be had then: boxes measured meanwhile are measured again once it is laid
    // out for the view, told by the page's change of state or, where that is not reported, by
    // its coming into view.
    const remeasure = () => setWrapperVersion((v) => v + 1);
    const onVisibility = (event: Event) => {
      if (!(event as Event & { skipped?: boolean }).skipped) remeasure();
    };
    wrapper.addEventListener('contentvisibilityautostatechange', onVisibility);
    const inView = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) remeasure();
    });
    inView.observe(wrapper);
    return () => {
      observer.disconnect();
      inView.disconnect();
      wrapper.removeEventListener('contentvisibilityautostatechange', onVisibility);
    };
  }, []);

  // The canvas: pixels only while near; far away its buffer is released and its size kept.
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    if (!near) {
      canvas.width = 0;
      canvas.height = 0;
      wrapperRef.current?.removeAttribute('data-pdf-rendered');
      return;
    }
    let cancelled = false;
    let task: RenderTask | null = null;
    void scheduler
      .draw(async () => {
        const page = await doc.getPage(pageNo);
        if (cancelled) return;
        const viewport = page.getViewport({ scale });
        const ratio = canvasPixelRatio(window.devicePixelRatio, viewport.width, viewport.height);
        canvas.width = Math.floor(viewport.width * ratio);
        canvas.height = Math.floor(viewport.height * ratio);
        canvas.style.width = `${Math.floor(viewport.width)}px`;
        canvas.style.height = `${Math.floor(viewport.height)}px`;
        setSize((current) =>
          current.width === viewport.width / scale && current.height === viewport.height / scale ? current : { width: viewport.width / scale, height: viewport.height / scale },
        );
        task = page.render({ canvas, viewport, ...(ratio !== 1 ? { transform: [ratio, 0, 0, ratio, 0, 0] } : {}) });
        await task.promise;
        if (cancelled) return;
        wrapperRef.current?.setAttribute('data-pdf-rendered', 'true');
        pixels.current.drawn = true;
        for (const waiting of [...pixels.current.waiting]) waiting();
      }, () => !cancelled)
      .catch((error: unknown) => {
        if (cancelled || (error as { name?: string } | null)?.name === RENDERING_CANCELLED) return;
        log.error('pdf page render failed', { page_no: pageNo, error: errorMessage(error) });
        onErrorRef.current();
      });
    return () => {
      cancelled = true;
      pixels.current.drawn = false;
      task?.cancel();
    };
  }, [doc, pageNo, scale, near, scheduler]);

  useEffect(() => {
    if (!near || highlights.length === 0) return setHighlightBoxes([]);
    let cancelled = false;
    void ensureTextLayer().then((layer) => {
      const wrapper = wrapperRef.current;
      if (cancelled || !layer || !wrapper) return;
      const origin = wrapper.getBoundingClientRect();
      const boxes: HighlightBox[] = [];
      for (const h of highlights) {
        const range = findQuoteRange(layer, h.quote);
        if (!range) {
          log.warn('pdf highlight paint miss', { annotation_id: h.annotationId, page_no: pageNo });
          continue;
        }
        for (const b of boxesOf(range, origin)) boxes.push({ ...b, annotationId: h.annotationId, author: h.author });
      }
      setHighlightBoxes(boxes);
    });
    return () => {
      cancelled = true;
    };
  }, [near, highlights, ensureTextLayer, layerVersion, wrapperVersion, pageNo]);

  useEffect(() => {
    if (!near || findQuery.trim() === '' || findMatchKeys.length === 0) return setFindBoxes([]);
    let cancelled = false;
    void ensureTextLayer().then((layer) => {
      const wrapper = wrapperRef.current;
      if (cancelled || !layer || !wrapper) return;
      const ranges = findQueryRanges(layer, findQuery);
      if (ranges.length !== findMatchKeys.length)
        log.warn('pdf find paint count mismatch', { page_no: pageNo, occurrences: ranges.length, matches: findMatchKeys.length });
      const origin = wrapper.getBoundingClientRect();
      const boxes: FindBox[] = [];
      ranges.forEach((range, i) => {
        const matchKey = findMatchKeys[i] ?? `${pageNo}:find:${i}`;
        for (const b of boxesOf(range, origin)) boxes.push({ ...b, matchKey });
      });
      setFindBoxes(boxes);
    });
    return () => {
      cancelled = true;
    };
  }, [near, findQuery, findMatchKeys, ensureTextLayer, layerVersion, wrapperVersion, pageNo]);

  const onClick = (event: ReactMouseEvent<HTMLDivElement>) => {
    const wrapper = wrapperRef.current;
    if (!wrapper) return;
    const origin = wrapper.getBoundingClientRect();
    const x = event.clientX - origin.left;
    const y = event.clientY - origin.top;
    const hit = highlightBoxes.find((b) => x >= b.left && x <= b.left + b.width && y >= b.top && y <= b.top + b.height);
    if (hit) onOpenAnnotation(hit.annotationId);
  };

  const width = Math.floor(size.width * scale);
  const height = Math.floor(size.height * scale);
  return (
    <div
      ref={wrapperRef}
      className={classes.pageWrapper}
      data-pdf-page-no={pageNo}
      style={{ ['--total-scale-factor' as string]: scale, minHeight: estimatedHeight, containIntrinsicSize: `auto ${width}px auto ${Math.max(height, estimatedHeight)}px` }}
      onClick={onClick}
    >
      <canvas ref={canvasRef} className={classes.pageCanvas} style={{ width, height }} aria-label={`Page ${pageNo}`} />
      <div ref={layerRef} className="textLayer" />
      <PdfHighlightLayer boxes={highlightBoxes} activeAnnotationId={activeAnnotationId} />
      <PdfFindMatchLayer boxes={findBoxes} focusedFindMatchKey={focusedFindMatchKey} />
    </div>
  );
});

// ---- the column ----

export interface PdfCanvasHandle {
  ensureTextLayer(pageNo: number): Promise<HTMLElement | null>;
  scrollPageIntoView(pageNo: number): void;
}

export interface PdfCanvasProps {
  bytes: Uint8Array;
  onError: () => void;
  readerRef?: MutableRefObject<HTMLElement | null>;
  highlightsByPage: ReadonlyMap<number, readonly PdfHighlightEntry[]>;
  activeAnnotationId: string | null;
  onOpenAnnotation: (id: string) => void;
  pendingRange: Range | null;
  findByPage: ReadonlyMap<number, readonly string[]>;
  findQuery: string;
  focusedFindMatchKey: string | null;
}

const NO_HIGHLIGHTS: readonly PdfHighlightEntry[] = [];
const NO_KEYS: readonly string[] = [];

export const PdfCanvas = forwardRef<PdfCanvasHandle, PdfCanvasProps>(function PdfCanvas(
  { bytes, onError, readerRef, highlightsByPage, activeAnnotationId, onOpenAnnotation, pendingRange, findByPage, findQuery, focusedFindMatchKey },
  ref,
) {
  const columnRef = useRef<HTMLDivElement | null>(null);
  const [doc, setDoc] = useState<PDFDocumentProxy | null>(null);
  const [base, setBase] = useState<{ width: number; height: number } | null>(null);
  const [zoom, setZoom] = useState(1);
  const [nearness, setNearness] = useState<{ canvas: Nearness; text: Nearness } | null>(null);
  const registry = useRef(new Map<number, PdfPageHandle>());
  // How many pages are in the column so far, and who waits for a page still to come.
  const [mounted, setMounted] = useState(0);
  const wantPage = useRef<(pageNo: number) => void>(() => {});
  const awaited = useRef(new Map<number, Array<(handle: PdfPageHandle | null) => void>>());
  const pendingScroll = useRef<{ scroller: HTMLElement; top: number; ratio: number } | null>(null);
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;
  const onOpenRef = useRef(onOpenAnnotation);
  onOpenRef.current = onOpenAnnotation;
  // Stable for the pages, so a change above the column does not draw every page again.
  const pageError = useCallback(() => onErrorRef.current(), []);
  const pageOpen = useCallback((id: string) => onOpenRef.current(id), []);

  const setColumn = useCallback(
    (element: HTMLDivElement | null) => {
      columnRef.current = element;
      if (readerRef) readerRef.current = element;
    },
    [readerRef],
  );

  useEffect(() => {
    let cancelled = false;
    registry.current.clear();
    setDoc(null);
    setBase(null);
    const task = loadPdfDocument(bytes);
    task.promise
      .then(async (loaded) => {
        const first = await loaded.getPage(1);
        const viewport = first.getViewport({ scale: 1 });
        if (cancelled) return;
        setBase({ width: viewport.width, height: viewport.height });
        setZoom(fitZoom(columnRef.current?.clientWidth ?? 0, viewport.width));
        setDoc(loaded);
      })
      .catch((error: unknown) => {
        if (cancelled) return;
        log.error('pdf load failed', { error: errorMessage(error) });
        onErrorRef.current();
      });
    return () => {
      cancelled = true;
      void task.destroy();
    };
  }, [bytes]);

  // The pages are observed from their first render on, so the first ones are drawn without a
  // second pass over every page.
  const scheduler = useMemo(() => createDrawScheduler(), []);
  useLayoutEffect(() => {
    const root = scrollRootOf(columnRef.current);
    const next = { canvas: createNearness(root, CANVAS_NEAR_MARGIN_PX), text: createNearness(root, TEXT_LAYER_NEAR_MARGIN_PX) };
    setNearness(next);
    const onScroll = () => scheduler.scrolled();
    (root ?? window).addEventListener('scroll', onScroll, { passive: true });
    return () => {
      next.canvas.disconnect();
      next.text.disconnect();
      (root ?? window).removeEventListener('scroll', onScroll);
    };
  }, [scheduler]);

  // Refit to the column after resizing has been quiet for a moment, keeping the same part of
  // the document in view.
  useEffect(() => {
    const column = columnRef.current;
    if (!doc || !base || !column) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const observer = new ResizeObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        setZoom((old) => {
          const next = fitZoom(column.clientWidth, base.width);
          if (Math.abs(next - old) / old < REFIT_MIN_CHANGE) return old;
          const scroller = scrollRootOf(column);
          if (scroller) pendingScroll.current = { scroller, top: scroller.scrollTop, ratio: next / old };
          return next;
        });
      }, REFIT_QUIET_MS);
    });
    observer.observe(column);
    return () => {
      clearTimeout(timer);
      observer.disconnect();
    };
  }, [doc, base]);

  useLayoutEffect(() => {
    const pending = pendingScroll.current;
    if (!pending) return;
    pendingScroll.current = null;
    pending.scroller.scrollTop = pending.top * pending.ratio;
  }, [zoom]);

  const register = useCallback((pageNo: number, handle: PdfPageHandle | null) => {
    if (!handle) return void registry.current.delete(pageNo);
    registry.current.set(pageNo, handle);
    const waiting = awaited.current.get(pageNo);
    awaited.current.delete(pageNo);
    for (const take of waiting ?? []) take(handle);
  }, []);

  // The pages join the column a few per frame; one asked for sooner comes in at once with those
  // before it.
  useEffect(() => {
    const release = () => {
      for (const waiting of awaited.current.values()) for (const take of waiting) take(null);
      awaited.current.clear();
    };
    if (!doc) return setMounted(0);
    const total = doc.numPages;
    let count = 0;
    let frame = 0;
    const grow = (least: number) => {
      cancelAnimationFrame(frame);
      count = Math.min(total, Math.max(least, count + PAGES_PER_FRAME));
      setMounted(count);
      if (count < total) frame = requestAnimationFrame(() => grow(0));
    };
    wantPage.current = (pageNo) => {
      if (pageNo > count) grow(pageNo);
    };
    grow(0);
    return () => {
      cancelAnimationFrame(frame);
      wantPage.current = () => {};
      release();
    };
  }, [doc]);

  const pageHandle = useCallback((pageNo: number): Promise<PdfPageHandle | null> => {
    const handle = registry.current.get(pageNo);
    if (handle) return Promise.resolve(handle);
    if (!doc || pageNo < 1 || pageNo > doc.numPages) return Promise.resolve(null);
    return new Promise((resolve) => {
      awaited.current.set(pageNo, [...(awaited.current.get(pageNo) ?? []), resolve]);
      wantPage.current(pageNo);
    });
  }, [doc]);

  useImperativeHandle(
    ref,
    () => ({
      ensureTextLayer: (pageNo) => pageHandle(pageNo).then((handle) => handle?.ensureTextLayer() ?? null),
      scrollPageIntoView: (pageNo) => void pageHandle(pageNo).then((handle) => handle?.scrollIntoView()),
    }),
    [pageHandle],
  );

  const shown = doc ? Math.min(mounted, doc.numPages) : 0;
  const pageNumbers = useMemo(() => Array.from({ length: shown }, (_, i) => i + 1), [shown]);
  const toCome = doc ? doc.numPages - shown : 0;
  const estimatedHeight = base ? base.height * zoom : 0;
  return (
    <div ref={setColumn} className={classes.canvasColumn} data-pdf-pages={doc?.numPages}>
      {doc &&
        base &&
        pageNumbers.map((pageNo) => (
          <PdfPage
            key={pageNo}
            doc={doc}
            pageNo={pageNo}
            scale={zoom}
            onError={pageError}
            register={register}
            highlights={highlightsByPage.get(pageNo) ?? NO_HIGHLIGHTS}
            activeAnnotationId={activeAnnotationId}
            onOpenAnnotation={pageOpen}
            findMatchKeys={findByPage.get(pageNo) ?? NO_KEYS}
            findQuery={findQuery}
            focusedFindMatchKey={focusedFindMatchKey}
            estimatedHeight={estimatedHeight}
            baseSize={base}
            canvasNearness={nearness?.canvas ?? null}
            textNearness={nearness?.text ?? null}
            scheduler={scheduler}
            nearAtFirst={pageNo === 1}
          />
        ))}
      {doc && base && toCome > 0 && (
        <div aria-hidden="true" data-pdf-pages-to-come={toCome} style={{ height: `calc(${toCome} * (${estimatedHeight}px + var(--pdf-page-gap)) - var(--pdf-page-gap))`, flexShrink: 0 }} />
      )}
      <PendingRangeOverlay range={pendingRange} containerRef={columnRef} />
    </div>
  );
});

// ---- the view ----

export interface PdfSourceViewProps {
  source: SourceRecord;
  workspacePath: string | null;
  /** The source text's blocks, where highlights and find matches are counted. */
  blocks: readonly string[];
  annotations?: readonly Annotation[];
  prov: ProvSidecar | null;
  activeAnnotationId: string | null;
  onOpenAnnotation: (id: string) => void;
  pendingRange: Range | null;
  readerRef?: MutableRefObject<HTMLElement | null>;
  findMatchesByBlock: ReadonlyMap<number, readonly FindMatch[]>;
  focusedFindMatchKey?: string | null;
  findQuery: string;
}

const NO_ANNOTATIONS: readonly Annotation[] = [];

export function PdfSourceView({
  source,
  workspacePath,
  blocks,
  annotations = NO_ANNOTATIONS,
  prov,
  activeAnnotationId,
  onOpenAnnotation,
  pendingRange,
  readerRef,
  findMatchesByBlock,
  focusedFindMatchKey = null,
  findQuery,
}: PdfSourceViewProps) {
  const bytes = useSourcePdfBytes(workspacePath, source);
  const [failed, setFailed] = useState(false);
  useEffect(() => void warmPdfWorker(), []);
  const canvas = useRef<PdfCanvasHandle>(null);
  const ownReaderRef = useRef<HTMLElement | null>(null);
  const column = readerRef ?? ownReaderRef;
  useEffect(() => setFailed(false), [source.path]);

  const highlightsByPage = useMemo(() => pdfHighlightsByPage(annotations, blocks, prov, (message, fields) => log.warn(message, fields)), [annotations, blocks, prov]);
  const findByPage = useMemo(() => findKeysByPage(findMatchesByBlock, prov), [findMatchesByBlock, prov]);
  const activePage = activeAnnotationId ? pageHolding(highlightsByPage, (h) => h.annotationId === activeAnnotationId) : null;
  const focusedPage = focusedFindMatchKey ? pageHolding(findByPage, (k) => k === focusedFindMatchKey) : null;

  useEffect(() => {
    if (activePage === null) return;
    void canvas.current?.ensureTextLayer(activePage);
    canvas.current?.scrollPageIntoView(activePage);
  }, [activeAnnotationId, activePage]);

  useEffect(() => {
    if (focusedPage === null || !focusedFindMatchKey) return;
    let cancelled = false;
    let frame = 0;
    void canvas.current?.ensureTextLayer(focusedPage);
    canvas.current?.scrollPageIntoView(focusedPage);
    let tries = 0;
    const look = () => {
      if (cancelled) return;
      const found = column.current?.querySelector(`[data-find-match-id="${cssEscape(focusedFindMatchKey)}"]`);
      if (found) return found.scrollIntoView({ block: 'center' });
      if (tries++ < FIND_ELEMENT_FRAMES) frame = requestAnimationFrame(look);
    };
    look();
    return () => {
      cancelled = true;
      cancelAnimationFrame(frame);
    };
  }, [focusedFindMatchKey, focusedPage, column]);

  if (bytes.status === 'loading')
    return (
      <div className={classes.statusPane}>
        <PixelSquareLoader label="Loading PDF" />
      </div>
    );
  if (bytes.status === 'missing') return <div className={classes.statusPane}>This PDF isn't on this device yet.</div>;
  if (bytes.status === 'error' || failed) return <div className={classes.statusPane}>Couldn't open this PDF.</div>;
  return (
    <div className={classes.pdfStack}>
      {source.pdf?.extraction_status === 'needs_enhanced' && (
        <div className={classes.banner}>Text extraction unavailable for this PDF — enhanced extraction is coming in a later phase.</div>
      )}
      <PdfCanvas
        ref={canvas}
        bytes={bytes.bytes}
        onError={() => setFailed(true)}
        readerRef={column}
        highlightsByPage={highlightsByPage}
        activeAnnotationId={activeAnnotationId}
        onOpenAnnotation={onOpenAnnotation}
        pendingRange={pendingRange}
        findByPage={findByPage}
        findQuery={findQuery}
        focusedFindMatchKey={focusedFindMatchKey}
      />
    </div>
  );
}
