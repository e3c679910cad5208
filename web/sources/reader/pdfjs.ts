// pdf.js as the reader uses it: the worker shipped with the front-end, the character maps, fonts,
// decoders and colour profiles served beside the page under "pdfjs/", and documents loaded from
// bytes. Loaded only with the PDF reader.
import { getDocument, GlobalWorkerOptions, PDFWorker, type PDFDocumentLoadingTask } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

export { TextLayer, type PDFDocumentProxy, type PDFPageProxy, type RenderTask } from 'pdfjs-dist';

/** The error name pdf.js gives a render that was cancelled on purpose. */
export const RENDERING_CANCELLED = 'RenderingCancelledException';

let configured = false;
let sharedWorker: PDFWorker | null = null;

/** pdf.js reads fetched streams with `for await`; the web view's streams may lack that. */
export function ensureAsyncIterableStreams(proto: { [Symbol.asyncIterator]?: unknown; getReader?: unknown } | undefined = globalThis.ReadableStream?.prototype): void {
  if (!proto || typeof proto[Symbol.asyncIterator] === 'function') return;
  Object.defineProperty(proto, Symbol.asyncIterator, {
    configurable: true,
    writable: true,
    value: function asyncIterator(this: ReadableStream) {
      const reader = this.getReader();
      return {
        next: () => reader.read(),
        return: async () => {
          await reader.cancel();
          reader.releaseLock();
          return { done: true, value: undefined };
        },
        [Symbol.asyncIterator]() {
          return this;
        },
      };
    },
  });
}

function assetUrl(folder: string): string {
  return new URL(`pdfjs/${folder}/`, document.baseURI).href;
}

/**
 * The one worker every document is parsed in. Starting a worker means loading and compiling
 * pdf.js's worker script, which takes longer than parsing a document, so it is started early
 * (while the PDF's bytes are still being read) and kept for the next document.
 */
export function warmPdfWorker(): PDFWorker {
  if (!configured) {
    GlobalWorkerOptions.workerSrc = workerUrl;
    ensureAsyncIterableStreams();
    configured = true;
  }
  if (!sharedWorker || sharedWorker.destroyed) sharedWorker = new PDFWorker();
  return sharedWorker;
}

/** Starts loading a document from a copy of the bytes (the worker takes ownership of what it gets). */
export function loadPdfDocument(bytes: Uint8Array): PDFDocumentLoadingTask {
  return getDocument({
    worker: warmPdfWorker(),
    data: bytes.slice(),
    cMapUrl: assetUrl('cmaps'),
    cMapPacked: true,
    standardFontDataUrl: assetUrl('standard_fonts'),
    wasmUrl: assetUrl('wasm'),
    iccUrl: assetUrl('iccs'),
    // Glyphs drawn as paths: with the web view painting on the CPU, drawing a page's text
    // through loaded font faces took about twice as long.
    disableFontFace: true,
  });
}
