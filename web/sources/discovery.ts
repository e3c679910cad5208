// Paper-import helpers shared by every path that turns a catalogue record into a source: the DOI
// form used for matching, the search for an already imported paper, the metadata bag and the
// Markdown body of a record without full text.
import type { SourceMetadata, SourceRecord } from '../workspace';

const DOI_RESOLVER = 'https://doi.org/';

/** The DOI in its matching form (lower case, no resolver address, no "doi:"), or undefined. */
export function normalizeDoi(text: string | null | undefined): string | undefined {
  if (text === null || text === undefined) return undefined;
  const doi = text
    .trim()
    .toLowerCase()
    .replace(/^https?:\/\//u, '')
    .replace(/^(?:dx\.)?doi\.org\//u, '')
    .replace(/^doi:/u, '')
    .trim();
  return doi.startsWith('10.') && doi.length > 3 ? doi : undefined;
}

export interface ImportRequest {
  externalRef?: { provider: string; id: string };
  doi?: string;
  arxivId?: string;
}

type Matchable = Pick<SourceRecord, 'metadata'>;

/** The first source that is the requested paper: same catalogue record, same DOI, same arXiv id. */
export function findExistingSource<T extends Matchable>(sources: readonly T[], request: ImportRequest): T | undefined {
  const ref = request.externalRef;
  if (ref) {
    const found = sources.find((s) => s.metadata?.external_ref?.provider === ref.provider && s.metadata.external_ref.id === ref.id);
    if (found) return found;
  }
  const doi = normalizeDoi(request.doi);
  if (doi) {
    const found = sources.find((s) => typeof s.metadata?.doi === 'string' && normalizeDoi(s.metadata.doi) === doi);
    if (found) return found;
  }
  if (request.arxivId) {
    const found = sources.find((s) => s.metadata?.external_ref?.provider === 'arxiv' && s.metadata.external_ref.id === request.arxivId);
    if (found) return found;
  }
  return undefined;
}

export interface DiscoveryMetadataInput {
  provider: string;
  id: string;
  doi?: string | null;
  url?: string | null;
  pdfUrl?: string | null;
  csl?: unknown;
  oaUrl?: string | null;
  authors?: readonly string[];
  venue?: string | null;
  year?: number | null;
  citedByCount?: number | null;
}

const present = (text: string | null | undefined): text is string => typeof text === 'string' && text !== '';

/** The metadata bag of an imported paper; each key only when it has a value, in a fixed order. */
export function discoverySourceMetadata(input: DiscoveryMetadataInput): SourceMetadata {
  const out: Record<string, unknown> = { external_ref: { provider: input.provider, id: input.id } };
  if (present(input.doi)) out.doi = input.doi;
  if (present(input.url)) out.url = input.url;
  if (present(input.pdfUrl)) out.pdf_url = input.pdfUrl;
  if (input.csl !== undefined && input.csl !== null) out.csl = input.csl;
  if (present(input.oaUrl)) out.oa_url = input.oaUrl;
  if (input.authors && input.authors.length > 0) out.authors = [...input.authors];
  if (present(input.venue)) out.venue = input.venue;
  if (typeof input.year === 'number') out.year = input.year;
  if (typeof input.citedByCount === 'number') out.cited_by_count = input.citedByCount;
  return out as SourceMetadata;
}

export interface DiscoveryMarkdownInput {
  title: string;
  authors?: readonly string[];
  facts?: readonly string[];
  doi?: string | null;
  extraLines?: readonly string[];
  abstract?: string | null;
}

/**
 * The Markdown body of a paper known only by its record. Each line of facts is a paragraph of
 * its own: lines joined by a single line feed read as one run-on line wherever the body is shown.
 */
export function discoveryMarkdown(input: DiscoveryMarkdownInput): string {
  const facts: string[] = [];
  if (input.authors && input.authors.length > 0) facts.push(`**Authors:** ${input.authors.join(', ')}`);
  if (input.facts && input.facts.length > 0) facts.push(input.facts.join(' · '));
  if (present(input.doi)) facts.push(`**DOI:** [${input.doi}](${DOI_RESOLVER}${input.doi})`);
  if (input.extraLines) facts.push(...input.extraLines);
  const lines = [`# ${input.title}`, ''];
  if (facts.length > 0) lines.push(facts.join('\n\n'));
  if (present(input.abstract)) lines.push('', '## Abstract', '', input.abstract);
  return lines.join('\n');
}
