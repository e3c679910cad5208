import { describe, expect, it } from 'vitest';

import { tinyPdf } from './pdfjs';

describe('tinyPdf', () => {
  it('is a document whose cross-reference table points at each of its objects', () => {
    const text = new TextDecoder().decode(tinyPdf());
    expect(text.startsWith('%PDF-1.4\n')).toBe(true);
    const startxref = Number(/startxref\n(\d+)\n%%EOF\n$/u.exec(text)?.[1]);
    expect(text.slice(startxref).startsWith('xref\n0 6\n')).toBe(true);
    const entries = [...text.slice(startxref).matchAll(/^(\d{10}) 00000 n $/gmu)].map((m) => Number(m[1]));
    expect(entries).toHaveLength(5);
    entries.forEach((at, i) => expect(text.slice(at).startsWith(`${i + 1} 0 obj\n`)).toBe(true));
    const stream = /<< \/Length (\d+) >>\nstream\n([^]*?)\nendstream/u.exec(text);
    expect(Number(stream?.[1])).toBe(stream?.[2]?.length);
  });
});
