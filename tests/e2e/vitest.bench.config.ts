// Benchmarks of the real program (run through their scripts under scripts/): they print their
// figures beside the targets and fail only when the program does not work.
import { join } from 'node:path';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  cacheDir: join(__dirname, '../../node_modules/.vite/e2e'),
  test: {
    root: __dirname,
    include: ['**/*.bench-run.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 300_000,
    hookTimeout: 120_000,
  },
});
