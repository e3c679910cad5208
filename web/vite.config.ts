/// <reference types="vitest/config" />
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

const root = resolve(__dirname);

// Two pages: the editor window (index.html) and the capture window (capture.html). The built
// folder is embedded into the native binary and served from the app's own scheme.
export default defineConfig({
  root,
  base: './',
  plugins: [react()],
  build: {
    outDir: resolve(root, 'dist'),
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: {
        main: resolve(root, 'index.html'),
        capture: resolve(root, 'capture.html'),
        // A page of the kit's components for the end-to-end screenshot, in test builds only.
        ...(process.env.TAVLIN_TEST_PAGES === '1' ? { kit: resolve(root, 'ui/kit/kit.html') } : {}),
      },
    },
  },
  test: {
    root,
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['**/node_modules/**', 'dist/**', 'e2e/**'],
    environment: 'happy-dom',
    testTimeout: 20000,
  },
});
