// The inquiry graph: a document's snapshots on a vertical rail, newest first, the current line
// with the abandoned lines hung under the commits they forked from.
import { Button, Group, HoverCard, Text } from '@mantine/core';
import { memo, useEffect, useMemo, useRef, useState } from 'react';

import { requestNavigation } from '../../core';
import { formatDate, relativeTime } from '../../editor';
import { useSourcesStore } from '../../sources';
import { ActionIcon, ChipButton, Icon, LabelChip } from '../../ui';
import { diffSimilarity, diffText, type InquiryCommit, type SourceRecord } from '../../workspace';
import { inquiryGraphRows, type GraphLines, type GraphRow } from './graph';
import classes from './inquiry.module.css';

export const SNAPSHOT_HELP =
  'Snapshots record your inquiry and draft at a moment in time. Capture one when your research state should stay inspectable; you can retreat to any past snapshot, and the line you leave behind is kept as an alternate you can return to.';

const DIFF_MIN_SIMILARITY = 0.34;
/** Rows drawn at first and added each time the end of the list scrolls into view. */
export const GRAPH_ROW_BATCH = 60;

/** Draws more rows when the sentinel at the end of the list comes into view. */
function useGrowingLimit(total: number): { limit: number; sentinel: React.RefObject<HTMLDivElement | null> } {
  const [limit, setLimit] = useState(GRAPH_ROW_BATCH);
  const sentinel = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const node = sentinel.current;
    if (!node || limit >= total || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setLimit((l) => Math.min(total, l + GRAPH_ROW_BATCH));
    });
    observer.observe(node);
    return () => observer.disconnect();
  }, [limit, total]);
  return { limit, sentinel };
}

export interface InquiryGraphProps {
  lines: GraphLines;
  currentInquiryText: string;
  dirty: boolean;
  saving: boolean;
  preparing: boolean;
  canSnapshot: boolean;
  onSave: () => void;
  onSnapshot: () => void;
  onRetreat: (commit: InquiryCommit) => void;
}

export function InquiryGraph({ lines, currentInquiryText, dirty, saving, preparing, canSnapshot, onSave, onSnapshot, onRetreat }: InquiryGraphProps) {
  const rows = useMemo(() => inquiryGraphRows(lines), [lines]);
  const sources = useSourcesStore((s) => s.sources);
  const sourcesById = useMemo(() => new Map(sources.map((s) => [s.id, s])), [sources]);
  // One reference time per opening, so rows already drawn are not drawn again as more are added.
  const [now] = useState(() => Date.now());
  const { limit, sentinel } = useGrowingLimit(rows.length);
  return (
    <section aria-label="Inquiry graph" className={classes.graph} data-testid="inquiry-graph">
      <div className={classes.footer}>
        <div className={classes.rail}>
          {rows.length === 0 && (
            <HoverCard width={280} position="right" openDelay={0} closeDelay={80} withinPortal>
              <HoverCard.Target>
                <ActionIcon icon="info" label="What is a snapshot?" variant="subtle" size="sm" />
              </HoverCard.Target>
              <HoverCard.Dropdown>
                <Text size="sm">{SNAPSHOT_HELP}</Text>
              </HoverCard.Dropdown>
            </HoverCard>
          )}
        </div>
        <Group gap={6} role="group" aria-label="Inquiry actions">
          <Button size="xs" loading={saving} disabled={!dirty} onClick={onSave}>
            Save
          </Button>
          <Button size="xs" variant="light" loading={preparing} disabled={!canSnapshot} onClick={onSnapshot}>
            Snapshot
          </Button>
        </Group>
      </div>
      {rows.slice(0, limit).map((row, index) => (
        <GraphRowView
          key={row.commit.id}
          row={row}
          comparison={(index === 0 ? currentInquiryText : (rows[index - 1]!.commit.inquiry_text ?? '')).trim()}
          sourcesById={sourcesById}
          now={now}
          onRetreat={onRetreat}
        />
      ))}
      {limit < rows.length && <div ref={sentinel} style={{ height: 1 }} data-testid="inquiry-graph-more" />}
    </section>
  );
}

