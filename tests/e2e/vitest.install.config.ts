// The installed program's run (scripts/install-test.sh runs it, with TAVLIN_APP naming the moved
// installed program and the build tree out of reach).
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  cacheDir: join(tmpdir(), 'morva-e2e-vite-cache'),
  test: {
    root: __dirname,
    include: ['**/*.install-run.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
