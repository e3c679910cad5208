// Record identifiers and slugs.

function randomUuid(): string {
  return globalThis.crypto.randomUUID();
}

/** prefix + "-" + 8 random lower-case hex digits; the 8 digits alone without a prefix. */
export function makeId(prefix?: string): string {
  const part = randomUuid().slice(0, 8);
  return prefix ? `${prefix}-${part}` : part;
}

/** prefix + "-" + a whole random UUID ("ws-", the first folder's "f-"). */
export function makeFullId(prefix: string): string {
  return `${prefix}-${randomUuid()}`;
}

export function makeTaskId(): string {
  return `task_${randomUuid()}`;
}

const pad2 = (n: number): string => String(n).padStart(2, '0');

/** "YYYY-MM-DD-HHMM-" + 6 hex digits, from the local date and time. */
export function makeBitId(now: Date = new Date()): string {
  const hex = randomUuid().replace(/-/gu, '').slice(0, 6);
  return `${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}-${pad2(now.getHours())}${pad2(now.getMinutes())}-${hex}`;
}

/**
 * The ids a bit may carry: the generated form ("YYYY-MM-DD-HHMM-" + 6 hex digits) and any id
 * of letters, digits, "_" and "-" (a bit written by hand or by another tool). The bit schema and
 * the bit path accept exactly these, so a bit that can be read can also be saved and deleted,
 * and none of them can name a path outside the bits folder.
 */
export const BIT_ID_PATTERN = /^[A-Za-z0-9_-]{1,128}$/u;
export const TASK_ID_PATTERN = /^task_[A-Za-z0-9_-]+$/u;

const SLUG_MAX = 60;

export function slugify(title: string): string {
  const slug = title
    .toLowerCase()
    .replace(/['"]/gu, '')
    .replace(/[^a-z0-9]+/gu, '-')
    .replace(/^-+|-+$/gu, '')
    .slice(0, SLUG_MAX);
  return slug === '' ? 'untitled' : slug;
}
