import { describe, expect, it } from 'vitest';

import {
  abortError,
  errorKind,
  errorMessage,
  ignoreNotFound,
  isAbortError,
  isNotFoundError,
  isRetryableErrorKind,
  notFoundRecordError,
  readOrDefault,
  saveFailedMessage,
} from './errors';
import { drainQueue, EMPTY_QUEUE, requestNavigation, useNavigationQueue } from './navigation';
import { firstSentences, marginChangeTarget, normalizeHeadingText, optionalField } from './recordText';

describe('error helpers', () => {
  it.each([
    ['No such file or directory (os error 2)', true],
    ['Source "s1" NOT FOUND', true],
    ['permission denied (os error 13)', false],
  ])('isNotFoundError(%j) is %s', (text, expected) => {
    expect(isNotFoundError(text)).toBe(expected);
    expect(isNotFoundError(new Error(text))).toBe(expected);
  });

  it('reads through not-found failures only', async () => {
    await expect(readOrDefault(() => Promise.reject('not found'), () => 'fallback')).resolves.toBe('fallback');
    await expect(readOrDefault(() => Promise.reject(new Error('EACCES')), () => 'x')).rejects.toThrow('EACCES');
    await expect(ignoreNotFound(() => Promise.reject('no such file'))).resolves.toBeUndefined();
    await expect(ignoreNotFound(() => Promise.reject('busy'))).rejects.toBe('busy');
  });

  it('names kinds, aborts and messages', () => {
    expect(errorMessage(new Error('m'))).toBe('m');
    expect(errorMessage(42)).toBe('42');
    expect(isAbortError(abortError('stop'))).toBe(true);
    expect(isAbortError(new Error('AbortError'))).toBe(false);
    expect(errorKind({ kind: 'rate_limit' })).toBe('rate_limit');
    expect(errorKind({ kind: 3 })).toBeUndefined();
    expect(isRetryableErrorKind('idle_timeout')).toBe(true);
    expect(isRetryableErrorKind('auth')).toBe(false);
    expect(notFoundRecordError('Source', 's1').message).toBe('Source "s1" not found');
    expect(saveFailedMessage('bit', new Error('EIO'))).toBe('Failed to save bit: EIO');
  });
});

describe('record and text helpers', () => {
  it('optionalField keeps null and drops undefined', () => {
    expect(optionalField('origin', undefined)).toEqual({});
    expect(optionalField('origin', null)).toEqual({ origin: null });
  });

  it.each([
    ['##  Methods  and   Data?!', 'methods and data'],
    ['Plain Heading', 'plain heading'],
    ['####### Seven', '# seven'],
  ])('normalizeHeadingText(%j) is %j', (text, expected) => {
    expect(normalizeHeadingText(text)).toBe(expected);
  });

  it.each([
    ['One. Two! Three?', 2, 'One. Two!'],
    ['He said "stop." Then left.', 1, 'He said "stop."'],
    ['Version 1.5 is out. Yes.', 1, 'Version 1.5 is out.'],
    ['(See above.) Next.', 1, '(See above.)'],
    ['No end here', 1, 'No end here'],
    ['  Only one.  ', 3, '  Only one.  '],
    ['Any text', 0, 'Any text'],
  ])('firstSentences(%j, %i) is %j', (text, n, expected) => {
    expect(firstSentences(text, n)).toBe(expected);
  });

  it.each([
    [{ kind: 'modify', relative_path: 'documents/Thesis/AGENTS.md' }, 'Thesis'],
    [{ kind: 'create', relative_path: 'documents/a/b/AGENTS.md' }, 'b'],
    [{ kind: 'modify', relative_path: 'documents/AGENTS.md' }, null],
    [{ kind: 'modify', relative_path: 'documents//AGENTS.md' }, null],
    [{ kind: 'modify', relative_path: 'sources/x/AGENTS.md' }, null],
    [{ kind: 'rename', relative_path: 'documents/Thesis/AGENTS.md' }, null],
    [{ kind: 'remove' }, null],
  ])('marginChangeTarget(%j) is %j', (change, expected) => {
    expect(marginChangeTarget(change)).toBe(expected);
  });
});

describe('navigation queue', () => {
  it('drains requests in order and returns the same empty list when there are none', () => {
    expect(drainQueue()).toBe(EMPTY_QUEUE);
    expect(drainQueue()).toBe(EMPTY_QUEUE);
    requestNavigation({ kind: 'document', id: 'd1' });
    const before = useNavigationQueue.getState().queue;
    requestNavigation({ kind: 'source', id: 's1', source_path: 'sources/s1.md' });
    expect(useNavigationQueue.getState().queue).not.toBe(before);
    expect(drainQueue()).toEqual([
      { kind: 'document', id: 'd1' },
      { kind: 'source', id: 's1', source_path: 'sources/s1.md' },
    ]);
    expect(useNavigationQueue.getState().queue).toBe(EMPTY_QUEUE);
    expect(Object.isFrozen(EMPTY_QUEUE)).toBe(true);
  });
});
