import { describe, expect, it } from 'vitest';

import { isValidLink, linkTarget, normalizeTypedUrl } from './links';

describe('links', () => {
  it.each([
    ['https://example.org', true],
    ['mailto:a@b.c', true],
    ['morva://source/src_1', true],
    ['example.org/page', true],
    ['javascript:alert(1)', false],
    ['   ', false],
  ])('isValidLink(%j) is %s', (href, expected) => {
    expect(isValidLink(href)).toBe(expected);
  });

  it.each([
    [' example.org ', 'https://example.org'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['morva://document/d%201', 'morva://document/d%201'],
    ['', null],
  ])('normalises %j to %j', (typed, expected) => {
    expect(normalizeTypedUrl(typed)).toBe(expected);
  });

  it.each([
    ['https://example.org/x', { kind: 'external', href: 'https://example.org/x' }],
    ['mailto:a@b.c', { kind: 'external', href: 'mailto:a@b.c' }],
    ['example.org', { kind: 'refused' }],
    ['ftp://example.org', { kind: 'refused' }],
    ['file:///etc/passwd', { kind: 'refused' }],
    ['javascript:alert(1)', { kind: 'refused' }],
    ['morva://document/d1', { kind: 'navigate', request: { kind: 'document', id: 'd1' } }],
    ['morva://source/s1', { kind: 'navigate', request: { kind: 'source', id: 's1', source_path: 'sources/s1.md' } }],
    ['morva://annotation/gone', { kind: 'missing' }],
    ['morva://annotation/a1', { kind: 'navigate', request: { kind: 'annotation', id: 'a1', annotation_owner_kind: 'document', annotation_owner_id: 'd1' } }],
  ])('a click on %j', (href, expected) => {
    const lookups = {
      sourcePath: (id: string) => (id === 's1' ? 'sources/s1.md' : undefined),
      annotationOwner: (id: string) => (id === 'a1' ? ({ kind: 'document', id: 'd1' } as const) : undefined),
    };
    expect(linkTarget(href, lookups)).toEqual(expected);
  });
});
