// Paper discovery from the assistant: catalogue searches through the native connectors, a
// page-wide cache of the hits so an import need not ask the catalogue again, and the import of a
// hit as a workspace source, with its full-text PDF when asked for and available. Imports run one
// at a time, so two imports of one paper give one source and one "Already imported" answer.
import { createLogger, createSerialQueue, errorMessage, invoke, isShell } from '../core';
import {
  discoveryMarkdown,
  discoverySourceMetadata,
  findExistingSource,
  normalizeDoi,
  useSourcesStore,
  type ImportRequest,
} from '../sources';
import { nowIso, useWorkspaceStore, type SourceMetadata, type SourceProvenance, type SourceRecord } from '../workspace';
import type { ToolResultBlock, ToolUseBlock } from './streamClient';
import { checkToolInput, isDiscoveryTool, toolError, toolResult } from './toolCatalogue';

const log = createLogger('chat:discovery');

export type DiscoveryProvider = 'arxiv' | 'openalex';

/** One catalogue hit as the connectors answer it. */
export interface DiscoveryResult {
  provider: string;
  externalId: string;
  title: string;
  authors: string[];
  year?: number | null;
  venue?: string | null;
  doi?: string | null;
  url?: string | null;
  abstractText?: string | null;
  pdfUrl?: string | null;
  oaUrl?: string | null;
  citedByCount?: number | null;
  categories?: string[] | null;
}

export const DISCOVERY_CACHE_LIMIT = 200;
const MODEL_AUTHOR_LIMIT = 8;

const cache = new Map<string, DiscoveryResult>();
const cacheKey = (provider: string, id: string): string => `${provider}:${id}`;

function remember(hits: readonly DiscoveryResult[]): void {
  if (cache.size > DISCOVERY_CACHE_LIMIT) cache.clear();
  for (const hit of hits) cache.set(cacheKey(hit.provider, hit.externalId), hit);
}

/** The cached hit of a catalogue record (tests and the bridge's responders read it too). */
export function cachedDiscoveryResult(provider: string, id: string): DiscoveryResult | undefined {
  return cache.get(cacheKey(provider, id));
}

/** Empties the hit cache (tests). */
export function clearDiscoveryCache(): void {
  cache.clear();
}

/** Searches a catalogue; the hits join the cache. Failures propagate. */
export async function searchCatalogue(provider: DiscoveryProvider, query: string, limit?: number): Promise<DiscoveryResult[]> {
  const hits =
    provider === 'arxiv'
      ? await invoke<DiscoveryResult[]>('arxiv_search', { query, ...(limit !== undefined ? { maxResults: limit } : {}) })
      : await invoke<DiscoveryResult[]>('openalex_search', { query, ...(limit !== undefined ? { perPage: limit } : {}) });
  remember(hits);
  return hits;
}

/** The request that finds an already imported copy of a hit. */
export function discoveryImportRequest(provider: string, externalId: string, doi?: string): ImportRequest {
  return {
    externalRef: { provider, id: externalId },
    ...(doi !== undefined ? { doi } : {}),
    ...(provider === 'arxiv' ? { arxivId: externalId } : {}),
  };
}

const present = (value: string | null | undefined): value is string => typeof value === 'string' && value !== '';

/** A hit in the form the model reads; absent values are left out. */
export function hitForModel(hit: DiscoveryResult): Record<string, unknown> {
  const out: Record<string, unknown> = { provider: hit.provider, external_id: hit.externalId, title: hit.title };
  if (hit.authors?.length) out.authors = hit.authors.slice(0, MODEL_AUTHOR_LIMIT);
  if (typeof hit.year === 'number') out.year = hit.year;
  if (present(hit.venue)) out.venue = hit.venue;
  if (present(hit.doi)) out.doi = hit.doi;
  if (present(hit.url)) out.url = hit.url;
  if (present(hit.pdfUrl)) out.pdf_url = hit.pdfUrl;
  if (present(hit.oaUrl)) out.oa_url = hit.oaUrl;
  if (typeof hit.citedByCount === 'number') out.cited_by_count = hit.citedByCount;
  out.has_pdf = present(hit.pdfUrl);
  if (present(hit.abstractText)) out.abstract = hit.abstractText;
  return out;
}

