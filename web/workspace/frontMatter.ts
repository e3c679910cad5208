// YAML front matter of Markdown files, read and written with the JSON schema only (plain
// strings, numbers, booleans, null, lists and maps; no dates, no custom tags).
import yaml from 'js-yaml';

const FRONT_MATTER = /^---\n([\s\S]*?)\n---\n?/u;

export interface FrontMatterSplit {
  front: Record<string, unknown>;
  body: string;
  /** The body with only its leading line breaks removed. */
  rawBody: string;
  /** The YAML between the fences, as the file holds it. */
  yaml: string;
  layout: FileLayout;
}

/** How a file is laid out around its text: what a save writes again as the file had it. */
export interface FileLayout {
  /** The line breaks between the closing fence's line and the body. */
  gap: string;
  /** Every line of the file ends in CRLF. */
  crlf: boolean;
  /** For a file whose lines end partly in CRLF, partly in LF: which of its lines end in CRLF. */
  crlfLines?: boolean[];
  /** The file starts with a byte-order mark. */
  bom: boolean;
}

/**
 * How much larger than its own text a front matter may read (counting every value, key and
 * character of text once for each place it appears). The parser reads an alias as the same
 * value again without copying it, but every reader after it (validation, comparison, writing,
 * the page's messages) sees each appearance in full: nine levels of nine aliases read as
 * hundreds of millions of values from a few hundred characters.
 */
export const FRONT_MATTER_EXPANSION_SLACK = 10_000;

/**
 * The size of a value read from YAML as every appearance of each shared part counts, or
 * `limit + 1` as soon as it passes `limit`. Each shared part is measured once.
 */
function expandedSize(value: unknown, limit: number): number {
  const measured = new Map<object, number>();
  const measure = (v: unknown): number => {
    if (typeof v === 'string') return v.length;
    if (v === null || typeof v !== 'object') return 1;
    const known = measured.get(v);
    // A value that contains itself expands without end.
    if (known !== undefined) return known < 0 ? limit + 1 : known;
    measured.set(v, -1);
    let size = 1;
    if (Array.isArray(v)) {
      for (const item of v) if ((size += measure(item)) > limit) break;
    } else {
      for (const [key, item] of Object.entries(v)) if ((size += key.length + measure(item)) > limit) break;
    }
    size = Math.min(size, limit + 1);
    measured.set(v, size);
    return size;
  };
  return measure(value);
}

function loadYaml(block: string): Record<string, unknown> {
  const value = yaml.load(block, { schema: yaml.JSON_SCHEMA });
  const limit = block.length + FRONT_MATTER_EXPANSION_SLACK;
  if (expandedSize(value, limit) > limit) throw new Error('Front matter repeats YAML aliases too often to be read');
  if (value === undefined || value === null) return {};
  if (typeof value !== 'object' || Array.isArray(value)) throw new Error('Front matter must be a YAML mapping');
  return value as Record<string, unknown>;
}

/** Files from other editors may start with a byte-order mark and use CRLF line ends. */
function normaliseLineEnds(text: string): string {
  return (text.startsWith('\uFEFF') ? text.slice(1) : text).replace(/\r\n/gu, '\n');
}

function splitFrontMatter(original: string): FrontMatterSplit | null {
  const text = normaliseLineEnds(original);
  const match = FRONT_MATTER.exec(text);
  if (!match) return null;
  const front = loadYaml(match[1]);
  const after = text.slice(match[0].length);
  const rawBody = after.replace(/^\n+/u, '');
  const crlf = /\r\n/u.test(original);
  const lf = /(^|[^\r])\n/u.test(original);
  const layout: FileLayout = { gap: after.slice(0, after.length - rawBody.length), crlf: crlf && !lf, bom: original.startsWith('\uFEFF') };
  if (crlf && lf) layout.crlfLines = original.split('\n').slice(0, -1).map((line) => line.endsWith('\r'));
  return { front, body: rawBody.trimEnd(), rawBody, yaml: match[1], layout };
}

/**
 * The leading front-matter block of a text and the rest of its closing line, or "" when the text
 * opens no block and the whole text when its block never closes: a text that every reader of
 * the front matter here reads exactly as it reads the whole (the shell's bulk read cuts texts
 * the same way).
 */
