// The installed program's run (scripts/install-test.sh runs it, with TAVLIN_APP naming the moved
// installed program and the build tree out of reach).
import { join } from 'node:path';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  // Inside the tree, not under a fixed name in the shared temporary folder (another user's run).
  cacheDir: join(__dirname, '../../node_modules/.vite/e2e-install'),
  test: {
    root: __dirname,
    include: ['**/*.install-run.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
