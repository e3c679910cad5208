// The rows of a document's inquiry graph: the current line newest first, with each abandoned
// line hung under the commit it forked from.
import { inquiryLines, type InquiryCommit } from '../../workspace';

export interface GraphLine {
  tipId: string;
  commits: InquiryCommit[];
}

export interface GraphLines {
  current: GraphLine | null;
  abandoned: GraphLine[];
}

export type GraphKind = 'fork' | 'root' | 'commit' | 'abandoned';

export interface GraphRow {
  commit: InquiryCommit;
  graphKind: GraphKind;
  graphState: 'current' | 'abandoned';
  showLineLabel: boolean;
  isCurrentTip: boolean;
  isLastOverall: boolean;
}

/** The document's lines with its `inquiry_base` as the current tip, each newest first. */
export function graphLines(commits: readonly InquiryCommit[], documentId: string, inquiryBase: string | null | undefined): GraphLines {
  const lines = inquiryLines(commits, documentId, inquiryBase ?? undefined);
  if (!lines.current) return { current: null, abandoned: [] };
  return {
    current: { tipId: lines.current.tip.id, commits: [...lines.current.commits].reverse() },
    abandoned: lines.abandoned.map((line) => ({ tipId: line.tip.id, commits: [...line.distinctive].reverse() })),
  };
}

export function inquiryGraphRows(lines: GraphLines): GraphRow[] {
  if (!lines.current) return [];
  const byFork = new Map<string, GraphLine[]>();
  for (const line of lines.abandoned) {
    const oldest = line.commits[line.commits.length - 1];
    const fork = oldest?.parent_id;
    if (!fork) continue;
    byFork.set(fork, [...(byFork.get(fork) ?? []), line]);
  }
  const rows: GraphRow[] = [];
  const row = (commit: InquiryCommit, fields: Omit<GraphRow, 'commit' | 'isLastOverall'>): void => {
    rows.push({ commit, ...fields, isLastOverall: false });
  };
  for (const commit of lines.current.commits) {
    const forks = byFork.get(commit.id) ?? [];
    row(commit, {
      graphKind: forks.length > 0 ? 'fork' : commit.parent_id === null ? 'root' : 'commit',
      graphState: 'current',
      showLineLabel: false,
      isCurrentTip: commit.id === lines.current.tipId,
    });
    for (const line of forks)
      line.commits.forEach((c, i) => row(c, { graphKind: 'abandoned', graphState: 'abandoned', showLineLabel: i === 0, isCurrentTip: false }));
  }
  if (rows.length > 0) rows[rows.length - 1] = { ...rows[rows.length - 1]!, isLastOverall: true };
  return rows;
}
