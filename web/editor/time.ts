// Time helpers for every view that shows a date. Stored timestamps are ISO-8601 UTC texts;
// what the writer sees is local time.
import dayjs from 'dayjs';

export { nowIso } from '../workspace';

export type Timestamp = string | number | Date | null | undefined;

export type DatePurpose = 'display' | 'displayWithYear' | 'marginStorage' | 'dateOnly' | 'monthDay' | 'date';

const FORMATS: Record<DatePurpose, string> = {
  display: 'MMM D, h:mm A',
  displayWithYear: 'MMM D, YYYY h:mm A',
  marginStorage: 'YYYY-MM-DD HH:mm',
  dateOnly: 'YYYY-MM-DD',
  monthDay: 'MMM D',
  date: 'MMM D, YYYY',
};

export function nowDate(): Date {
  return new Date();
}

/** Milliseconds since a time; NaN when it does not parse. */
export function msSince(t: Timestamp): number {
  const time = parseTimestamp(t);
  return time === null ? Number.NaN : Date.now() - time;
}

/** Milliseconds since the epoch, or null. "2024-01-02 10:00" reads like "2024-01-02T10:00". */
export function parseTimestamp(value: Timestamp): number | null {
  if (value === null || value === undefined) return null;
  let time: number;
  if (typeof value === 'string') time = Date.parse(value.replace(' ', 'T'));
  else if (value instanceof Date) time = value.getTime();
  else time = value;
  return Number.isFinite(time) ? time : null;
}

/** Newest first; a missing or unreadable time counts as the epoch. */
export function compareTimestampsDesc(a: Timestamp, b: Timestamp): number {
  return (parseTimestamp(b) ?? 0) - (parseTimestamp(a) ?? 0);
}

export function formatDate(value: Timestamp, purpose: DatePurpose = 'display'): string {
  if (value === null || value === undefined) return '';
  if (purpose === 'dateOnly' && typeof value === 'string') return value.trim();
  const time = parseTimestamp(value);
  if (time === null) return String(value);
  return dayjs(time).format(FORMATS[purpose]);
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

export function relativeTime(t: Timestamp, now: Timestamp = Date.now()): string {
  const time = parseTimestamp(t);
  const reference = parseTimestamp(now) ?? Date.now();
  if (time === null) return '';
  const elapsed = reference - time;
  if (elapsed < MINUTE) return 'just now';
  if (elapsed < HOUR) return `${Math.floor(elapsed / MINUTE)}m ago`;
  if (elapsed < DAY) return `${Math.floor(elapsed / HOUR)}h ago`;
  if (elapsed < 7 * DAY) return `${Math.floor(elapsed / DAY)}d ago`;
  return dayjs(time).format('MMM D');
}
