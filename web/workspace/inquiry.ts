// Lines of a document's inquiry commits: the current line and the ones the writer left.
import { compositeKey } from './helpers';
import type { InquiryCommit } from './schemas';

export interface InquiryLine {
  tip: InquiryCommit;
  commits: InquiryCommit[];
  distinctive: InquiryCommit[];
}

const newestFirst = (a: InquiryCommit, b: InquiryCommit): number => {
  const ka = compositeKey(a.committed_at, a.id);
  const kb = compositeKey(b.committed_at, b.id);
  return ka < kb ? 1 : ka > kb ? -1 : 0;
};

export function inquiryLines(commits: readonly InquiryCommit[], documentId: string, currentId?: string): { current: InquiryLine | null; abandoned: InquiryLine[] } {
  const own = commits.filter((c) => c.document_id === documentId);
  const byId = new Map(own.map((c) => [c.id, c]));
  const parents = new Set(own.map((c) => c.parent_id).filter((p): p is string => p !== null));
  const tips = own.filter((c) => !parents.has(c.id)).sort(newestFirst);
  if (tips.length === 0) return { current: null, abandoned: [] };
  const currentTip = (currentId !== undefined && byId.get(currentId)) || tips[0];
  const walk = (tip: InquiryCommit): InquiryCommit[] => {
    const line: InquiryCommit[] = [];
    const seen = new Set<string>();
    for (let c: InquiryCommit | undefined = tip; c && !seen.has(c.id); c = c.parent_id ? byId.get(c.parent_id) : undefined) {
      seen.add(c.id);
      line.push(c);
    }
    return line.reverse();
  };
  const currentCommits = walk(currentTip);
  const onCurrent = new Set(currentCommits.map((c) => c.id));
  const abandoned = tips
    .filter((t) => t.id !== currentTip.id)
    .map((tip) => {
      const line = walk(tip);
      const distinctive: InquiryCommit[] = [];
      for (let i = line.length - 1; i >= 0 && !onCurrent.has(line[i].id); i--) distinctive.unshift(line[i]);
      return { tip, commits: line, distinctive };
    });
  return { current: { tip: currentTip, commits: currentCommits, distinctive: currentCommits }, abandoned };
}
