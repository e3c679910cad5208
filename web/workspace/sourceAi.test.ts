import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { createNodeFs } from './fs';
import { createSourceAiOps } from './sourceAi';

let root: string;
beforeEach(async () => {
  root = await mkdtemp(join(tmpdir(), 'ws-source-ai-'));
});
afterEach(async () => {
  await rm(root, { recursive: true, force: true });
});

describe('source summaries', () => {
  it('save, load and delete by a checked source id', async () => {
    const ops = createSourceAiOps(await createNodeFs(), () => {});
    expect(await ops.loadSourceAi(root, 'src-1')).toBeNull();
    await ops.saveSourceAi(root, 'src-1', { summary: 'x' });
    expect(await ops.loadSourceAi(root, 'src-1')).toEqual({ summary: 'x' });
    await ops.deleteSourceAi(root, 'src-1');
    expect(await ops.loadSourceAi(root, 'src-1')).toBeNull();
    await expect(ops.saveSourceAi(root, '../../x', {})).rejects.toThrow('Invalid source id');
  });
});
