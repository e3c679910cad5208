// The two readers, each in its own chunk: a PDF's first open loads no Markdown code and a
// Markdown source's none of pdf.js. Their code can be loaded before they first render (when a
// source is selected, or at rest for a workspace holding PDF sources).
import { lazyWithPreload } from '../../app';

export const PdfSourceView = lazyWithPreload(() => import('./PdfReader').then((m) => m.PdfSourceView));
export const MarkdownReader = lazyWithPreload(() => import('./MarkdownReader').then((m) => m.MarkdownReader));

/** Loads the PDF reader's code (pdf.js with it), and with `startWorker` starts pdf.js's worker too. */
export function preloadPdfReader({ startWorker = false }: { startWorker?: boolean } = {}): void {
  // The view loads it again and reports what fails.
  PdfSourceView.preload().catch(() => undefined);
  if (startWorker)
    void import('./PdfReader')
      .then((reader) => reader.warmPdfWorker())
      .catch(() => undefined);
}
