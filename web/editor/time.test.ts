import { describe, expect, it } from 'vitest';

import { compareTimestampsDesc, formatDate, parseTimestamp, relativeTime } from './time';

const local = (y: number, mo: number, d: number, h: number, mi: number) => new Date(y, mo - 1, d, h, mi).toISOString();

describe('time helpers', () => {
  it.each([
    ['display', local(2024, 3, 5, 14, 7), 'Mar 5, 2:07 PM'],
    ['displayWithYear', local(2024, 3, 5, 9, 0), 'Mar 5, 2024 9:00 AM'],
    ['marginStorage', local(2024, 3, 5, 9, 4), '2024-03-05 09:04'],
    ['monthDay', local(2024, 12, 25, 9, 4), 'Dec 25'],
    ['date', local(2024, 12, 25, 9, 4), 'Dec 25, 2024'],
  ] as const)('formats %s', (purpose, value, expected) => {
    expect(formatDate(value, purpose)).toBe(expected);
  });

  it.each([
    [null, 'display', ''],
    [' 2024-01-02 ', 'dateOnly', '2024-01-02'],
    ['not a time', 'display', 'not a time'],
  ] as const)('formatDate(%j, %s) is %j', (value, purpose, expected) => {
    expect(formatDate(value, purpose)).toBe(expected);
  });

  it('reads a space-separated timestamp like an ISO one and refuses garbage', () => {
    expect(parseTimestamp('2024-01-02 10:00')).toBe(Date.parse('2024-01-02T10:00'));
    expect(parseTimestamp('garbage')).toBeNull();
    expect(parseTimestamp(null)).toBeNull();
  });

  it('sorts newest first with missing times last', () => {
    const list = ['2024-01-01T00:00:00.000Z', null, '2025-01-01T00:00:00.000Z', 'bad'];
    expect([...list].sort(compareTimestampsDesc)).toEqual(['2025-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z', null, 'bad']);
  });

  const now = Date.parse('2024-06-10T12:00:00.000Z');
  it.each([
    [59_000, 'just now'],
    [60_000, '1m ago'],
    [59 * 60_000, '59m ago'],
    [90 * 60_000, '1h ago'],
    [23 * 3_600_000, '23h ago'],
    [3 * 86_400_000, '3d ago'],
  ])('relativeTime of %i ms ago is %s', (ago, expected) => {
    expect(relativeTime(new Date(now - ago).toISOString(), now)).toBe(expected);
  });

  it('relativeTime gives the month and day after a week and nothing for garbage', () => {
    expect(relativeTime(local(2024, 5, 1, 12, 0), now)).toBe('May 1');
    expect(relativeTime('garbage', now)).toBe('');
  });
});
