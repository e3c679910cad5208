// Adding sources from outside: a whole Zotero library (its PDFs with their highlights, the other
// items as text sources) and a single DOI through Crossref.
import { createLogger, createSerialQueue, errorMessage, invoke, isShell } from '../core';
import {
  cleanSourceBody,
  collapseWhitespace,
  hashSourceText,
  nowIso,
  WorkspaceStorage,
  type SourceAnnotation,
  type SourceMetadata,
  type SourceProvenance,
  type SourceRecord,
} from '../workspace';
import { annotationActions, anchorSourceQuote } from './annotations';
import { discoveryMarkdown, discoverySourceMetadata, findExistingSource, normalizeDoi } from './discovery';
import { useSourcesStore } from './store';

const zoteroLog = createLogger('connectors:zotero');
const doiLog = createLogger('connectors:doi');

// ---- Crossref records ----

type Csl = Record<string, unknown>;
const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function cslTitle(csl: Csl): string | undefined {
  if (nonEmptyText(csl.title)) return csl.title;
  if (Array.isArray(csl.title) && nonEmptyText(csl.title[0])) return csl.title[0];
  return undefined;
}

export function cslAuthors(csl: Csl): string[] {
  if (!Array.isArray(csl.author)) return [];
  return csl.author.flatMap((entry: unknown) => {
    if (typeof entry !== 'object' || entry === null) return [];
    const a = entry as Record<string, unknown>;
    const name =
      typeof a.literal === 'string'
        ? a.literal
        : [a.given, a.family]
            .filter((p): p is string => typeof p === 'string')
            .join(' ')
            .trim();
    return name === '' ? [] : [name];
  });
}

export function cslYear(csl: Csl): number | undefined {
  const issued = csl.issued as { 'date-parts'?: unknown } | undefined;
  const parts = issued?.['date-parts'];
  const first = Array.isArray(parts) && Array.isArray(parts[0]) ? parts[0][0] : undefined;
  return typeof first === 'number' ? first : undefined;
}

const containerTitle = (csl: unknown): string | undefined =>
  typeof csl === 'object' && csl !== null && nonEmptyText((csl as Csl)['container-title']) ? ((csl as Csl)['container-title'] as string) : undefined;

// ---- Zotero records ----

export interface ZoteroLibrary {
  kind: 'user' | 'group' | string;
  id: string;
  name: string;
}

export interface ZoteroCreator {
  firstName?: string | null;
  lastName?: string | null;
  name?: string | null;
  creatorType?: string | null;
}

export interface ZoteroItem {
  key: string;
  version: number;
  itemType: string;
  parentItem?: string | null;
  title?: string | null;
  creators: ZoteroCreator[];
  doi?: string | null;
  date?: string | null;
  abstractNote?: string | null;
  url?: string | null;
  tags: string[];
  contentType?: string | null;
  filename?: string | null;
  linkMode?: string | null;
  annotationType?: string | null;
  annotationText?: string | null;
  annotationComment?: string | null;
  csl?: unknown;
}

export interface ZoteroPullResult {
  items: ZoteroItem[];
  version: number;
  notModified: boolean;
}

export interface ZoteroImportSummary {
  imported: number;
  deduped: number;
  highlightsAttached: number;
  highlightsOrphaned: number;
  skippedHighlights: number;
  errors: number;
  upToDate: boolean;
  /**
   * Items whose PDF is one already imported: the item joined that source (its highlights go to
   * it) instead of becoming a source of its own. Counted among `deduped`.
   */
  joined: Array<{ item: string; source: string }>;
}

export function zoteroCreatorName(creator: ZoteroCreator): string | undefined {
  if (nonEmptyText(creator.name)) return creator.name;
  const joined = [creator.firstName, creator.lastName].filter(nonEmptyText).join(' ').trim();
  return joined === '' ? undefined : joined;
}

export function yearFromDate(date: string | null | undefined): number | undefined {
  const match = /\d{4}/u.exec(date ?? '');
  return match ? Number(match[0]) : undefined;
}

export function zoteroVersionKey(root: string, library: ZoteroLibrary): string {
  return `tavlin:zotero:libver:${root}:${library.kind}:${library.id}`;
}

export function libraryOptionValue(library: ZoteroLibrary): string {
  return `${library.kind}:${library.id}`;
}

const plural = (count: number, word: string): string => `${count} ${word}${count === 1 ? '' : 's'}`;

