// Where a highlight sits in a source's text: the anchor of a new highlight, a quote found in the
// text, the marker range written into the file, and the re-anchoring of a source's highlights
// against the text it has now.
import {
  bodyBlockTexts,
  cleanSourceBody,
  findReattachCandidates,
  hashSourceText,
  REATTACH_THRESHOLD,
  resolveTextAnchor,
  type CommentAnchor,
  type CommentAnchorRange,
  type InquiryLink,
  type SourceAnnotation,
  type TextAnchor,
} from '../workspace';
import { withoutFlags, type LiveAnnotation } from './annotationWrites';

/** Context kept on each side of a new highlight. */
export const HIGHLIGHT_CONTEXT_CHARS = 32;

export type BlockAnchor = TextAnchor;
export interface SourceRef {
  id: string;
  path: string;
}

export type NotFoundPolicy = 'drop' | 'orphan';

export interface AnchorSourceQuoteInput {
  id: string;
  sourceId: string;
  sourceBody: string;
  sourcePath: string;
  sourceContentHash: string;
  quote: string;
  body?: string;
  kind?: SourceAnnotation['kind'];
  author: 'writer' | 'ai';
  authorProvenance?: SourceAnnotation['author_provenance'];
  lifecycle?: SourceAnnotation['lifecycle'];
  link?: InquiryLink;
  now: string;
  notFoundPolicy?: NotFoundPolicy;
}

export type AnchorSourceQuoteResult = { status: 'not_found' } | { status: 'attached' | 'orphaned'; annotation: SourceAnnotation };

const orphaned = (snapshot: string, at: string): CommentAnchor => ({ state: 'orphaned', text_snapshot: snapshot, prefix: '', suffix: '', orphaned_at: at });

// The block texts of the last body parsed: one operation asks for the same body's blocks more
// than once (the new anchor, then the markers), and a long body takes a while to parse.
let lastBlocks: { body: string; blocks: string[] } | null = null;
export function blockTextsOf(body: string): string[] {
  if (lastBlocks?.body !== body) lastBlocks = { body, blocks: bodyBlockTexts(body) };
  return lastBlocks.blocks;
}

/** Whether the blocks of this body are the ones kept from the last parse. */
export function blockTextsKept(body: string): boolean {
  return lastBlocks?.body === body;
}

/** Keeps blocks split elsewhere (off the page's thread) as this body's. */
export function keepBlockTexts(body: string, blocks: readonly string[]): void {
  lastBlocks = { body, blocks: [...blocks] };
}

/** A highlight for a quote given as text: exact, within one block, found once. */
export function anchorSourceQuote(input: AnchorSourceQuoteInput): AnchorSourceQuoteResult {
  const policy = input.notFoundPolicy ?? 'drop';
  let anchor: CommentAnchor | null = null;
  let status: 'attached' | 'orphaned' = 'orphaned';
  if (input.quote !== '') {
    const hits: Array<{ block: string; at: number }> = [];
    for (const block of blockTextsOf(input.sourceBody)) {
      let from = 0;
      while (hits.length < 2) {
        const at = block.indexOf(input.quote, from);
        if (at < 0) break;
        hits.push({ block, at });
        from = at + 1;
      }
      if (hits.length >= 2) break;
    }
    if (hits.length === 1) {
      const { block, at } = hits[0];
      const end = at + input.quote.length;
      anchor = {
        state: 'attached',
        text_snapshot: input.quote,
        prefix: block.slice(Math.max(0, at - HIGHLIGHT_CONTEXT_CHARS), at),
        suffix: block.slice(end, end + HIGHLIGHT_CONTEXT_CHARS),
      };
      status = 'attached';
    } else if (hits.length > 1) {
      anchor = orphaned(input.quote, input.now);
    }
  }
  if (!anchor) {
    if (policy === 'drop') return { status: 'not_found' };
    anchor = orphaned(input.quote, input.now);
  }
  const annotation: SourceAnnotation = {
    id: input.id,
    target_kind: 'source',
    target: { kind: 'source', source_id: input.sourceId, source_path: input.sourcePath, source_content_hash: input.sourceContentHash },
    anchor,
    ...(input.body !== undefined ? { body: input.body } : {}),
    ...(input.kind !== undefined ? { kind: input.kind } : {}),
    author: input.author,
    ...(input.authorProvenance !== undefined ? { author_provenance: input.authorProvenance } : {}),
    ...(input.lifecycle !== undefined ? { lifecycle: input.lifecycle } : {}),
    links: input.link ? [input.link] : [],
    mentions: [],
    created_at: input.now,
    updated_at: input.now,
  };
  return { status, annotation };
}

