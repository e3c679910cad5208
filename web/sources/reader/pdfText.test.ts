import { afterEach, describe, expect, it } from 'vitest';

import type { ProvSidecar } from '../../workspace';
import {
  anchorPdfSelection,
  blockIndexesOfPage,
  canvasPixelRatio,
  findKeysByPage,
  findQueryRanges,
  findQuoteRange,
  fitZoom,
  normalisedSearch,
  pageOfBlock,
  pdfHighlightsByPage,
} from './pdfText';
import { sourceHighlight } from './testing';

const prov = (pages: number[]): ProvSidecar => ({
  extractor: 'test',
  extractor_version: '1',
  page_count: Math.max(...pages),
  blocks: pages.map((page_no, block_index) => ({ block_index, page_no, bbox: [0, 0, 1, 1] })) as ProvSidecar['blocks'],
});

/** A text layer as pdf.js draws it: one span per text run. */
function layer(...runs: string[]): HTMLElement {
  const div = document.createElement('div');
  for (const run of runs) {
    const span = document.createElement('span');
    span.textContent = run;
    div.append(span);
  }
  document.body.append(div);
  return div;
}

afterEach(() => {
  document.body.replaceChildren();
  window.getSelection()?.removeAllRanges();
});

describe('zoom and canvas size', () => {
  it.each([
    [600, 612, 0.98],
    [2000, 612, 2],
    [200, 612, 0.5],
    [0, 612, 1.25],
  ])('a %d px column with a %d pt page gives zoom %d', (column, page, zoom) => {
    expect(fitZoom(column, page)).toBeCloseTo(zoom, 2);
  });

  it('keeps the display ratio unless the canvas would pass the pixel cap', () => {
    expect(canvasPixelRatio(2, 612 * 2, 792 * 2)).toBe(2);
    expect(canvasPixelRatio(undefined, 100, 100)).toBe(1);
    const ratio = canvasPixelRatio(2, 4000, 3000);
    expect(ratio).toBeCloseTo(Math.sqrt(2 ** 24 / 12_000_000), 6);
    expect(4000 * ratio * 3000 * ratio).toBeLessThanOrEqual(2 ** 24 + 1);
  });
});

describe('sidecar lookups', () => {
  it('finds the page of a block and the blocks of a page', () => {
    const sidecar = prov([1, 1, 2, 3, 2]);
    expect(pageOfBlock(sidecar, 3)).toBe(3);
    expect(pageOfBlock(sidecar, 9)).toBeNull();
    expect(blockIndexesOfPage(sidecar, 2)).toEqual([2, 4]);
    expect(blockIndexesOfPage(null, 2)).toEqual([]);
  });
});

describe('finding text in a page text layer', () => {
  it('finds a quote split over two spans with no space between them in the first pass', () => {
    const range = findQuoteRange(layer('The archive was ', 'sorted by date.'), 'was sorted');
    expect(range?.toString()).toBe('was sorted');
  });

  it('finds a quote that needs a space between spans in the second pass', () => {
    const range = findQuoteRange(layer('letters were', 'sorted by date'), 'were sorted');
    expect(range?.toString()).toBe('weresorted');
  });

  it('matches curly quotes, dashes and soft hyphens against the plain forms on the page', () => {
    const page = layer('He said "a well-known archive" ', "and it's there.");
    expect(findQuoteRange(page, '“a well–known archive”')?.toString()).toBe('"a well-known archive"');
    expect(findQuoteRange(page, 'it’s')?.toString()).toBe("it's");
    expect(findQuoteRange(layer('an archi', 'val record'), 'archi\u00adval')?.toString()).toBe('archival');
  });

  it('matches an accented letter however the page or the source spells its accent', () => {
    // A typeset page may draw the accent as a glyph of its own ("Poincar´e"); the source's text
    // holds the letter and a combining mark; a selection is read as one composed letter.
    const spellings = ['Poincaré', 'Poincare\u0301', 'Poincar\u00b4e'];
    for (const onPage of spellings)
      for (const quote of spellings) {
        const text = `after ${onPage} came`;
        const hit = normalisedSearch(text, `${quote} came`);
        expect(hit && text.slice(hit.start, hit.end), `${JSON.stringify(quote)} in ${JSON.stringify(onPage)}`).toBe(`${onPage} came`);
      }
  });

  it('gives null for a quote that is not on the page', () => {
    expect(findQuoteRange(layer('nothing here'), 'absent words')).toBeNull();
    expect(findQuoteRange(document.createElement('div'), 'x')).toBeNull();
  });

  it('finds every occurrence of a query, case-blind, including inside longer words', () => {
    const ranges = findQueryRanges(layer('Map the map', ' and a mapping.'), 'map');
    expect(ranges.map((r) => r.toString())).toEqual(['Map', 'map', 'map']);
    expect(findQueryRanges(layer('anything'), '   ')).toEqual([]);
    expect(findQueryRanges(layer('İzmir map', ' and the Map.'), 'map').map((r) => r.toString())).toEqual(['map', 'Map']);
  });

  it('normalised search ends before trailing white space', () => {
    const text = 'one “two” three';
    const hit = normalisedSearch(text, '"two"');
    expect(hit && text.slice(hit.start, hit.end)).toBe('“two”');
  });
});

