// Small record and text helpers shared by the stores.

/** An empty record when the value is undefined, else a record with that one key (null kept). */
export function optionalField<K extends string, V>(key: K, value: V | undefined): Partial<Record<K, V>> {
  return value === undefined ? {} : ({ [key]: value } as Record<K, V>);
}

/** Heading text compared loosely: no "#" marks, no closing punctuation, one-blank spacing, lower case. */
export function normalizeHeadingText(text: string): string {
  return text
    .replace(/\s+/gu, ' ')
    .trim()
    .replace(/^#{1,6}\s*/u, '')
    .replace(/[.!?,;:]+$/u, '')
    .toLowerCase();
}

// A sentence ends at ".", "!" or "?", optionally followed by one closing quote or bracket, when
// white space or the end of the text comes next.
const SENTENCE_END = /[.!?]["')\]]?(?=\s|$)/gu;

/** The text up to the end of its n-th sentence, trimmed; the whole text when it has fewer. */
export function firstSentences(text: string, n: number): string {
  if (n <= 0) return text;
  let count = 0;
  for (const match of text.matchAll(SENTENCE_END)) {
    count += 1;
    if (count === n) return text.slice(0, match.index + match[0].length).trim();
  }
  return text;
}

const AGENTS_FILE = 'AGENTS.md';

/** The project folder whose brief file a change touched, or null. */
export function marginChangeTarget(change: { kind: string; relative_path?: string }): string | null {
  if (change.kind === 'rename') return null;
  const path = change.relative_path;
  if (!path || !path.startsWith('documents/') || !path.endsWith(`/${AGENTS_FILE}`)) return null;
  const segments = path.split('/').filter((segment) => segment !== '');
  if (segments.length < 3) return null;
  return segments[segments.length - 2];
}
