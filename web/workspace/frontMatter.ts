// YAML front matter of Markdown files, read and written with the JSON schema only (plain
// strings, numbers, booleans, null, lists and maps; no dates, no custom tags).
import yaml from 'js-yaml';

const FRONT_MATTER = /^---\n([\s\S]*?)\n---\n?/u;

export interface FrontMatterSplit {
  front: Record<string, unknown>;
  body: string;
  /** The body with only its leading line breaks removed. */
  rawBody: string;
}

function loadYaml(block: string): Record<string, unknown> {
  const value = yaml.load(block, { schema: yaml.JSON_SCHEMA });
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
  const rawBody = text.slice(match[0].length).replace(/^\n+/u, '');
  return { front, body: rawBody.trimEnd(), rawBody };
}

/** {front, body} or null when the text does not begin with a front-matter block. */
export function parseFrontMatter(text: string): { front: Record<string, unknown>; body: string } | null {
  const split = splitFrontMatter(text);
  return split ? { front: split.front, body: split.body } : null;
}

/** Like parseFrontMatter, but trailing white space of the body is kept (documents, sources). */
export function parseFrontMatterKeepingBody(text: string): { front: Record<string, unknown>; body: string } | null {
  const split = splitFrontMatter(text);
  return split ? { front: split.front, body: split.rawBody } : null;
}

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

/** Document and source files: undefined keys dropped, the body as given, no final line break. */
export function serializeFrontMatterKeepingBody(front: Record<string, unknown>, body: string): string {
  return `---\n${dumpYaml(withoutUndefined(front))}---\n\n${body}`;
}
