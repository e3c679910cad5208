/// <reference types="vitest/config" />
import { readdirSync, readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

import { packageBundleAliases } from './core/testing/packageBundle';

const root = resolve(__dirname);

// The PDF reader's pdf.js asks for its character maps, standard fonts, image decoders and colour
// profiles by address; they are shipped as they are under "pdfjs/".
const PDFJS_ASSET_FOLDERS = ['cmaps', 'standard_fonts', 'wasm', 'iccs'];
function pdfjsAssets(): Plugin {
  const from = resolve(root, '../node_modules/pdfjs-dist');
  return {
    name: 'pdfjs-assets',
    apply: 'build',
    generateBundle() {
      for (const folder of PDFJS_ASSET_FOLDERS)
        for (const name of readdirSync(resolve(from, folder)))
          this.emitFile({ type: 'asset', fileName: `pdfjs/${folder}/${name}`, source: readFileSync(resolve(from, folder, name)) });
    },
  };
}

// Workers have no DOM: the entity decoder the Markdown parser uses decodes through the DOM in its
// browser build, so worker bundles take its plain build.
function workerSafeBuilds(): Plugin {
  const decoder = resolve(root, '../node_modules/decode-named-character-reference/index.js');
  return {
    name: 'worker-safe-builds',
    enforce: 'pre',
    resolveId: (source) => (source === 'decode-named-character-reference' ? decoder : null),
  };
}

// Two pages: the editor window (index.html) and the capture window (capture.html). The built
// folder is embedded into the native binary and served from the app's own scheme.
export default defineConfig({
  root,
  base: './',
  plugins: [react(), pdfjsAssets()],
  worker: { plugins: () => [workerSafeBuilds()] },
  build: {
    outDir: resolve(root, 'dist'),
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 4096,
    // The page shell keeps its preload of the shared module; the chunks loaded on first use get
    // no preloads of their own: they come from memory through the app's scheme, where a preload
    // gains nothing, and with the engine's memory cache off (see the shell's web context) a
    // preloaded chunk is not reused, so each one was fetched twice.
    modulePreload: { resolveDependencies: (_file, deps, { hostType }) => (hostType === 'html' ? deps : []) },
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
    environment: './core/testing/testDom.ts',
    globalSetup: ['core/testing/packageBundle.ts'],
    setupFiles: ['core/testing/loopbackOnly.ts'],
    // Heavy packages from their bundle (see packageBundle.ts); the editor kit's Mantine views
    // are taken through Vite so that their imports of the UI kit reach that bundle too.
    alias: packageBundleAliases(),
    server: { deps: { inline: ['@blocknote/mantine'] } },
    // Bounds that fail a hang yet hold on a busy 2-core machine, where importing the whole frame
    // or hashing a few MiB takes many times what it takes on a quiet one.
    testTimeout: 120_000,
    hookTimeout: 60_000,
    // One worker per core. Vitest's own default keeps a core for its main process, which sits
    // idle while the workers run: on a 2-core machine that left the whole suite to one worker.
    maxWorkers: availableParallelism(),
  },
});
