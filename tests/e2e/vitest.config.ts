// End-to-end suite: the real program under Xvfb (run through scripts/e2e.sh). Files run one
// after another so that single-instance launches never meet each other.
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  cacheDir: join(tmpdir(), 'morva-e2e-vite-cache'),
  test: {
    root: __dirname,
    include: ['**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
