// A source's highlights: open, useful and resolved views; a click selects (or flashes an
// orphaned one), deleting hides it with Undo, and AI highlights show why they were made.
import { Button, Text } from '@mantine/core';
import { useEffect, useMemo, useState } from 'react';

import { FloatingPanel, LabelChip } from '../../ui';
import { useWorkspaceStore, type SourceAnnotation } from '../../workspace';
import { useAnnotationsStore } from '../stores';
import { AnnotationRow } from './AnnotationRow';
import { annotationActionItems, isMachineProposed, ROW_FLASH_MS, viewAnnotations, viewMenuEntries, type ReviewView } from './annotationView';
import { dismissAnnotation, resolveWithUndo } from './dismiss';
import classes from './review.module.css';
import { ViewFilterMenu } from './ViewFilterMenu';

const VIEW_REGION: Record<ReviewView, string> = { open: 'Open highlights', useful: 'Useful highlights', resolved: 'Resolved highlights' };
const VIEW_EMPTY: Record<ReviewView, string> = { open: 'No annotations on this source yet.', useful: 'Nothing marked useful yet', resolved: 'Nothing resolved yet' };

/** Chips for the skill run and the task behind an AI highlight, then its reason. */
export function ProvenanceFooter({ annotation }: { annotation: SourceAnnotation }) {
  const p = annotation.author_provenance;
  if (annotation.author !== 'ai' || !p) return null;
  return (
    <>
      {p.skill_run && <LabelChip label={p.skill_run} tone="skill" shape="pill" density="compact" />}
      {p.task_id && <LabelChip label={`task ${p.task_id}`} shape="pill" density="compact" />}
      <Text size="xs" c="dimmed">
        {p.why}
      </Text>
    </>
  );
}

export interface HighlightListProps {
  sourceId: string;
  activeAnnotationId: string | null;
  onSelectAnnotation: (id: string | null) => void;
  /** Highlights shown before "Show all". */
  visibleCount?: number;
}

export function HighlightList({ sourceId, activeAnnotationId, onSelectAnnotation, visibleCount = 20 }: HighlightListProps) {
  const root = useWorkspaceStore((s) => s.workspace?.rootPath ?? null);
  const all = useAnnotationsStore((s) => s.annotations);
  const hidden = useAnnotationsStore((s) => s.pendingDismissalIds);
  const [view, setView] = useState<ReviewView>('open');
  const [showAll, setShowAll] = useState(false);
  const [flashId, setFlashId] = useState<string | null>(null);

  useEffect(() => {
    setView('open');
    setShowAll(false);
  }, [sourceId]);
  useEffect(() => {
    if (!flashId) return;
    const timer = setTimeout(() => setFlashId(null), ROW_FLASH_MS);
    return () => clearTimeout(timer);
  }, [flashId]);

  const highlights = useMemo(
    () => all.filter((a): a is SourceAnnotation => a.target_kind === 'source' && a.target.source_id === sourceId && !a.deleted_at && !hidden.has(a.id)),
    [all, hidden, sourceId],
  );
  const listed = viewAnnotations(highlights, view);
  const shown = view === 'open' && !showAll ? listed.slice(0, visibleCount) : listed;
  const menu = viewMenuEntries(highlights, view, 'highlights');

  const filter = menu.length > 0 && <ViewFilterMenu entries={menu} view={view} onChange={setView} ariaLabel="Filter highlights" />;

  return (
    <section aria-label="Source highlights">
      <FloatingPanel title="Highlights" icon="highlight" titleAccessory={filter || undefined}>
        <div role="region" aria-label={VIEW_REGION[view]} className={classes.list}>
          {shown.length === 0 && <Text className={classes.empty}>{VIEW_EMPTY[view]}</Text>}
          {shown.map((h) => {
            const resolved = h.lifecycle === 'resolved';
            const actions = root
              ? annotationActionItems(h, {
                  onToggleUseful: () => void useAnnotationsStore.getState().toggleAnnotationUseful(root, h.id),
                  ...(!resolved && !isMachineProposed(h) ? { onResolve: () => void resolveWithUndo(root, h.id) } : {}),
                  ...(resolved ? { onReopen: () => void useAnnotationsStore.getState().reopenAnnotation(root, h.id) } : {}),
                  onDelete: () => dismissAnnotation(h.id, isMachineProposed(h) ? 'Highlight hidden' : 'Highlight deleted'),
                })
              : [];
            return (
              <AnnotationRow
                key={h.id}
                annotation={h}
                listIdAttribute="data-source-annotation-list-id"
                active={h.id === activeAnnotationId}
                flash={h.id === flashId}
                showQuote
                actions={actions}
                footer={<ProvenanceFooter annotation={h} />}
                onActivate={() => {
                  if (h.anchor.state === 'orphaned') {
                    setFlashId(h.id);
                    return;
                  }
                  onSelectAnnotation(h.id === activeAnnotationId ? null : h.id);
                }}
              />
            );
          })}
          {view === 'open' && !showAll && listed.length > shown.length && (
            <Button size="compact-xs" variant="subtle" onClick={() => setShowAll(true)}>
              {`Show all (${listed.length})`}
            </Button>
          )}
        </div>
      </FloatingPanel>
    </section>
  );
}
