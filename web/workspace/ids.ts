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

/** The form of a bit id; a bit id read from a file must have it before it names a path. */
export const BIT_ID_PATTERN = /^\d{4}-\d{2}-\d{2}-\d{4}-[a-f0-9]{6}$/u;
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