export function zoteroImportSummary(summary: ZoteroImportSummary): string {
  if (summary.upToDate) return 'Zotero library is already up to date.';
  const parts = [`Imported ${plural(summary.imported, 'source')}`];
  if (summary.deduped > 0) parts.push(`${summary.deduped} already imported`);
  for (const { item, source } of summary.joined ?? []) parts.push(`"${item}" joined "${source}" (same PDF)`);
  const highlights = summary.highlightsAttached + summary.highlightsOrphaned;
  if (highlights > 0) parts.push(`${plural(highlights, 'highlight')}${summary.highlightsOrphaned > 0 ? ` (${summary.highlightsOrphaned} to re-anchor)` : ''}`);
  if (summary.errors > 0) parts.push(plural(summary.errors, 'error'));
  return parts.join(' · ');
}

export function zoteroSourceBody(title: string, item: ZoteroItem, doi: string | undefined): string {
  const authors = item.creators.map(zoteroCreatorName).filter((n): n is string => n !== undefined);
  const year = yearFromDate(item.date);
  const venue = containerTitle(item.csl);
  const extra: string[] = [];
  if (nonEmptyText(item.url)) extra.push(`[Link](${item.url})`);
  if (item.tags.length > 0) extra.push(`**Tags:** ${item.tags.join(', ')}`);
  return discoveryMarkdown({
    title,
    authors,
    facts: [...(year !== undefined ? [String(year)] : []), ...(venue ? [venue] : [])],
    doi,
    extraLines: extra,
    abstract: item.abstractNote,
  });
}

const isTopLevel = (item: ZoteroItem): boolean => !item.parentItem && !['attachment', 'annotation', 'note'].includes(item.itemType);

/** Annotations whose attachment has no top-level parent in the pull. */
export function countSkippedHighlights(items: readonly ZoteroItem[]): number {
  const byKey = new Map(items.map((i) => [i.key, i]));
  const topLevel = new Set(items.filter(isTopLevel).map((i) => i.key));
  return items.filter((i) => {
    if (i.itemType !== 'annotation' || !i.parentItem) return false;
    const grandparent = byKey.get(i.parentItem)?.parentItem;
    return !grandparent || !topLevel.has(grandparent);
  }).length;
}

// ---- the import ----

type NewTextSource = { title: string; body: string; provenance: SourceProvenance; metadata: SourceMetadata };

/** What the import needs from the rest of the program (the real ones unless a test gives others). */
export interface ZoteroImportDeps {
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  sources: () => readonly SourceRecord[];
  importPdfSource: (root: string, path: string, metadata: SourceMetadata, provenance: SourceProvenance) => Promise<SourceRecord | null>;
  readSourceFile: (root: string, path: string) => Promise<string>;
  createPastedSources: (root: string, list: readonly NewTextSource[]) => Promise<unknown>;
  refreshSources: (root: string) => Promise<void>;
  appendSourceAnnotations: (root: string, records: readonly SourceAnnotation[]) => Promise<boolean>;
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  now: () => string;
}

const defaultZoteroDeps = (): ZoteroImportDeps => ({
  invoke,
  sources: () => useSourcesStore.getState().sources,
  importPdfSource: (root, path, metadata, provenance) => useSourcesStore.getState().importPdfSource(root, path, metadata, provenance),
  readSourceFile: (root, path) => WorkspaceStorage.readSourceFile(root, path),
  createPastedSources: (root, list) => WorkspaceStorage.createPastedSources(root, list),
  refreshSources: (root) => useSourcesStore.getState().refreshSources(root),
  appendSourceAnnotations: (root, records) => annotationActions.appendAISourceAnnotations(root, records),
  storage: typeof localStorage === 'undefined' ? null : localStorage,
  now: nowIso,
});

function storedVersion(deps: ZoteroImportDeps, key: string): number | undefined {
  try {
    const text = deps.storage?.getItem(key);
    if (text === null || text === undefined) return undefined;
    const parsed = Number.parseInt(text, 10);
    return Number.isNaN(parsed) ? undefined : parsed;
  } catch {
    return undefined;
  }
}

