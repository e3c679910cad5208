// Citations of an assistant reply: the fenced "tavlin-citations" block the model writes (entries
// naming workspace objects or web pages) and the web citations the provider's web tools attach to
// the answer's text blocks, numbered after the fenced ones. Web addresses are kept only with the
// http and https schemes, so a citation can only ever open a web page.
import { createLogger } from '../core';
import { CitationSchema } from '../workspace';
import type { z } from 'zod';

import { modelToolHooks } from './toolHooks';

export type CitationEntry = z.infer<typeof CitationSchema>;

export interface WebReference {
  url: string;
  title?: string;
  cited_text?: string;
}

const log = createLogger('tavlin.chat.citations');

const CITATIONS_FENCE = /```tavlin-citations\s*([\s\S]*?)```/gu;
const TRAILING_FENCE = /```tavlin-[\s\S]*$/u;
const MAX_FETCH_DEPTH = 6;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The address a citation may open: only http and https, in normalised form; otherwise null. */
export function openableWebUrl(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  let candidate = text.trim().replace(/[),.\]]+$/u, '');
  if (candidate === '') return null;
  if (/^www\./iu.test(candidate)) candidate = `https://${candidate}`;
  try {
    const url = new URL(candidate);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

/** Takes the fenced citation blocks out of a finished reply. */
export function extractCitationsBlock(text: string): { text: string; citations: CitationEntry[] } {
  const result = modelToolHooks().extractFencedItems<CitationEntry>({
    text,
    fenceRe: CITATIONS_FENCE,
    kind: 'citations',
    log,
    parseItem: (element) => {
      const parsed = CitationSchema.safeParse(element);
      if (!parsed.success) return [];
      // A web entry that could not open as a web page is no citation.
      if (parsed.data.target.kind === 'web') {
        const url = openableWebUrl(parsed.data.target.url);
        if (!url) return [];
        return [{ ...parsed.data, target: { ...parsed.data.target, url } }];
      }
      return [parsed.data];
    },
  });
  const seen = new Set<number>();
  const citations = result.items.filter((c) => {
    if (seen.has(c.index)) return false;
    seen.add(c.index);
    return true;
  });
  return { text: result.text, citations };
}

/** The text shown while a reply streams: any started "tavlin-" fence and what follows are hidden. */
export function stripCitationsBlock(text: string): string {
  return text.replace(TRAILING_FENCE, '').trimEnd();
}

const firstNonBlank = (...values: unknown[]): string | undefined => {
  for (const value of values) if (typeof value === 'string' && value.trim() !== '') return value.trim();
  return undefined;
};

function fetchedDocuments(blocks: readonly unknown[]): { url: string; title?: string }[] {
  const found: { url: string; title?: string }[] = [];
  const walk = (value: unknown, depth: number): void => {
    if (depth > MAX_FETCH_DEPTH) return;
    if (Array.isArray(value)) {
      for (const element of value) walk(element, depth + 1);
      return;
    }
    if (!isRecord(value)) return;
    const url = openableWebUrl(value.url) ?? openableWebUrl(value.source_url) ?? openableWebUrl(value.uri);
    if (url && !found.some((d) => d.url === url)) {
      const title = firstNonBlank(value.title, value.document_title, value.name);
      found.push(title ? { url, title } : { url });
    }
    for (const child of Object.values(value)) walk(child, depth + 1);
  };
  for (const block of blocks) if (isRecord(block) && block.type === 'web_fetch_tool_result') walk(block.content, 0);
  return found;
}

function hostLabel(url: string): string {
  try {
    const host = new URL(url).hostname.replace(/^www\./iu, '');
    return host || url;
  } catch {
    return url;
  }
}

/** The web citations of an answer's content, numbered from `firstIndex`. */
export function collectCitations(blocks: readonly unknown[], firstIndex: number): CitationEntry[] {
  const fetched = fetchedDocuments(blocks);
  const references: WebReference[] = [];
  const taken = new Set<string>();
  for (const block of blocks) {
    if (!isRecord(block) || block.type !== 'text' || !Array.isArray(block.citations)) continue;
    for (const citation of block.citations as unknown[]) {
      if (!isRecord(citation)) continue;
      let url = openableWebUrl(citation.url) ?? openableWebUrl(citation.source_url);
      let fallback: { url: string; title?: string } | undefined;
      if (!url) {
        const at = citation.document_index;
        fallback = at === undefined ? fetched[0] : Number.isInteger(at) ? fetched[at as number] : undefined;
        if (!fallback) continue;
        url = fallback.url;
      }
      const title = firstNonBlank(citation.title, citation.document_title) ?? fallback?.title;
      const cited = firstNonBlank(citation.cited_text, citation.text, citation.quote);
      const key = JSON.stringify([url, title ?? '', cited ?? '']);
      if (taken.has(key)) continue;
      taken.add(key);
      references.push({ url, ...(title ? { title } : {}), ...(cited ? { cited_text: cited } : {}) });
    }
  }
  return references.map((ref, i) => ({
    index: firstIndex + i,
    label: ref.title ?? hostLabel(ref.url),
    target: { kind: 'web' as const, url: ref.url, ...(ref.title ? { title: ref.title } : {}), ...(ref.cited_text ? { cited_text: ref.cited_text } : {}) },
  }));
}
