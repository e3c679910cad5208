// The two readers, each in its own chunk: a PDF's first open loads no Markdown code and a
// Markdown source's none of pdf.js. Their code can be loaded before they first render (when a
// source is selected, or at rest for a workspace holding PDF sources).
import { lazyWithPreload } from '../../core';

export const PdfSourceView = lazyWithPreload(() => import('./PdfReader').then((m) => m.PdfSourceView));
export const MarkdownReader = lazyWithPreload(() => import('./MarkdownReader').then((m) => m.MarkdownReader));

/**
 * Loads the PDF reader's code (pdf.js with it); resolves once it is there, or failed to come.
 * With `startWorker` it starts pdf.js's worker too, and with `warmPages` it also has pdf.js
 * parse a tiny document once.
 */
export function preloadPdfReader({ startWorker = false, warmPages = false }: { startWorker?: boolean; warmPages?: boolean } = {}): Promise<void> {
  // The view loads it again and reports what fails.
  const code = PdfSourceView.preload().then(
    () => undefined,
    () => undefined,
  );
  if (startWorker || warmPages)
    void import('./PdfReader')
      .then((reader) => {
        reader.warmPdfWorker();
        if (warmPages) return reader.warmPdfPages();
      })
      .catch(() => undefined);
  return code;
}
