// The highlight markers written into Markdown source files: the ranges the file's text carries
// for each highlight, rewritten when a highlight is added, moved, re-anchored or deleted. A PDF
// source and a source in the old format keep no markers.
import { createLogger, errorMessage } from '../core';
import { parseSourceFile, resolveTextAnchor, serializeSourceFile, sourceFormat, type CommentAnchorRange, type SourceAnnotation } from '../workspace';
import type { AnnotationDeps, Emit, LiveAnnotation } from './annotationWrites';
import { blockTextsOf, type SourceRef } from './highlightAnchors';

const log = createLogger('annotations');

export function createSourceMarkers(deps: Pick<AnnotationDeps, 'storage' | 'events' | 'onSourceFileRewritten'>) {
  async function syncSourceMarkers(
    root: string,
    source: SourceRef,
    highlights: readonly LiveAnnotation[],
    extraRanges: readonly CommentAnchorRange[] = [],
    emit?: (e: Emit) => void,
  ): Promise<void> {
    try {
      let text: string;
      text = await deps.storage().readSourceFile(root, source.path);
      const parsed = parseSourceFile(text);
      if (parsed.isLegacy) {
        log.warn('source.legacy_skip_marker_sync', { source_id: source.id });
        return;
      }
      if (sourceFormat(parsed) === 'pdf') return;
      const extraIds = new Set(extraRanges.map((r) => r.commentId));
      const blocks = blockTextsOf(parsed.body);
      const ranges: CommentAnchorRange[] = [];
      for (const h of highlights) {
        if (h.deleted_at || h.anchor.state !== 'attached' || extraIds.has(h.id)) continue;
        const placed = resolveTextAnchor(blocks, h.anchor);
        if (placed.state !== 'attached') continue;
        ranges.push({
          commentId: h.id,
          blockIndex: placed.start.blockIndex,
          startInBlock: placed.start.offset,
          ...(placed.end.blockIndex !== placed.start.blockIndex ? { endBlockIndex: placed.end.blockIndex } : {}),
          endInBlock: placed.end.offset,
          markedText: placed.text,
        });
      }
      ranges.push(...extraRanges);
      if (ranges.length === 0) return;
      const present = parsed.commentAnchorRanges ?? [];
      const ids = new Set(ranges.map((r) => r.commentId));
      const next = [...present.filter((r) => !ids.has(r.commentId)), ...ranges];
      const same =
        next.length === present.length &&
        next.every((r, i) => {
          const p = present[i];
          return p.commentId === r.commentId && (p.endBlockIndex ?? p.blockIndex) === (r.endBlockIndex ?? r.blockIndex) && p.startInBlock === r.startInBlock && p.endInBlock === r.endInBlock;
        });
      if (same) return;
      const rewritten = serializeSourceFile(parsed, { commentRanges: next });
      try {
        await deps.storage().writeSourceFile(root, source.path, rewritten);
      } catch (error) {
        log.warn('source.marker_sync_write_failed', { source_id: source.id, source_path: source.path, error: errorMessage(error) });
        return;
      }
      deps.onSourceFileRewritten?.(source.id, rewritten);
      const event: Emit = { event: 'sourceFileRewritten', payload: { workspacePath: root, sourceId: source.id, content: rewritten } };
      if (emit) emit(event);
      else await deps.events.emit(event.event, event.payload);
    } catch (error) {
      log.warn('source.marker_sync_failed', { source_id: source.id, error: errorMessage(error) });
    }
  }

  /** Syncs the markers of every source the records touch, one source at a time. */
  async function syncGroups(root: string, list: readonly LiveAnnotation[], touched: readonly LiveAnnotation[], emit: (e: Emit) => void) {
    const groups = new Map<string, SourceRef>();
    for (const a of touched)
      if (a.target_kind === 'source') groups.set(`${a.target.source_id}\u0000${a.target.source_path}`, { id: a.target.source_id, path: a.target.source_path });
    for (const source of groups.values()) {
      const live = list.filter((a) => a.target_kind === 'source' && !a.deleted_at && a.anchor.state === 'attached' && a.target.source_id === source.id && a.target.source_path === source.path);
      await syncSourceMarkers(root, source, live, [], emit);
    }
  }

  async function stripMarker(root: string, record: SourceAnnotation, emit: (e: Emit) => void): Promise<void> {
    let text: string;
    try {
      text = await deps.storage().readSourceFile(root, record.target.source_path);
    } catch (error) {
      log.warn('source.marker_strip_read_failed', { annotation_id: record.id, source_path: record.target.source_path, error: errorMessage(error) });
      return;
    }
    try {
      const parsed = parseSourceFile(text);
      if (parsed.isLegacy || !parsed.commentAnchorRanges?.some((r) => r.commentId === record.id)) return;
      const rewritten = serializeSourceFile(parsed, { commentRanges: parsed.commentAnchorRanges.filter((r) => r.commentId !== record.id) });
      await deps.storage().writeSourceFile(root, record.target.source_path, rewritten);
      deps.onSourceFileRewritten?.(record.target.source_id, rewritten);
      emit({ event: 'sourceFileRewritten', payload: { workspacePath: root, sourceId: record.target.source_id, content: rewritten } });
    } catch (error) {
      log.warn('source.marker_sync_failed', { source_id: record.target.source_id, error: errorMessage(error) });
    }
  }

  return { syncSourceMarkers, syncGroups, stripMarker };
}

export type SourceMarkers = ReturnType<typeof createSourceMarkers>;
