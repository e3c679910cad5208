import { describe, expect, it } from 'vitest';

import {
  collapseWhitespace,
  compareByCreatedAt,
  escapeRegExp,
  firstLine,
  firstParagraph,
  indexById,
  isActivationKey,
  isCmdEnter,
  isCmdShiftEnter,
  lowerCaseKeepingOffsets,
  isShiftEnter,
  ownCopy,
  pluralSuffix,
  stripPrefix,
  trimOrEmpty,
  trimToNull,
  trimToUndefined,
  truncateText,
  updateById,
  removeById,
} from './helpers';
import { hashSourceText, sha256Hex, sha256HexAsync } from './hash';

describe('text helpers at their edges', () => {
  it.each([
    ['truncate keeps a short text', truncateText('abc', 3), 'abc'],
    ['truncate cuts with the ellipsis', truncateText('abcdef', 4), 'abc…'],
    ['truncate trims blanks before the ellipsis', truncateText('abc  def', 5), 'abc…'],
    ['truncate keeps nothing when the ellipsis is longer', truncateText('ab', 1, '...'), '...'],
    ['collapse', collapseWhitespace('  a \n\t b  '), 'a b'],
    ['first line', firstLine('  a b \nc'), 'a b'],
    ['first paragraph', firstParagraph('a\nb\n\nc'), 'a\nb'],
    ['trimOrEmpty of undefined', trimOrEmpty(undefined), ''],
    ['plural of 0', pluralSuffix(0), 's'],
    ['plural of 1', pluralSuffix(1), ''],
    ['prefix, case-insensitive', stripPrefix('Doc-1', 'doc-', { caseInsensitive: true }), '1'],
    ['prefix, exact case', stripPrefix('Doc-1', 'doc-'), 'Doc-1'],
    ['regexp escape', escapeRegExp('a.b*(c)|[d]\\'), 'a\\.b\\*\\(c\\)\\|\\[d\\]\\\\'],
  ])('%s', (_name, actual, expected) => expect(actual).toBe(expected));

  it.each(['', 'a', 'Field notes, draft 3', 'quote " backslash \\ tab \t line\nbreak', 'ünïcödé and 漢字 and 🌊', 'lone \ud800 surrogate \udc00'])(
    'an own copy of %j is the same text',
    (text) => expect(ownCopy(`<${text}>`.slice(1, -1))).toBe(text),
  );

  it('blank texts become null or nothing', () => {
    expect(trimToNull('   ')).toBeNull();
    expect(trimToUndefined(null)).toBeUndefined();
    expect(trimToUndefined('  x ')).toBe('x');
  });
});

describe('record helpers', () => {
  const list = [
    { id: 'b', created_at: '2024-01-01', v: 1 },
    { id: 'a', created_at: '2024-01-01', v: 2 },
  ];
  it('update by id with a value or a function, index with the later record winning', () => {
    expect(updateById(list, 'a', (r) => ({ ...r, v: 9 }))[1].v).toBe(9);
    expect(updateById(list, 'b', { id: 'b', created_at: 'x', v: 5 })[0].v).toBe(5);
    expect(indexById([...list, { id: 'a', created_at: '', v: 3 }]).get('a')?.v).toBe(3);
  });
  it('with an id repeated, update and remove act on its first record only', () => {
    const repeated = [...list, { id: 'b', created_at: '2024-02-01', v: 3 }];
    expect(updateById(repeated, 'b', (r) => ({ ...r, v: 0 })).map((r) => r.v)).toEqual([0, 2, 3]);
    expect(removeById(repeated, 'b').map((r) => r.v)).toEqual([2, 3]);
  });
  it('orders by created_at, then id', () => {
    expect([...list].sort(compareByCreatedAt).map((r) => r.id)).toEqual(['a', 'b']);
  });
});

describe('key helpers', () => {
  it.each([
    [isCmdEnter, { key: 'Enter', metaKey: true }, true],
    [isCmdEnter, { key: 'Enter', ctrlKey: true }, true],
    [isCmdEnter, { key: 'Enter', metaKey: true, shiftKey: true }, false],
    [isCmdShiftEnter, { key: 'Enter', ctrlKey: true, shiftKey: true }, true],
    [isShiftEnter, { key: 'Enter', shiftKey: true }, true],
    [isShiftEnter, { key: 'Enter', shiftKey: true, ctrlKey: true }, false],
    [isActivationKey, { key: 'Spacebar' }, true],
    [isActivationKey, { key: 'Tab' }, false],
  ])('%o on %o is %s', (helper, event, expected) => expect(helper(event)).toBe(expected));
});

describe('content hashes', () => {
  it('match the standard SHA-256 digests', () => {
    expect(sha256Hex('')).toBe('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
    expect(sha256Hex('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
    expect(sha256Hex('a'.repeat(1000))).toBe('41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3');
    expect(sha256Hex('é')).toBe(sha256Hex(new Uint8Array([0xc3, 0xa9])));
  });
  it('the digest off the page thread gives the same hashes', async () => {
    const bytes = new Uint8Array(70_000).map((_, i) => (i * 13) % 256);
    for (const content of ['', 'abc', 'é', bytes, bytes.subarray(5, 69)]) expect(await sha256HexAsync(content)).toBe(sha256Hex(content));
  });
  it('source text hashes ignore CRLF and trailing white space', () => {
    expect(hashSourceText('a\r\nb  \n\n')).toBe(sha256Hex('a\nb'));
  });
});

describe('lower case for finding', () => {
  it.each([
    ['Harbour WALL', 'harbour wall'],
    ['İstanbul', 'İstanbul'],
    ['ÉCOLE', 'école'],
    ['', ''],
  ])('%s reads %s, as long as it was', (text, lower) => {
    expect(lowerCaseKeepingOffsets(text)).toBe(lower);
    expect(lowerCaseKeepingOffsets(text)).toHaveLength(text.length);
  });
});
