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
import { cleanupUi, renderUi } from '../../ui/testing/render';
import { generatedInquiryLog } from './benchLog';
import { graphLines } from './graph';
import { InquiryGraph } from './InquiryGraph';

const COUNT = Number(process.env.TAVLIN_BENCH_COMMITS ?? 2000);
const REFERENCE_MS = 1000;
const DOC = 'doc-bench';
let root = '';
let storage: ReturnType<typeof createWorkspaceStorage>;
const figures: { load: number[]; draw: number[] } = { load: [], draw: [] };

const { commits, tip } = generatedInquiryLog(COUNT, DOC);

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