/** The stored anchor of a new highlight made from a block anchor in the clean text. */
export function toHighlightAnchor(anchor: BlockAnchor, cleanText: string, now: string): CommentAnchor {
  if (anchor.state !== 'attached') return orphaned(anchor.text_snapshot, now);
  const blocks = blockTextsOf(cleanText);
  const startBlock = blocks[anchor.start.block_index] ?? '';
  const endBlock = blocks[anchor.end.block_index] ?? '';
  return {
    state: 'attached',
    text_snapshot: anchor.text_snapshot,
    prefix: startBlock.slice(Math.max(0, anchor.start.offset - HIGHLIGHT_CONTEXT_CHARS), anchor.start.offset),
    suffix: endBlock.slice(anchor.end.offset, anchor.end.offset + HIGHLIGHT_CONTEXT_CHARS),
  };
}

/** The marker range of a block anchor; none for an orphaned one. */
export function markerRangeOf(commentId: string, anchor: BlockAnchor): CommentAnchorRange | null {
  if (anchor.state !== 'attached') return null;
  return {
    commentId,
    blockIndex: anchor.start.block_index,
    startInBlock: anchor.start.offset,
    ...(anchor.end.block_index !== anchor.start.block_index ? { endBlockIndex: anchor.end.block_index } : {}),
    endInBlock: anchor.end.offset,
    markedText: anchor.text_snapshot,
  };
}


/** Re-anchors one source's highlights against its current file text. */
export function reanchorSourceHighlights(highlights: readonly LiveAnnotation[], fileText: string, now: string): LiveAnnotation[] {
  // Parsing a long source into blocks takes a while: a source without highlights skips it.
  if (highlights.length === 0) return [];
  const clean = cleanSourceBody(fileText);
  const blocks = blockTextsOf(clean);
  const hash = hashSourceText(clean);
  const joined = blocks.join('\n');
  return highlights.map((original) => {
    if (original.target_kind !== 'source') return original;
    const h = { ...withoutFlags(original) } as SourceAnnotation;
    const stored = h.target.source_content_hash;
    const drifted = stored !== undefined && stored !== hash;
    const withHash = (record: SourceAnnotation): SourceAnnotation =>
      record.target.source_content_hash ? record : { ...record, target: { ...record.target, source_content_hash: hash } };
    let next: LiveAnnotation = h;
    const old = h.anchor;
    if (old.state !== 'doc-level') {
      const placed = resolveTextAnchor(blocks, old);
      if (placed.state === 'attached') {
        const wasAttached = old.state === 'attached';
        next = withHash({
          ...h,
          anchor: { state: 'attached', text_snapshot: placed.text, prefix: wasAttached ? old.prefix : '', suffix: wasAttached ? old.suffix : '' },
          updated_at: wasAttached ? h.updated_at : now,
        });
      } else if (old.state === 'orphaned') {
        const [found] = findReattachCandidates(joined, old.text_snapshot, { max: 1, minConfidence: REATTACH_THRESHOLD, haystack: joined });
        if (found)
          next = {
            ...withHash({
              ...h,
              anchor: { state: 'attached', text_snapshot: found.anchor.text_snapshot, prefix: old.prefix, suffix: old.suffix },
              updated_at: now,
            }),
            _fuzzy: true,
          };
      } else {
        next = { ...h, anchor: { state: 'orphaned', text_snapshot: old.text_snapshot, prefix: old.prefix, suffix: old.suffix, orphaned_at: now }, updated_at: now };
      }
    }
    return drifted ? { ...next, _drifted: true } : next;
  });
}