export function frontMatterPart(text: string): string {
  let at = text.startsWith('\uFEFF') ? 1 : 0;
  if (text.startsWith('---\n', at)) at += 4;
  else if (text.startsWith('---\r\n', at)) at += 5;
  else return '';
  const close = text.indexOf('\n---', at);
  if (close < 0) return text;
  const lineEnd = text.indexOf('\n', close + 4);
  return lineEnd < 0 ? text : text.slice(0, lineEnd + 1);
}

// The front matter's plain scalars resolve to null, booleans or numbers by these rules, in
// this order, as the parser resolves them; anything else is a string.
const IMPLICIT_TYPES = (yaml.JSON_SCHEMA as unknown as { implicit: Array<{ tag: string; resolve(data: string): boolean }> }).implicit;
const NULL_TAG = 'tag:yaml.org,2002:null';

/** Whether a plain scalar would be read as something other than a string; null when it is a string. */
function plainScalarTag(value: string): string | null {
  for (const type of IMPLICIT_TYPES) if (type.resolve(value)) return type.tag;
  return null;
}

const isKeyStart = (c: number): boolean => (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a) || c === 0x5f;
const isKeyPart = (c: number): boolean => isKeyStart(c) || (c >= 0x30 && c <= 0x39) || c === 0x2d;
// Characters that make the quick reader leave a value to the parser: controls, tab, DEL and the
// C1 range, line and paragraph separators, the byte-order mark and the non-characters.
const isPlainText = (c: number): boolean =>
  c >= 0x20 && c !== 0x7f && !(c >= 0x80 && c <= 0x9f) && c !== 0x2028 && c !== 0x2029 && c !== 0xfeff && c !== 0xfffe && c !== 0xffff;
// Characters a plain scalar may not start with (the parser reads them as YAML syntax).
const PLAIN_START_INDICATORS = new Set([..."-?:,[]{}#&*!|>'\"%@`"].map((c) => c.charCodeAt(0)));

/** Whether every character of line [start, end) is plain text, with its surrogates in pairs. */
function lineIsPlain(text: string, start: number, end: number): boolean {
  for (let i = start; i < end; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff) {
      const next = i + 1 < end ? text.charCodeAt(i + 1) : 0;
      if (next < 0xdc00 || next > 0xdfff) return false;
      i += 1;
    } else if ((c >= 0xdc00 && c <= 0xdfff) || !isPlainText(c)) return false;
  }
  return true;
}

/** The value of a `key: value` line's value part [start, end), or undefined when it is not a one-line string or null. */
function simpleValue(text: string, start: number, end: number): string | null | undefined {
  if (start >= end) return undefined;
  const first = text.charCodeAt(start);
  const last = text.charCodeAt(end - 1);
  if (first === 0x27 /* ' */) {
    if (end - start < 2 || last !== 0x27) return undefined;
    let quotes = false;
    for (let i = start + 1; i < end - 1; i++) {
      if (text.charCodeAt(i) !== 0x27) continue;
      if (i + 1 < end - 1 && text.charCodeAt(i + 1) === 0x27) {
        quotes = true;
        i += 1;
      } else return undefined;
    }
    const inner = text.slice(start + 1, end - 1);
    return quotes ? inner.replace(/''/gu, "'") : inner;
  }
  if (first === 0x22 /* " */) {
    if (end - start < 2 || last !== 0x22) return undefined;
    for (let i = start + 1; i < end - 1; i++) {
      const c = text.charCodeAt(i);
      if (c === 0x22 || c === 0x5c /* \ */) return undefined;
    }
    return text.slice(start + 1, end - 1);
  }
  if (first === 0x20 || PLAIN_START_INDICATORS.has(first) || last === 0x20) return undefined;
  for (let i = start; i < end; i++) {
    const c = text.charCodeAt(i);
    // ": " ends a plain key, " #" starts a comment.
    if (c === 0x3a && (i + 1 === end || text.charCodeAt(i + 1) === 0x20)) return undefined;
    if (c === 0x23 && text.charCodeAt(i - 1) === 0x20) return undefined;
  }
  const value = text.slice(start, end);
  const tag = plainScalarTag(value);
  if (tag === null) return value;
  return tag === NULL_TAG ? null : undefined;
}

