import { createRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { CONDITION_WAIT } from '../../core/testing/waits';
import { cleanupUi, renderUi } from '../../ui/testing/render';

// A document of many pages, each a sheet with one line of text, standing in for pdf.js.
const PAGES = 50;
vi.mock('./pdfjs', () => {
  const page = (pageNo: number) => ({
    getViewport: ({ scale }: { scale: number }) => ({ width: 600 * scale, height: 800 * scale }),
    render: () => ({ promise: Promise.resolve(), cancel: () => {} }),
    streamTextContent: () => `page ${pageNo}`,
  });
  class TextLayer {
    constructor(private readonly options: { textContentSource: string; container: HTMLElement }) {}
    render() {
      const span = document.createElement('span');
      span.textContent = this.options.textContentSource;
      this.options.container.append(span);
      return Promise.resolve();
    }
  }
  return {
    RENDERING_CANCELLED: 'RenderingCancelledException',
    TextLayer,
    warmPdfWorker: () => undefined,
    warmPdfPages: () => Promise.resolve(),
    loadPdfDocument: () => ({
      promise: Promise.resolve({ numPages: PAGES, getPage: (n: number) => Promise.resolve(page(n)) }),
      destroy: () => Promise.resolve(),
    }),
  };
});

const { PdfCanvas } = await import('./PdfReader');
type Handle = import('./PdfReader').PdfCanvasHandle;

afterEach(cleanupUi);

function open() {
  const ref = createRef<Handle>();
  renderUi(
    <PdfCanvas
      ref={ref}
      bytes={new Uint8Array([1])}
      onError={() => {
        throw new Error('the document failed to open');
      }}
      highlightsByPage={new Map()}
      activeAnnotationId={null}
      onOpenAnnotation={() => {}}
      pendingRange={null}
      findByPage={new Map()}
      findQuery=""
      focusedFindMatchKey={null}
    />,
  );
  return ref;
}

const pagesInColumn = () => [...document.querySelectorAll('[data-pdf-page-no]')].map((p) => Number(p.getAttribute('data-pdf-page-no')));
const pagesToCome = () => Number(document.querySelector('[data-pdf-pages-to-come]')?.getAttribute('data-pdf-pages-to-come') ?? 0);

describe('the pages of a long PDF', () => {
  it('are all in the column, in order, a few frames after it opens, each page not yet there keeping its place', async () => {
    open();
    await vi.waitFor(() => expect(pagesInColumn().length).toBeGreaterThan(0), CONDITION_WAIT);
    await vi.waitFor(() => {
      const shown = pagesInColumn();
      expect(shown.length + pagesToCome()).toBe(PAGES);
      expect(shown).toEqual(Array.from({ length: shown.length }, (_, i) => i + 1));
      expect(shown.length).toBe(PAGES);
    }, CONDITION_WAIT);
    expect(document.querySelector('[data-pdf-pages-to-come]')).toBeNull();
  });

  it('gives a page asked for by its number (a highlight or find match on it) as soon as it opens', async () => {
    const ref = open();
    await vi.waitFor(() => expect(pagesInColumn().length).toBeGreaterThan(0), CONDITION_WAIT);
    const layer = await ref.current?.ensureTextLayer(PAGES);
    expect(layer?.textContent).toBe(`page ${PAGES}`);
    expect(layer?.closest('[data-pdf-page-no]')?.getAttribute('data-pdf-page-no')).toBe(String(PAGES));
    expect(await ref.current?.ensureTextLayer(PAGES + 1)).toBeNull();
  });
});