interface RowProps {
  row: GraphRow;
  comparison: string;
  sourcesById: ReadonlyMap<string, SourceRecord>;
  now: number;
  onRetreat: (commit: InquiryCommit) => void;
}

const GraphRowView = memo(function GraphRowView({ row, comparison, sourcesById, now, onRetreat }: RowProps) {
  const [expanded, setExpanded] = useState(false);
  const { commit } = row;
  const inquiry = (commit.inquiry_text ?? '').trim();
  const changed = inquiry !== comparison;
  const when = relativeTime(commit.committed_at, now);
  const showText = changed || Boolean(commit.why);
  const sourceChips = commit.source_snapshots.length > 0
    ? commit.source_snapshots.map((s) => ({ id: s.id, title: sourcesById.get(s.id)?.title ?? s.title, live: sourcesById.get(s.id) }))
    : commit.source_ids.flatMap((id) => {
        const live = sourcesById.get(id);
        return live ? [{ id, title: live.title, live }] : [];
      });
  return (
    <div className={classes.row} data-kind={row.graphKind} data-state={row.graphState} data-last={row.isLastOverall} data-testid="inquiry-graph-row" data-commit-id={commit.id}>
      <div className={classes.rail}>
        <span className={classes.marker} />
      </div>
      <div className={classes.card}>
        <div className={classes.header}>
          <span title={formatDate(commit.committed_at, 'display')}>{when}</span>
          {row.showLineLabel && <span className={classes.lineLabel}>Alternate line</span>}
          <span style={{ flex: 1 }} />
          {!row.isCurrentTip && (
            // Named by aria-label and title rather than the kit's hover card: a long graph draws
            // hundreds of these, and a hover card per row makes drawing it slow.
            <ActionIcon icon="undo" size="sm" variant="subtle" aria-label={`Revert to snapshot from ${when}`} title={`Revert to snapshot from ${when}`} onClick={() => onRetreat(commit)} />
          )}
        </div>
        {showText && (
          <button
            type="button"
            className={classes.expand}
            aria-expanded={expanded}
            aria-label={`${expanded ? 'Collapse' : 'Expand'} inquiry snapshot from ${when}`}
            onClick={() => setExpanded((e) => !e)}
          >
            <div className={[classes.inquiryText, expanded ? '' : classes.clamped].join(' ')}>
              {changed ? inquiry || 'Pre-inquiry' : 'Snapshot'}
            </div>
          </button>
        )}
        {sourceChips.length > 0 && (
          <div className={classes.chips}>
            {sourceChips.map((s) =>
              s.live ? (
                <ChipButton
                  key={s.id}
                  label={s.title}
                  sigil={<Icon name="book" size={11} />}
                  shape="pill"
                  density="compact"
                  onClick={() => requestNavigation({ kind: 'source', id: s.id, source_path: s.live!.path })}
                />
              ) : (
                <LabelChip key={s.id} label={s.title} shape="pill" density="compact" unresolved hoverCard="This source is no longer available." />
              ),
            )}
          </div>
        )}
        {expanded && changed && inquiry !== '' && comparison !== '' && <InquiryDiff from={comparison} to={inquiry} />}
        {expanded && commit.why && <div className={classes.why}>{commit.why}</div>}
      </div>
    </div>
  );
});

function InquiryDiff({ from, to }: { from: string; to: string }) {
  const parts = useMemo(() => diffText(from, to), [from, to]);
  if (diffSimilarity(parts) < DIFF_MIN_SIMILARITY) return null;
  return (
    <div className={classes.inquiryText} data-testid="inquiry-diff">
      {parts.map((part, i) =>
        part.op === 1 ? (
          <span key={i} className={classes.added}>
            {part.text}
          </span>
        ) : part.op === -1 ? (
          <span key={i} className={classes.removed}>
            {part.text}
          </span>
        ) : (
          <span key={i}>{part.text}</span>
        ),
      )}
    </div>
  );
}