describe('anchoring a selection on a page', () => {
  function pages(): HTMLElement {
    const reader = document.createElement('div');
    for (const [no, text] of [
      [1, 'Alpha beta gamma.'],
      [2, 'Delta epsilon zeta.'],
      [3, 'Eta theta iota.'],
    ] as const) {
      const page = document.createElement('div');
      page.setAttribute('data-pdf-page-no', String(no));
      const span = document.createElement('span');
      span.textContent = text;
      page.append(span);
      reader.append(page);
    }
    document.body.append(reader);
    return reader;
  }
  const select = (from: Node, fromOffset: number, to: Node, toOffset: number) => {
    const range = document.createRange();
    range.setStart(from, fromOffset);
    range.setEnd(to, toOffset);
    const selection = window.getSelection()!;
    selection.removeAllRanges();
    selection.addRange(range);
  };
  const textOf = (reader: HTMLElement, page: number) => reader.querySelector(`[data-pdf-page-no="${page}"] span`)!.firstChild!;
  const blocks = ['Alpha beta gamma.', 'Delta epsilon zeta.', 'Eta theta iota.'];

  it('anchors a selection to the block on its page', () => {
    const reader = pages();
    select(textOf(reader, 2), 6, textOf(reader, 2), 13);
    const anchor = anchorPdfSelection(reader, blocks, prov([1, 2, 3]));
    expect(anchor).toMatchObject({ state: 'attached', start: { block_index: 1, offset: 6 }, end: { block_index: 1, offset: 13 }, text_snapshot: 'epsilon' });
  });

  it('gives no anchor for a selection running from one page into the next', () => {
    const reader = pages();
    select(textOf(reader, 2), 0, textOf(reader, 3), 3);
    expect(anchorPdfSelection(reader, blocks, prov([1, 2, 3]))).toBeNull();
  });

  it('orphans a selection that matches no block', () => {
    const reader = pages();
    select(textOf(reader, 1), 0, textOf(reader, 1), 5);
    expect(anchorPdfSelection(reader, ['unrelated'], prov([1]))).toEqual({ state: 'orphaned', text_snapshot: 'Alpha' });
  });
});

describe('what each page paints', () => {
  const highlight = (id: string, snapshot: string, author: 'writer' | 'ai' = 'writer') => sourceHighlight(id, { snapshot, author, sourceId: 's' });

  it('groups highlights by the page of their block and reports blocks the sidecar lacks', () => {
    const warnings: unknown[] = [];
    const byPage = pdfHighlightsByPage(
      [highlight('a', 'epsilon'), highlight('b', 'iota', 'ai'), highlight('c', 'gamma')],
      ['Alpha beta gamma.', 'Delta epsilon zeta.', 'Eta theta iota.'],
      prov([1, 2]),
      (message, fields) => warnings.push({ message, fields }),
    );
    expect(byPage.get(2)).toEqual([{ annotationId: 'a', quote: 'epsilon', author: 'writer', blockIndex: 1 }]);
    expect(byPage.get(1)?.map((h) => h.annotationId)).toEqual(['c']);
    expect(warnings).toEqual([{ message: 'pdf highlight unresolved page', fields: { annotation_id: 'b', block_index: 2 } }]);
    expect(pdfHighlightsByPage([highlight('a', 'epsilon')], ['Delta epsilon'], null).size).toBe(0);
  });

  it('lists find keys per page in block order', () => {
    const matches = new Map([
      [2, [{ startOffset: 0, endOffset: 3, matchKey: 'find-2-0' }]],
      [0, [{ startOffset: 1, endOffset: 4, matchKey: 'find-0-1' }, { startOffset: 5, endOffset: 8, matchKey: 'find-0-5' }]],
      [7, [{ startOffset: 0, endOffset: 3, matchKey: 'find-7-0' }]],
    ]);
    expect([...findKeysByPage(matches, prov([1, 1, 1]))]).toEqual([[1, ['find-0-1', 'find-0-5', 'find-2-0']]]);
  });
});