/**
 * The entries of a front-matter block [start, end) of `text` in its simplest shape, read
 * without the YAML parser: one `key: value` line each, the key a plain word, the value on its
 * line a string (plain, or quoted without escapes) or null. Anything else (comments, blank or
 * indented lines, lists and maps, numbers and booleans, repeated keys) gives null, and the
 * block is for the parser; what this reads, the parser reads the same.
 */
export function readSimpleFrontMatter(text: string, start: number, end: number): Map<string, string | null> | null {
  const entries = new Map<string, string | null>();
  let at = start;
  while (at < end) {
    let lineEnd = text.indexOf('\n', at);
    if (lineEnd < 0 || lineEnd > end) lineEnd = end;
    if (!lineIsPlain(text, at, lineEnd) || !isKeyStart(text.charCodeAt(at))) return null;
    let colon = at + 1;
    while (colon < lineEnd && isKeyPart(text.charCodeAt(colon))) colon++;
    if (text.charCodeAt(colon) !== 0x3a || text.charCodeAt(colon + 1) !== 0x20) return null;
    const key = text.slice(at, colon);
    if (key === '__proto__' || plainScalarTag(key) !== null || entries.has(key)) return null;
    const value = simpleValue(text, colon + 2, lineEnd);
    if (value === undefined) return null;
    entries.set(key, value);
    at = lineEnd + 1;
  }
  return entries.size > 0 ? entries : null;
}

/**
 * Where the front-matter block of a text opens and closes, read as the parser's split reads
 * it, for texts with neither a byte-order mark nor CR line ends (else null, as for a text
 * without the block).
 */
export function frontMatterBounds(text: string): { start: number; end: number } | null {
  if (!text.startsWith('---\n')) return null;
  const end = text.indexOf('\n---', 4);
  if (end < 0) return null;
  return text.lastIndexOf('\r', end + 4) >= 0 ? null : { start: 4, end };
}

/** {front, body} or null when the text does not begin with a front-matter block. */
export function parseFrontMatter(text: string): { front: Record<string, unknown>; body: string } | null {
  const split = splitFrontMatter(text);
  return split ? { front: split.front, body: split.body } : null;
}

/** Like parseFrontMatter, but trailing white space of the body is kept (documents, sources). */
export function parseFrontMatterKeepingBody(text: string): { front: Record<string, unknown>; body: string; yaml: string; layout: FileLayout } | null {
  const split = splitFrontMatter(text);
  return split ? { front: split.front, body: split.rawBody, yaml: split.yaml, layout: split.layout } : null;
}

/**
 * Whether two values read from YAML are the same JSON value. A part that aliases share is
 * compared once, so an entry the writer left alone is never expanded to be compared.
 */
function sameValue(a: unknown, b: unknown, compared = new Map<object, Set<object>>()): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return JSON.stringify(a) === JSON.stringify(b);
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  let against = compared.get(a);
  if (against?.has(b)) return true;
  if (!against) compared.set(a, (against = new Set()));
  against.add(b);
  const entries = (v: object) => Object.entries(v).filter(([, item]) => item !== undefined);
  const left = Array.isArray(a) ? a.map((item, i) => [String(i), item] as const) : entries(a);
  const right = Array.isArray(b) ? b.map((item, i) => [String(i), item] as const) : entries(b);
  return left.length === right.length && left.every(([key, item], i) => right[i][0] === key && sameValue(item, right[i][1], compared));
}

/**
 * The front matter `front` as YAML, written over the YAML a file held (`yaml`, read as
 * `original`): entries whose value did not change keep their text and the comments and blank
 * lines between entries stay, changed entries are written again in place, removed ones go and
 * new ones come last. YAML whose top-level entries cannot be told apart line by line is
 * written whole.
 */
