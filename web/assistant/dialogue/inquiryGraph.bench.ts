// Loads a generated inquiry log of TAVLIN_BENCH_COMMITS commits (2,000 by default) of one
// document through the real storage on a temporary folder and draws its graph. Run by
// scripts/bench-inquiry-graph.sh, which prints the figures beside the reference.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { createElement } from 'react';
import { afterAll, beforeAll, bench } from 'vitest';

import { createNodeFs } from '../../workspace/fs';
import { createWorkspaceStorage } from '../../workspace/storage';
import type { InquiryCommit } from '../../workspace';
import { cleanupUi, renderUi } from '../../ui/testing/render';
import { graphLines } from './graph';
import { InquiryGraph } from './InquiryGraph';

const COUNT = Number(process.env.TAVLIN_BENCH_COMMITS ?? 2000);
const REFERENCE_MS = 1000;
const DOC = 'doc-bench';
let root = '';
let storage: ReturnType<typeof createWorkspaceStorage>;
const figures: { load: number[]; draw: number[] } = { load: [], draw: [] };

/** A line of commits with a retreat every 50 commits: the old line's last 10 become abandoned. */
function generate(count: number): { commits: InquiryCommit[]; tip: string } {
  const commits: InquiryCommit[] = [];
  let parent: string | null = null;
  for (let i = 0; i < count; i++) {
    const id = `iqc-${i.toString(16).padStart(8, '0')}`;
    const forkBack = i > 0 && i % 50 === 0 ? commits[commits.length - 10]!.id : parent;
    commits.push({
      id,
      document_id: DOC,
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

const { commits, tip } = generate(COUNT);

beforeAll(async () => {
  root = await mkdtemp(join(tmpdir(), 'bench-inquiry-'));
  await mkdir(join(root, '.tavlin'), { recursive: true });
  await writeFile(join(root, '.tavlin/inquiry-log.json'), JSON.stringify({ version: 1, commits }));
  storage = createWorkspaceStorage(await createNodeFs(), { registerSelfWrite: () => {} });
});

afterAll(async () => {
  await rm(root, { recursive: true, force: true });
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;
  const load = median(figures.load);
  const draw = median(figures.draw);
  console.log(
    `inquiry graph, ${COUNT} commits: load ${load.toFixed(1)} ms + draw ${draw.toFixed(1)} ms = ${(load + draw).toFixed(1)} ms (reference: under ${REFERENCE_MS} ms)`,
  );
});

bench(
  `load and draw the graph of ${COUNT} commits`,
  async () => {
    const started = performance.now();
    const file = await storage.loadInquiryLog(root);
    const lines = graphLines(file.commits, DOC, tip);
    const loaded = performance.now();
    const view = renderUi(
      createElement(InquiryGraph, {
        lines,
        currentInquiryText: file.commits.at(-1)!.inquiry_text ?? '',
        dirty: false,
        saving: false,
        preparing: false,
        canSnapshot: true,
        onSave: () => {},
        onSnapshot: () => {},
        onRetreat: () => {},
      }),
    );
    const rows = view.container.querySelectorAll('[data-testid="inquiry-graph-row"]').length;
    const drawn = performance.now();
    if (rows === 0) throw new Error('the graph drew no rows');
    cleanupUi();
    figures.load.push(loaded - started);
    figures.draw.push(drawn - loaded);
  },
  { iterations: 5, warmupIterations: 1 },
);
