// The documents that cite a source: a count, a line on the open document's share, the first
// rows and "Show all"; a row opens its document at the cited passage.
import { Button, Text, UnstyledButton } from '@mantine/core';
import { useState } from 'react';

import { FloatingPanel, LabelChip } from '../../ui';
import { RELATION_LABELS, type DocumentUsageRow } from './citationUsage';
import classes from './review.module.css';

export const CITATION_ROWS_SHOWN = 5;

export interface CitationUsageListProps {
  usageRows: readonly DocumentUsageRow[];
  currentDocumentCitationCount?: number;
  onOpenDocumentFromCitation: (documentId: string, revealAnnotationId: string | null) => void;
}

/** What one row says of a document's uses of the source. */
export function citationRowText(row: DocumentUsageRow) {
  const citation = row.citations.length > 0;
  const entries = citation ? row.citations : row.linkedReferences;
  const first = entries[0];
  const count = entries.length;
  const kind = citation ? 'citation' : 'linked reference';
  const relation = first?.relation && first.relation in RELATION_LABELS ? RELATION_LABELS[first.relation as keyof typeof RELATION_LABELS] : null;
  const badge = count > 1 ? String(count) : (relation ?? 'Linked');
  const several = count > 1;
  return {
    quote: first?.quote ?? '',
    badge,
    title: several ? `${count} ${kind}s from ${row.documentTitle}` : (first?.quote ?? ''),
    ariaLabel: several ? `Open ${row.documentTitle} ${kind}s (${count})` : `Open ${row.documentTitle} ${kind}: ${first?.quote ?? ''}`,
    reveal: row.citations[0]?.revealAnnotationId ?? row.linkedReferences[0]?.revealAnnotationId ?? null,
  };
}

export function citationTotals(rows: readonly DocumentUsageRow[], current?: number): string | null {
  const total = rows.reduce((n, r) => n + r.citations.length, 0);
  if (current === undefined || (total === 0 && current === 0)) return null;
  return `Cited total is ${total}, and it is cited in this document ${current} ${current === 1 ? 'time' : 'times'}.`;
}

export function CitationUsageList({ usageRows, currentDocumentCitationCount, onOpenDocumentFromCitation }: CitationUsageListProps) {
  const [showAll, setShowAll] = useState(false);
  const total = usageRows.reduce((n, r) => n + r.citations.length, 0);
  const shown = showAll ? usageRows : usageRows.slice(0, CITATION_ROWS_SHOWN);
  const line = citationTotals(usageRows, currentDocumentCitationCount);
  return (
    <FloatingPanel title={`Cited (${total})`} icon="document">
      <div className={classes.list}>
        {usageRows.length === 0 && <Text className={classes.empty}>Not yet cited in any document.</Text>}
        {line && (
          <Text size="xs" c="dimmed">
            {line}
          </Text>
        )}
        {shown.map((row) => {
          const text = citationRowText(row);
          return (
            <UnstyledButton
              key={row.documentId}
              className={classes.row}
              title={text.title}
              aria-label={text.ariaLabel}
              onClick={() => onOpenDocumentFromCitation(row.documentId, text.reveal)}
            >
              <div className={classes.rowHead}>
                <span className={classes.heading}>{row.documentTitle}</span>
                <LabelChip label={text.badge} shape="pill" density="compact" />
              </div>
              {text.quote && (
                <Text className={classes.quote} size="xs" lineClamp={2}>
                  {text.quote}
                </Text>
              )}
            </UnstyledButton>
          );
        })}
        {!showAll && usageRows.length > CITATION_ROWS_SHOWN && (
          <Button size="compact-xs" variant="subtle" onClick={() => setShowAll(true)}>
            {`Show all (${usageRows.length})`}
          </Button>
        )}
      </div>
    </FloatingPanel>
  );
}
