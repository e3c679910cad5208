// What both source panes compute from a source and its text: its live highlights, the blocks the
// PDF reader and find search, how a selection becomes an anchor, and the find matches.
import { useCallback, useEffect, useMemo } from 'react';

import { annotationsForSource, cssEscape, findIndex, selectionOffsetsIn, useAnnotationsStore } from '../../editor';
import { cleanSourceBody, lowerCaseKeepingOffsets, sourceFormat, type SourceAnnotation, type SourceRecord, type TextAnchor } from '../../workspace';
import { useSourceBlockTexts } from './blockTexts';
import { findMatchesInBlocks, markdownBody, markdownFindHaystacks } from './markdownMarks';
import { anchorPdfSelection, type FindMatch } from './pdfText';
import { useSourceProv } from './sourceFiles';

/** The source's live annotations, leaving out those waiting to be dismissed. */
export function useSourceAnnotations(sourceId: string | null): SourceAnnotation[] {
  const all = useAnnotationsStore((s) => s.annotations);
  const hidden = useAnnotationsStore((s) => s.pendingDismissalIds);
  return useMemo(() => (sourceId ? annotationsForSource(all, sourceId, hidden) : []), [all, hidden, sourceId]);
}

export interface SourceReaderModel {
  sourceBody: string;
  isPdfSource: boolean;
  prov: ReturnType<typeof useSourceProv>;
  /** Empty until the text has been split into its blocks, which for a long source takes a moment. */
  pdfCanonicalBlocks: readonly string[];
  pdfHighlightable: boolean;
  buildSourceAnchor: (container: Element | null) => TextAnchor | null;
}

export function useSourceReaderModel(workspacePath: string | null, source: SourceRecord, content: string): SourceReaderModel {
  const isPdfSource = sourceFormat(source) === 'pdf';
  const prov = useSourceProv(workspacePath, source);
  const sourceBody = useMemo(() => cleanSourceBody(content), [content]);
  const pdfCanonicalBlocks = useSourceBlockTexts(isPdfSource ? source.id : null, sourceBody);
  const pdfHighlightable = isPdfSource && pdfCanonicalBlocks.length > 0 && source.pdf?.extraction_status !== 'needs_enhanced';
  const buildSourceAnchor = useCallback(
    (container: Element | null): TextAnchor | null => {
      if (!container) return null;
      if (isPdfSource) return pdfHighlightable ? anchorPdfSelection(container, pdfCanonicalBlocks, prov) : null;
      return selectionOffsetsIn(container);
    },
    [isPdfSource, pdfHighlightable, pdfCanonicalBlocks, prov],
  );
  return { sourceBody, isPdfSource, prov, pdfCanonicalBlocks, pdfHighlightable, buildSourceAnchor };
}

export interface SourceFind {
  findMatchesByBlock: Map<number, FindMatch[]>;
  matchCount: number;
  focusedFindMatchKey: string | null;
}

const NO_MATCHES = new Map<number, FindMatch[]>();

/**
 * The find matches of a source while the bar is open: the PDF's blocks as the reader places
 * them, or a Markdown source's paragraphs as plain text. The index is clamped when the count
 * changes, and for Markdown the current match is scrolled to the centre.
 */
export function useSourceFind(options: {
  open: boolean;
  query: string;
  currentIndex: number;
  clampIndex: (count: number) => void;
  source: SourceRecord;
  content: string;
  model: SourceReaderModel;
  readerRef: { current: HTMLElement | null };
}): SourceFind {
  const { open, query, currentIndex, clampIndex, source, content, model, readerRef } = options;
  const haystacks = useMemo(() => {
    if (!open || model.sourceBody.trim() === '') return [];
    if (model.isPdfSource) return model.pdfCanonicalBlocks.map(lowerCaseKeepingOffsets);
    return markdownFindHaystacks(markdownBody(source.id, content).blocks);
  }, [open, model.sourceBody, model.isPdfSource, model.pdfCanonicalBlocks, source.id, content]);
  const findMatchesByBlock = useMemo(() => (haystacks.length === 0 ? NO_MATCHES : findMatchesInBlocks(haystacks, query)), [haystacks, query]);
  const flat = useMemo(() => [...findMatchesByBlock.values()].flat(), [findMatchesByBlock]);
  const matchCount = flat.length;
  useEffect(() => clampIndex(matchCount), [matchCount, clampIndex]);
  const focusedFindMatchKey = flat[findIndex.clamp(currentIndex, matchCount)]?.matchKey ?? null;
  useEffect(() => {
    if (!focusedFindMatchKey || model.isPdfSource) return;
    readerRef.current?.querySelector(`[data-find-match-id="${cssEscape(focusedFindMatchKey)}"]`)?.scrollIntoView({ block: 'center' });
  }, [focusedFindMatchKey, model.isPdfSource, readerRef]);
  return { findMatchesByBlock, matchCount, focusedFindMatchKey };
}
