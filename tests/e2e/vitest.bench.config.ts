// Benchmarks of the real program (run through their scripts under scripts/): they print their
// figures beside the targets and fail only when the program does not work.
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  cacheDir: join(tmpdir(), 'morva-e2e-vite-cache'),
  test: {
    root: __dirname,
    include: ['**/*.bench-run.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 300_000,
    hookTimeout: 120_000,
  },
});