/** Highlights of one imported PDF, anchored against its clean text. */
export async function importZoteroHighlights(
  root: string,
  library: ZoteroLibrary,
  source: SourceRecord,
  annotations: readonly ZoteroItem[],
  deps: Pick<ZoteroImportDeps, 'readSourceFile' | 'now'>,
): Promise<Array<{ status: 'attached' | 'orphaned'; annotation: SourceAnnotation }>> {
  if (annotations.length === 0) return [];
  const body = cleanSourceBody(await deps.readSourceFile(root, source.path));
  const hash = hashSourceText(body);
  const now = deps.now();
  const out: Array<{ status: 'attached' | 'orphaned'; annotation: SourceAnnotation }> = [];
  for (const item of annotations) {
    const quote = collapseWhitespace(item.annotationText ?? '');
    if (quote === '') continue;
    const result = anchorSourceQuote({
      id: `an-zot-${library.id}-${item.key}`,
      sourceId: source.id,
      sourcePath: source.path,
      sourceContentHash: hash,
      sourceBody: body,
      quote,
      author: 'writer',
      now,
      ...(nonEmptyText(item.annotationComment) ? { body: item.annotationComment } : {}),
      notFoundPolicy: 'orphan',
    });
    if (result.status === 'not_found') continue;
    out.push({ status: result.status === 'attached' ? 'attached' : 'orphaned', annotation: result.annotation });
  }
  return out;
}

export async function runZoteroImport(
  root: string,
  library: ZoteroLibrary,
  onProgress: ((done: number, total: number) => void) | undefined,
  deps: ZoteroImportDeps = defaultZoteroDeps(),
): Promise<ZoteroImportSummary> {
  const key = zoteroVersionKey(root, library);
  const since = storedVersion(deps, key);
  const pull = await deps.invoke<ZoteroPullResult>('zotero_pull_items', {
    libraryKind: library.kind,
    libraryId: library.id,
    ...(since !== undefined ? { since } : {}),
  });
  const summary: ZoteroImportSummary = {
    imported: 0,
    deduped: 0,
    highlightsAttached: 0,
    highlightsOrphaned: 0,
    skippedHighlights: 0,
    errors: 0,
    upToDate: pull.notModified,
    joined: [],
  };
  if (pull.notModified) return summary;

  const children = new Map<string, ZoteroItem[]>();
  for (const item of pull.items) {
    if (!item.parentItem) continue;
    const list = children.get(item.parentItem) ?? [];
    list.push(item);
    children.set(item.parentItem, list);
  }
  const topLevel = pull.items.filter(isTopLevel);
  const total = topLevel.length;
  const queued: NewTextSource[] = [];
  const pending: SourceAnnotation[] = [];
  let done = 0;
  let itemFailed = false;
  for (const item of topLevel) {
    const doi = normalizeDoi(item.doi);
    if (findExistingSource(deps.sources(), { externalRef: { provider: 'zotero', id: item.key }, ...(doi ? { doi } : {}) })) {
      summary.deduped += 1;
      onProgress?.(++done, total);
      continue;
    }
    const authors = item.creators.map(zoteroCreatorName).filter((n): n is string => n !== undefined);
    const metadata = discoverySourceMetadata({
      provider: 'zotero',
      id: item.key,
      doi,
      csl: item.csl ?? undefined,
      authors,
      venue: containerTitle(item.csl),
      year: yearFromDate(item.date),
    });
    const provenance: SourceProvenance = { kind: 'zotero-import', imported_at: deps.now() };
    const pdf = (children.get(item.key) ?? []).find(
      (c) => c.itemType === 'attachment' && c.contentType === 'application/pdf' && (c.linkMode === 'imported_file' || c.linkMode === 'imported_url'),
    );
    if (pdf) {
      try {
        const path = await deps.invoke<string>('zotero_fetch_attachment', { libraryKind: library.kind, libraryId: library.id, itemKey: pdf.key });
        const before = new Set(deps.sources().map((s) => s.id));
        const source = await deps.importPdfSource(root, path, metadata, provenance);
        // The store answers no source when it could not save one (it reports why itself).
        if (!source) throw new Error('the PDF source could not be saved');
        // The same PDF as a source already there gives that source back: the item joins it.
        if (before.has(source.id)) {
          summary.deduped += 1;
          summary.joined.push({ item: nonEmptyText(item.title) ? item.title : `Zotero ${item.key}`, source: source.title });
        } else summary.imported += 1;
        const notes = (children.get(pdf.key) ?? []).filter((c) => c.itemType === 'annotation');
        for (const result of await importZoteroHighlights(root, library, source, notes, deps)) {
          if (result.status === 'attached') summary.highlightsAttached += 1;
          else summary.highlightsOrphaned += 1;
          pending.push(result.annotation);
        }
      } catch (error) {
        zoteroLog.error('zotero PDF item import failed', error, { item_key: item.key });
        summary.errors += 1;
        itemFailed = true;
      }
    } else {
      const title = nonEmptyText(item.title) ? item.title : `Zotero ${item.key}`;
      queued.push({ title, body: zoteroSourceBody(title, item, doi), provenance, metadata });
      summary.imported += 1;
    }
    onProgress?.(++done, total);
  }
  summary.skippedHighlights = countSkippedHighlights(pull.items);

  try {
    if (queued.length > 0) {
      await deps.createPastedSources(root, queued);
      await deps.refreshSources(root);
    }
    let highlightsSaved = true;
    if (pending.length > 0 && !(await deps.appendSourceAnnotations(root, pending))) {
      zoteroLog.warn('zotero highlights not persisted', { count: pending.length });
      summary.errors += 1;
      summary.highlightsAttached = 0;
      summary.highlightsOrphaned = 0;
      highlightsSaved = false;
    }
    // The version marks what is on disk: with an item or highlights that could not be saved, the
    // next import must pull these items again (the sources already saved are found as imported,
    // the rest get another chance).
    if (highlightsSaved && !itemFailed) {
      try {
        deps.storage?.setItem(key, String(pull.version));
      } catch {
        // browser storage refused: the next import pulls everything again
      }
    }
  } catch (error) {
    zoteroLog.error('zotero batch persist failed', error);
    summary.errors += 1;
  }
  zoteroLog.info('zotero import complete', { library_id: library.id, ...summary });
  return summary;
}