/** The Markdown body of a hit imported without its full text. */
export function discoveryBody(hit: DiscoveryResult): string {
  const facts: string[] = [];
  if (typeof hit.year === 'number') facts.push(String(hit.year));
  if (present(hit.venue)) facts.push(hit.venue);
  if (typeof hit.citedByCount === 'number') facts.push(`${hit.citedByCount} citations`);
  const links = [
    present(hit.url) ? `[Source](${hit.url})` : null,
    present(hit.pdfUrl) ? `[PDF](${hit.pdfUrl})` : null,
    present(hit.oaUrl) ? `[Open access](${hit.oaUrl})` : null,
  ].filter((l): l is string => l !== null);
  const extraLines: string[] = [];
  if (links.length > 0) extraLines.push(links.join(' · '));
  if (hit.categories?.length) extraLines.push(`**Categories:** ${hit.categories.join(', ')}`);
  return discoveryMarkdown({
    title: hit.title,
    authors: hit.authors ?? [],
    facts,
    doi: normalizeDoi(hit.doi) ?? null,
    extraLines,
    abstract: hit.abstractText ?? null,
  });
}

// ---- should the catalogue's title replace an imported PDF's title ----

const titleKey = (text: string): string =>
  text
    .replace(/\.(?:md|pdf)$/iu, '')
    .replace(/[^A-Za-z0-9]/gu, '')
    .toLowerCase();

const ARXIV_ID = /^(?:\d{4}[.-]\d{4,5}|[a-z-]+\/\d{7})(?:v\d+)?$/iu;

export function catalogueTitleReplaces(sourceTitle: string, catalogueTitle: string | null | undefined, originalFilename?: string): boolean {
  if (!catalogueTitle || catalogueTitle.trim() === '' || titleKey(catalogueTitle) === titleKey(sourceTitle)) return false;
  const key = titleKey(sourceTitle);
  if (originalFilename) {
    const withoutSuffix = originalFilename.replace(/\.pdf$/iu, '').replace(/-[A-Za-z0-9]{4,}$/u, '');
    if (key === titleKey(originalFilename) || key === titleKey(withoutSuffix)) return true;
  }
  return ARXIV_ID.test(sourceTitle.trim());
}

async function refineImportedPdf(root: string, source: SourceRecord, hit: DiscoveryResult, metadata: SourceMetadata): Promise<SourceRecord> {
  const change: { title?: string; metadata?: SourceMetadata } = {};
  const own = (source.metadata ?? {}) as Record<string, unknown>;
  const missing = Object.entries(metadata).filter(([key, value]) => value !== undefined && !(key in own));
  if (missing.length > 0) change.metadata = Object.fromEntries(missing) as SourceMetadata;
  if (catalogueTitleReplaces(source.title, hit.title, source.pdf?.original_filename)) change.title = hit.title;
  if (change.metadata === undefined && change.title === undefined) return source;
  return (await useSourcesStore.getState().updateSourceMetadata(root, source.id, change)) ?? source;
}

// ---- the tools ----

const importQueue = createSerialQueue();

export async function runDiscoveryTool(toolUse: ToolUseBlock, root: string): Promise<ToolResultBlock | undefined> {
  if (!isDiscoveryTool(toolUse.name)) return undefined;
  if (!isShell) return toolError(toolUse, { error: 'paper discovery is only available in the desktop app' });
  const bad = checkToolInput(toolUse);
  if (bad) return bad;
  if (toolUse.name === 'tavlin_import_source') return importQueue(() => importSource(toolUse, root));
  return search(toolUse, toolUse.name === 'tavlin_search_arxiv' ? 'arxiv' : 'openalex');
}

const inputOf = (toolUse: ToolUseBlock): Record<string, unknown> =>
  typeof toolUse.input === 'object' && toolUse.input !== null ? (toolUse.input as Record<string, unknown>) : {};

