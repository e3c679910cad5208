// The kill test's typing case in the real program (run through scripts/kill-test.sh): the app
// is killed and started again many times, so it is kept out of the end-to-end suite.
import { join } from 'node:path';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  // Inside the tree, not under a fixed name in the shared temporary folder (another user's run).
  cacheDir: join(__dirname, '../../node_modules/.vite/e2e-kill'),
  test: {
    root: __dirname,
    include: ['**/*.kill-run.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 600_000,
    hookTimeout: 240_000,
  },
});
