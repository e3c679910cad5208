// The operations on highlights of sources: re-anchoring a source's highlights as it opens, adding
// and re-attaching a highlight, the assistant's highlights, and a removed source's highlights,
// each keeping the source file's markers in step.
import { createLogger, errorMessage } from '../core';
import { reconcileMentions } from '../editor';
import { cleanSourceBody, hashSourceText, type CommentAnchorRange, type InquiryLink, type Mention, type SourceAnnotation } from '../workspace';
import { dropDuplicateIds, sameJson, sameRecord, withoutFlags, type AnnotationDeps, type AnnotationWriter, type Emit, type LiveAnnotation } from './annotationWrites';
import { blockTextsKept, keepBlockTexts, markerRangeOf, reanchorSourceHighlights, toHighlightAnchor, type BlockAnchor, type SourceRef } from './highlightAnchors';
import type { SourceMarkers } from './sourceMarkers';

const log = createLogger('annotations');

export function createHighlightActions(deps: AnnotationDeps, writer: AnnotationWriter, markers: SourceMarkers) {
  const { queue, state, set, write, commit, emitAll } = writer;
  const { syncSourceMarkers, syncGroups } = markers;

  return {
    async resolveForSource(root: string, sourceId: string, fileText: string): Promise<void> {
      const events: Emit[] = [];
      // A source opened with highlights is split into blocks in a worker, the one split its
      // reader waits for too, instead of holding up the page while its first page is drawn.
      if (deps.splitBlocks && state().annotations.some((a) => a.target_kind === 'source' && a.target.source_id === sourceId && !a.deleted_at)) {
        const clean = cleanSourceBody(fileText);
        if (!blockTextsKept(clean)) {
          const blocks = await deps.splitBlocks(sourceId, clean).catch(() => null);
          if (blocks) keepBlockTexts(clean, blocks);
        }
      }
      await queue(async () => {
        set({ loading: true });
        try {
          let reanchored: LiveAnnotation[] = [];
          let current: LiveAnnotation[] = [];
          const saved = await commit(root, (loaded) => {
            const mine = loaded.filter((a) => a.target_kind === 'source' && a.target.source_id === sourceId && !a.deleted_at);
            reanchored = reanchorSourceHighlights(mine, fileText, deps.now());
            const byId = new Map(reanchored.map((a) => [a.id, a]));
            current = loaded.map((a) => byId.get(a.id) ?? a);
            return current.some((a, i) => !sameRecord(a, loaded[i])) ? current : null;
          });
          const list = saved ?? current;
          const first = reanchored.find((a): a is LiveAnnotation & SourceAnnotation => a.target_kind === 'source');
          if (first) {
            const live = reanchored.filter((a) => a.anchor.state === 'attached');
            await syncSourceMarkers(root, { id: sourceId, path: first.target.source_path }, live, [], (e) => events.push(e));
          }
          // A source whose highlights stay as they were (a new one has none) keeps the list the
          // views already hold, so opening it does not draw every view of the highlights again.
          const held = state().annotations;
          const unchanged = saved === null && state().loaded && held.length === list.length && list.every((a, i) => sameJson(a, held[i]));
          set(unchanged ? { loaded: true, error: null, loading: false } : { annotations: list, loaded: true, error: null, loading: false });
        } catch (error) {
          log.error('resolveForSource failed', error);
          set({ error: errorMessage(error), loading: false });
        }
      });
      await emitAll(events);
    },

    addAnnotation(
      root: string,
      source: SourceRef,
      fileText: string,
      input: { anchor: BlockAnchor; body?: string; author?: 'writer' | 'ai'; lifecycle?: 'proposed' | 'resolved'; link?: InquiryLink; mentions?: Mention[] },
    ): Promise<string | null> {
      return write('addAnnotation', null as string | null, async (emit) => {
        const body = input.body?.trim() || undefined;
        const clean = cleanSourceBody(fileText);
        const now = deps.now();
        const record: SourceAnnotation = {
          id: deps.makeId('an'),
          target_kind: 'source',
          target: { kind: 'source', source_id: source.id, source_path: source.path, source_content_hash: hashSourceText(clean) },
          anchor: toHighlightAnchor(input.anchor, clean, now),
          ...(body !== undefined ? { body } : {}),
          author: input.author ?? 'writer',
          ...(input.lifecycle !== undefined ? { lifecycle: input.lifecycle } : {}),
          links: input.link ? [input.link] : [],
          mentions: reconcileMentions(body, input.mentions),
          created_at: now,
          updated_at: now,
        };
        const list = (await commit(root, (current) => [...current, record])) as LiveAnnotation[];
        const range = markerRangeOf(record.id, input.anchor);
        const live = list.filter((a) => a.target_kind === 'source' && a.target.source_id === source.id && !a.deleted_at);
        await syncSourceMarkers(root, source, live, range ? [range] : [], emit);
        return record.id;
      });
    },

    appendAISourceAnnotations(root: string, records: readonly SourceAnnotation[]): Promise<boolean> {
      return write('appendAISourceAnnotations', false, async (emit) => {
        let fresh: SourceAnnotation[] = [];
        const list = await commit(root, (current) => {
          fresh = dropDuplicateIds(current, records);
          return fresh.length === 0 ? null : [...current, ...fresh];
        });
        if (list) await syncGroups(root, list, fresh, emit);
        return true;
      });
    },

    reattachAnnotation(root: string, id: string, anchor: BlockAnchor, fileText: string): Promise<boolean> {
      return write('reattachAnnotation', false, async (emit) => {
        const clean = cleanSourceBody(fileText);
        let next: SourceAnnotation | undefined;
        const list = await commit(root, (current) => {
          const record = current.find((a) => a.id === id);
          if (!record || record.target_kind !== 'source') return null;
          const now = deps.now();
          const rebuilt: SourceAnnotation = {
            ...(withoutFlags(record) as SourceAnnotation),
            anchor: toHighlightAnchor(anchor, clean, now),
            updated_at: now,
            target: { ...record.target, source_content_hash: hashSourceText(clean) },
          };
          next = rebuilt;
          return current.map((a) => (a.id === id ? rebuilt : a));
        });
        if (!list || !next) return false;
        const range = markerRangeOf(id, anchor);
        const source = { id: next.target.source_id, path: next.target.source_path };
        const live = list.filter((a) => a.target_kind === 'source' && a.target.source_id === source.id && !a.deleted_at);
        await syncSourceMarkers(root, source, live, range ? [range] : [], emit);
        return true;
      });
    },

    removeAnnotationsForSource(root: string, sourceId: string): Promise<string[]> {
      return write('removeAnnotationsForSource', [] as string[], async () => {
        let ids: string[] = [];
        await commit(root, (current) => {
          ids = current.filter((a) => a.target_kind === 'source' && a.target.source_id === sourceId).map((a) => a.id);
          if (ids.length === 0) return null;
          const now = deps.now();
          const marked = new Set(ids);
          return current.map((a) => (marked.has(a.id) ? ({ ...a, deleted_at: now, updated_at: now } as LiveAnnotation) : a));
        });
        return ids;
      });
    },

    syncSourceMarkers: (root: string, source: SourceRef, highlights: readonly LiveAnnotation[], extraRanges: readonly CommentAnchorRange[] = []) =>
      syncSourceMarkers(root, source, highlights, extraRanges),
  };
}