async function search(toolUse: ToolUseBlock, provider: DiscoveryProvider): Promise<ToolResultBlock> {
  const input = inputOf(toolUse);
  const query = typeof input.query === 'string' && input.query !== '' ? input.query : undefined;
  if (!query) return toolError(toolUse, { error: 'query is required' });
  const limit = typeof input.limit === 'number' && Number.isFinite(input.limit) ? input.limit : undefined;
  try {
    const hits = await searchCatalogue(provider, query, limit);
    return toolResult(toolUse, { provider, query, count: hits.length, results: hits.map(hitForModel) });
  } catch (error) {
    log.error(`${provider} search failed`, error);
    return toolError(toolUse, { error: `${provider} search failed: ${errorMessage(error)}` });
  }
}

async function importSource(toolUse: ToolUseBlock, root: string): Promise<ToolResultBlock> {
  const input = inputOf(toolUse);
  const provider = input.provider;
  if (provider !== 'arxiv' && provider !== 'openalex') return toolError(toolUse, { error: "provider must be 'arxiv' or 'openalex'" });
  const externalId = typeof input.external_id === 'string' && input.external_id !== '' ? input.external_id : undefined;
  if (!externalId) return toolError(toolUse, { error: 'external_id is required' });
  const fullText = input.full_text === true;
  const workspace = useWorkspaceStore.getState().workspace;
  if (!workspace || workspace.rootPath !== root) return toolError(toolUse, { error: 'no workspace open' });

  let hit = cachedDiscoveryResult(provider, externalId);
  if (!hit) {
    try {
      hit = await invoke<DiscoveryResult>(provider === 'arxiv' ? 'arxiv_get' : 'openalex_get', { id: externalId });
      remember([hit]);
    } catch (error) {
      log.error('discovery re-resolve failed', error);
      return toolError(toolUse, { error: `could not resolve ${provider} ${externalId}: ${errorMessage(error)}` });
    }
  }

  const doi = normalizeDoi(hit.doi);
  const sources = useSourcesStore.getState();
  const existing = findExistingSource(sources.sources, discoveryImportRequest(provider, hit.externalId, doi));
  if (existing) {
    return toolResult(toolUse, {
      imported: false,
      deduped: true,
      source_id: existing.id,
      title: existing.title,
      message: `Already imported as "${existing.title}".`,
    });
  }

  const metadata = discoverySourceMetadata({
    provider,
    id: hit.externalId,
    doi: doi ?? null,
    url: hit.url,
    pdfUrl: hit.pdfUrl,
    oaUrl: hit.oaUrl,
    authors: hit.authors ?? [],
    venue: hit.venue,
    year: hit.year,
    citedByCount: hit.citedByCount,
  });
  const provenance: SourceProvenance = { kind: provider === 'arxiv' ? 'arxiv-import' : 'openalex-import', imported_at: nowIso() };

  if (fullText && present(hit.pdfUrl)) {
    try {
      const path = await invoke<string>('connector_fetch_pdf', { url: hit.pdfUrl, fileKey: `${provider}-${hit.externalId}` });
      const imported = await useSourcesStore.getState().importPdfSource(root, path, metadata, provenance, hit.title);
      if (imported) {
        const refined = await refineImportedPdf(root, imported, hit, metadata);
        return toolResult(toolUse, {
          imported: true,
          full_text: true,
          source_id: refined.id,
          title: refined.title,
          message: `Imported full text of "${hit.title}".`,
        });
      }
      log.error('full-text import failed; falling back to metadata', { error: useSourcesStore.getState().error });
    } catch (error) {
      log.error('full-text import failed; falling back to metadata', error);
    }
  }

  const created = await useSourcesStore.getState().createPastedSource(root, {
    title: hit.title.trim() !== '' ? hit.title : `${provider} ${hit.externalId}`,
    body: discoveryBody(hit),
    provenance,
    metadata,
  });
  if (!created) return toolError(toolUse, { error: 'failed to create source' });
  return toolResult(toolUse, {
    imported: true,
    full_text: false,
    source_id: created.id,
    title: created.title,
    ...(fullText && !present(hit.pdfUrl) ? { note: 'No open-access PDF available; imported metadata + abstract only.' } : {}),
    message: `Imported "${hit.title}".`,
  });
}
