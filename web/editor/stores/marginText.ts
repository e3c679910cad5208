// The Margin file's text format: entries separated by one blank line; a timestamped entry is
// "---", the timestamp between underscores, an empty line and the body.
import { formatDate } from '../time';

export interface MarginEntry {
  id: string;
  body: string;
  metadata: { timestamp: string } | null;
}

const TIMESTAMP_LINE = /^([_*])(\d{4}-\d{2}-\d{2} \d{2}:\d{2})\1$/u;

export function createMarginEntry({ body = '', date = new Date(), id }: { body?: string; date?: Date; id: string }): MarginEntry {
  return { id, body, metadata: { timestamp: formatDate(date, 'marginStorage') } };
}

function serializeEntry(entry: MarginEntry): string {
  const body = entry.body.trim();
  if (body === '') return '';
  if (!entry.metadata) return body;
  return ['---', `_${entry.metadata.timestamp}_`, '', body].join('\n');
}

export function serializeMarginEntries(entries: readonly MarginEntry[]): string {
  return entries.map(serializeEntry).filter((text) => text !== '').join('\n\n');
}

export function appendMarginText(text: string, { markdown, date = new Date() }: { markdown: string; date?: Date }): string {
  if (markdown.trim() === '') return text;
  const entry = serializeEntry(createMarginEntry({ body: markdown, date, id: 'new' }));
  const base = text.replace(/\s+$/u, '');
  return base === '' ? entry : `${base}\n\n${entry}`;
}

/** The timestamp when a header starts at this line, else null. */
function headerAt(lines: readonly string[], index: number): { timestamp: string; end: number } | null {
  if (lines[index].trim() !== '---') return null;
  let next = index + 1;
  while (next < lines.length && lines[next].trim() === '') next += 1;
  if (next >= lines.length) return null;
  const match = TIMESTAMP_LINE.exec(lines[next].trim());
  return match ? { timestamp: match[2], end: next } : null;
}

export function parseMarginEntries(text: string): MarginEntry[] {
  if (text.trim() === '') return [];
  const lines = text.split(/\r?\n/u);
  const entries: MarginEntry[] = [];
  const nextHeader = (from: number): number => {
    for (let i = from; i < lines.length; i++) if (headerAt(lines, i)) return i;
    return lines.length;
  };
  let at = 0;
  while (at < lines.length) {
    const header = headerAt(lines, at);
    if (header) {
      const stop = nextHeader(header.end + 1);
      entries.push({ id: '', body: lines.slice(header.end + 1, stop).join('\n').trim(), metadata: { timestamp: header.timestamp } });
      at = stop;
    } else {
      const stop = nextHeader(at + 1);
      const body = lines.slice(at, stop).join('\n').trim();
      if (body !== '') entries.push({ id: '', body, metadata: null });
      at = stop;
    }
  }
  return entries.map((entry, index) => ({ ...entry, id: `margin-item-${index + 1}` }));
}

export function sameMarginEntry(a: MarginEntry, b: MarginEntry): boolean {
  return a.body === b.body && (a.metadata?.timestamp ?? null) === (b.metadata?.timestamp ?? null);
}

export function insertMarginEntry(entries: readonly MarginEntry[], entry: MarginEntry, index: number): MarginEntry[] {
  if (entries.some((e) => sameMarginEntry(e, entry))) return [...entries];
  const at = Math.min(Math.max(0, index), entries.length);
  return [...entries.slice(0, at), entry, ...entries.slice(at)];
}
