// A generated inquiry log for the graph benchmarks: one document's commits on a line, with a
// retreat every 50 commits, so the last 10 commits of the line left become an abandoned line.
import type { InquiryCommit } from '../../workspace';

export function generatedInquiryLog(count: number, documentId: string): { commits: InquiryCommit[]; tip: string } {
  const commits: InquiryCommit[] = [];
  let parent: string | null = null;
  for (let i = 0; i < count; i++) {
    const id = `iqc-${i.toString(16).padStart(8, '0')}`;
    const forkBack = i > 0 && i % 50 === 0 ? commits[commits.length - 10]!.id : parent;
    commits.push({
      id,
      document_id: documentId,
      parent_id: forkBack,
      committed_at: new Date(Date.UTC(2024, 0, 1) + i * 60_000).toISOString(),
      inquiry_text: `How does the estuary change under condition ${Math.floor(i / 7)}?`,
      ...(i % 3 === 0 ? { why: `Reason ${i}: the framing moved.` } : {}),
      body_hash: 'a'.repeat(64),
      source_ids: [],
      source_snapshots: [],
      annotation_snapshots: [],
    });
    parent = id;
  }
  return { commits, tip: parent! };
}
