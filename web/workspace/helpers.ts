// Small pure helpers on texts, record lists and key events, shared by every store and view so
// that all callers behave alike at the edges (blank texts, missing ids, modifier keys).
import { useRef } from 'react';

// ---- text ----

export function collapseWhitespace(text: string): string {
  return text.replace(/\s+/gu, ' ').trim();
}

/**
 * The text in lower case with every offset kept: a character whose lower case is longer ("İ"
 * becomes "i" and a combining dot) stays as it is, so a match found in the result lies at the
 * same offsets in the text.
 */
export function lowerCaseKeepingOffsets(text: string): string {
  const lower = text.toLowerCase();
  if (lower.length === text.length) return lower;
  let out = '';
  for (const ch of text) {
    const folded = ch.toLowerCase();
    out += folded.length === ch.length ? folded : ch;
  }
  return out;
}

export function stripLeadingNewlines(text: string): string {
  return text.replace(/^\n+/u, '');
}

export function stripNewlines(text: string): string {
  return text.replace(/\n/gu, '');
}

export function trimToNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

export function trimToUndefined(text: string | null | undefined): string | undefined {
  if (text === null || text === undefined) return undefined;
  const trimmed = text.trim();
  return trimmed === '' ? undefined : trimmed;
}

export function trimOrEmpty(text: string | null | undefined): string {
  return text === null || text === undefined ? '' : text.trim();
}

export function isBlank(text: string | null | undefined): boolean {
  return text === null || text === undefined || text.trim() === '';
}

export function isNotBlank(text: string | null | undefined): text is string {
  return !isBlank(text);
}

/**
 * The same text in a string of its own. The script engine keeps the whole text a slice was cut
 * from alive as long as the slice lives, so values kept for long (list entries, index entries)
 * are copied out of the file texts they were parsed from. The copy has to be built character by
 * character: the web view's engine answers a slice of a joined text that falls within one of its
 * parts with a slice of that part, the file text again. Reading the text back from JSON builds
 * it anew, and gives back every string as it was (lone surrogates included).
 */
export function ownCopy(text: string): string {
  return text.length < 2 ? text : (JSON.parse(JSON.stringify(text)) as string);
}

export function truncateText(text: string, max: number, ellipsis = '…'): string {
  if (text.length <= max) return text;
  const keep = Math.max(0, max - ellipsis.length);
  return text.slice(0, keep).trimEnd() + ellipsis;
}

export function firstLine(text: string): string {
  const end = text.indexOf('\n');
  return (end < 0 ? text : text.slice(0, end)).trim();
}

export function firstParagraph(text: string): string {
  const match = /\n{2,}/u.exec(text);
  return (match ? text.slice(0, match.index) : text).trim();
}

export function capitalize(text: string): string {
  return text.length === 0 ? text : text.charAt(0).toUpperCase() + text.slice(1);
}

export function includesIgnoreCase(text: string, part: string): boolean {
  return text.toLowerCase().includes(part.toLowerCase());
}

export function equalsIgnoreCase(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

export function stripPrefix(text: string, prefix: string, options: { caseInsensitive?: boolean } = {}): string {
  const starts = options.caseInsensitive
    ? text.toLowerCase().startsWith(prefix.toLowerCase())
    : text.startsWith(prefix);
  return starts ? text.slice(prefix.length) : text;
}

export function pluralSuffix(count: number, suffix = 's'): string {
  return count === 1 ? '' : suffix;
}

export function joinTruthy(parts: ReadonlyArray<string | null | undefined | false>, separator: string): string {
  return parts.filter((part): part is string => typeof part === 'string' && part !== '').join(separator);
}

/** Parts joined with a NUL character: a sort key whose parts never run into each other. */
export function compositeKey(...parts: ReadonlyArray<string | number>): string {
  return parts.map(String).join('\u0000');
}

export function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/gu, '\\$&');
}

// ---- record lists ----

export interface WithId {
  id: string;
}

export function findById<T extends WithId>(list: readonly T[], id: string | null | undefined): T | undefined {
  return list.find((record) => record.id === id);
}

// A list may hold two records of one id (a sync merge, a copied folder): the operations by id
// act on the first of them, as findById finds it, and leave the others as they are.

export function updateById<T extends WithId>(list: readonly T[], id: string, patch: T | ((record: T) => T)): T[] {
  const index = list.findIndex((record) => record.id === id);
  if (index < 0) return [...list];
  const next = [...list];
  next[index] = typeof patch === 'function' ? (patch as (record: T) => T)(list[index]) : patch;
  return next;
}

export function removeById<T extends WithId>(list: readonly T[], id: string): T[] {
  const index = list.findIndex((record) => record.id === id);
  return index < 0 ? [...list] : [...list.slice(0, index), ...list.slice(index + 1)];
}

export function indexById<T>(list: readonly T[], key: (record: T) => string = (record) => (record as WithId).id): Map<string, T> {
  const map = new Map<string, T>();
  for (const record of list) map.set(key(record), record);
  return map;
}

export function compareByCreatedAt(a: { created_at: string; id: string }, b: { created_at: string; id: string }): number {
  return a.created_at.localeCompare(b.created_at) || a.id.localeCompare(b.id);
}

// ---- key events ----

export interface KeyLike {
  key: string;
  metaKey?: boolean;
  ctrlKey?: boolean;
  shiftKey?: boolean;
}

export const isEscapeKey = (event: KeyLike): boolean => event.key === 'Escape';
export const isEnterKey = (event: KeyLike): boolean => event.key === 'Enter';
export const isTabKey = (event: KeyLike): boolean => event.key === 'Tab';
export const isArrowUpKey = (event: KeyLike): boolean => event.key === 'ArrowUp';
export const isArrowDownKey = (event: KeyLike): boolean => event.key === 'ArrowDown';

export function hasCmdOrCtrl(event: KeyLike): boolean {
  return Boolean(event.metaKey || event.ctrlKey);
}

export function isCmdEnter(event: KeyLike): boolean {
  return isEnterKey(event) && hasCmdOrCtrl(event) && !event.shiftKey;
}

export function isCmdShiftEnter(event: KeyLike): boolean {
  return isEnterKey(event) && hasCmdOrCtrl(event) && Boolean(event.shiftKey);
}

export function isShiftEnter(event: KeyLike): boolean {
  return isEnterKey(event) && Boolean(event.shiftKey) && !hasCmdOrCtrl(event);
}

export function isActivationKey(event: KeyLike): boolean {
  return event.key === 'Enter' || event.key === ' ' || event.key === 'Space' || event.key === 'Spacebar';
}

/** A reference whose current value is the latest value given, set on every render. */
export function useLatestRef<T>(value: T): { current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

// ---- time ----

/** Now as an ISO-8601 UTC text with milliseconds and "Z". */
export function nowIso(): string {
  return new Date().toISOString();
}
