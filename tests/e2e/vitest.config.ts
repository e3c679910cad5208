// End-to-end suite: the real program under Xvfb (run through scripts/e2e.sh). Files run one
// after another so that single-instance launches never meet each other.
import { join } from 'node:path';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  // Inside the tree, not under a fixed name in the shared temporary folder (another user's run).
  cacheDir: join(__dirname, '../../node_modules/.vite/e2e'),
  test: {
    root: __dirname,
    include: ['**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    // A busy 2-core machine takes several times what a quiet one does (see the harness's waits).
    testTimeout: 240_000,
    hookTimeout: 240_000,
  },
});
