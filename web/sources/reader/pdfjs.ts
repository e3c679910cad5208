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

/**
 * A one-page document with one line of text in a standard font, built here so that warming
 * pdf.js needs no file.
 */
export function tinyPdf(): Uint8Array {
  const text = 'BT /F1 12 Tf 10 20 Td (Morva) Tj ET';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 36] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    `<< /Length ${text.length} >>\nstream\n${text}\nendstream`,
  ];
  let body = '%PDF-1.4\n';
  const offsets = objects.map((object, i) => {
    const at = body.length;
    body += `${i + 1} 0 obj\n${object}\nendobj\n`;
    return at;
  });
  const xref = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((at) => `${String(at).padStart(10, '0')} 00000 n \n`).join('')}`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(body);
}

let pagesWarmed: Promise<void> | null = null;

/**
 * Has pdf.js parse a tiny document once and build its page's drawing operations and text, so
 * that the first real page does not pay for pdf.js's parsing and font code running for the
 * first time. It draws to no canvas: drawing one as well made the first real page no faster.
 * The document is released when done; a failure only means no warming.
 */
export function warmPdfPages(): Promise<void> {
  pagesWarmed ??= (async () => {
    const task = loadPdfDocument(tinyPdf());
    try {
      const page = await (await task.promise).getPage(1);
      await page.getOperatorList();
      await page.getTextContent();
    } finally {
      await task.destroy();
    }
  })().catch(() => undefined);
  return pagesWarmed;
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