export function updateYaml(yaml: string, original: Record<string, unknown>, front: Record<string, unknown>): string {
  const wanted = withoutUndefined(front);
  const whole = () => dumpYaml(wanted);
  const lines = yaml === '' ? [] : yaml.split('\n');
  // Each top-level entry: its key line and the lines that continue it (indented, list items,
  // blank lines inside). Comment lines and blank lines between entries belong to no entry.
  type Part = { text: string; key?: string };
  const parts: Part[] = [];
  const isContinuation = (line: string) => /^[ \t]/u.test(line) || /^-(?:[ \t]|$)/u.test(line);
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.trim() === '' || /^#/u.test(line)) {
      parts.push({ text: line });
      i += 1;
      continue;
    }
    if (isContinuation(line)) return whole();
    let end = i + 1;
    for (;;) {
      let next = end;
      while (next < lines.length && lines[next].trim() === '') next += 1;
      if (next < lines.length && isContinuation(lines[next])) end = next + 1;
      else break;
    }
    const text = lines.slice(i, end).join('\n');
    let entry: unknown;
    try {
      entry = yaml_load(text);
    } catch {
      return whole();
    }
    if (!entry || typeof entry !== 'object' || Array.isArray(entry)) return whole();
    const keys = Object.keys(entry);
    if (keys.length !== 1 || !(keys[0] in original) || !sameValue((entry as Record<string, unknown>)[keys[0]], original[keys[0]])) return whole();
    if (parts.some((p) => p.key === keys[0])) return whole();
    parts.push({ text, key: keys[0] });
    i = end;
  }
  if (Object.keys(original).some((k) => !parts.some((p) => p.key === k))) return whole();
  let out = '';
  for (const part of parts) {
    if (part.key === undefined) out += `${part.text}\n`;
    else if (!(part.key in wanted)) continue;
    else if (sameValue(wanted[part.key], original[part.key])) out += `${part.text}\n`;
    else out += dumpYaml({ [part.key]: wanted[part.key] });
  }
  for (const key of Object.keys(wanted)) if (!(key in original)) out += dumpYaml({ [key]: wanted[key] });
  return out;
}

const yaml_load = (text: string): unknown => yaml.load(text, { schema: yaml.JSON_SCHEMA });

/** The validated record with its keys in the order the file gave them (keys it added come last). */
export function inKeyOrder<T extends Record<string, unknown>>(order: Record<string, unknown>, value: T): T {
  const keys = [...Object.keys(order).filter((k) => k in value), ...Object.keys(value).filter((k) => !(k in order))];
  return Object.fromEntries(keys.map((k) => [k, value[k]])) as T;
}

export function dumpYaml(front: Record<string, unknown>): string {
  return yaml.dump(front, { schema: yaml.JSON_SCHEMA, lineWidth: -1 });
}

export function serializeFrontMatter(front: Record<string, unknown>, body: string): string {
  return `---\n${dumpYaml(front)}---\n\n${body.trimEnd()}\n`;
}

function withoutUndefined(front: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(front).filter(([, value]) => value !== undefined));
}

/**
 * Document and source files: undefined keys dropped, the body as given, no final line break.
 * With the YAML the file held (and what it read as), that text is kept where it can be.
 */
export function serializeFrontMatterKeepingBody(front: Record<string, unknown>, body: string, held?: { yaml: string; front: Record<string, unknown> }): string {
  const yamlText = held ? updateYaml(held.yaml, held.front, front) : dumpYaml(withoutUndefined(front));
  return `---\n${yamlText}---\n\n${body}`;
}

/** A text written with line breaks laid out as a file had them (after `---\n` and the YAML: the gap). */
export function withFileLayout(text: string, layout: FileLayout | undefined): string {
  if (!layout) return text;
  const close = text.indexOf('\n---\n\n');
  const spaced = close < 0 || layout.gap === '\n' ? text : `${text.slice(0, close + 5)}${layout.gap}${text.slice(close + 6)}`;
  let ended = layout.crlf ? spaced.replace(/\n/gu, '\r\n') : spaced;
  const flags = layout.crlfLines;
  if (flags) {
    // Line by line as the file had them while the lines are the file's; else as most of them.
    const lines = spaced.split('\n');
    const most = flags.filter(Boolean).length * 2 > flags.length;
    ended = lines.map((line, i) => (i === lines.length - 1 ? line : line + ((lines.length === flags.length + 1 ? flags[i] : most) ? '\r\n' : '\n'))).join('');
  }
  return (layout.bom ? '\uFEFF' : '') + ended;
}