const ZOTERO_DESKTOP_ONLY = 'Zotero is only available in the desktop app';

export const zoteroImportQueue = createSerialQueue();

export function listZoteroLibraries(): Promise<ZoteroLibrary[]> {
  if (!isShell) return Promise.reject(new Error(ZOTERO_DESKTOP_ONLY));
  return invoke<ZoteroLibrary[]>('zotero_list_libraries');
}

export function importZoteroLibrary(
  root: string,
  library: ZoteroLibrary,
  options: { onProgress?: (done: number, total: number) => void } = {},
): Promise<ZoteroImportSummary> {
  if (!isShell) return Promise.reject(new Error(ZOTERO_DESKTOP_ONLY));
  return zoteroImportQueue(() => runZoteroImport(root, library, options.onProgress));
}

// ---- DOI ----

export type DoiImportResult = { ok: true; source: SourceRecord; deduped?: boolean } | { ok: false; reason: string };

export interface DoiImportDeps {
  isShell: () => boolean;
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  sources: () => readonly SourceRecord[];
  createPastedSource: (
    root: string,
    input: { title: string; body: string; provenance: SourceProvenance; metadata: SourceMetadata },
  ) => Promise<SourceRecord | null>;
  now: () => string;
}

const defaultDoiDeps = (): DoiImportDeps => ({
  isShell: () => isShell,
  invoke,
  sources: () => useSourcesStore.getState().sources,
  createPastedSource: (root, input) => useSourcesStore.getState().createPastedSource(root, input),
  now: nowIso,
});

export async function importByDoi(root: string, text: string, deps: DoiImportDeps = defaultDoiDeps()): Promise<DoiImportResult> {
  if (!deps.isShell()) return { ok: false, reason: 'DOI import is only available in the desktop app.' };
  const doi = normalizeDoi(text);
  if (!doi) return { ok: false, reason: "That doesn't look like a DOI." };
  const existing = findExistingSource(deps.sources(), { doi });
  if (existing) return { ok: true, deduped: true, source: existing };
  try {
    const csl = await deps.invoke<Csl>('crossref_resolve', { doi });
    const title = cslTitle(csl) ?? `DOI ${doi}`;
    const authors = cslAuthors(csl);
    const year = cslYear(csl);
    const venue = containerTitle(csl);
    const body = discoveryMarkdown({ title, authors, facts: [...(year !== undefined ? [String(year)] : []), ...(venue ? [venue] : [])], doi });
    const source = await deps.createPastedSource(root, {
      title,
      body,
      provenance: { kind: 'crossref-import', imported_at: deps.now() },
      metadata: discoverySourceMetadata({ provider: 'crossref', id: doi, doi, csl, authors }),
    });
    return source ? { ok: true, source } : { ok: false, reason: 'Failed to create the source.' };
  } catch (error) {
    doiLog.error('crossref resolve failed', error);
    return { ok: false, reason: errorMessage(error) };
  }
}
