// The kill test's typing case in the real program (run through scripts/kill-test.sh): the app
// is killed and started again many times, so it is kept out of the end-to-end suite.
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  cacheDir: join(tmpdir(), 'morva-e2e-vite-cache'),
  test: {
    root: __dirname,
    include: ['**/*.kill-run.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 600_000,
    hookTimeout: 60_000,
  },
});
