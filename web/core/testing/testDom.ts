// The unit tests' DOM: Vitest's happy-dom environment as it is, with the DOM read from the tests'
// package bundle (see packageBundle.ts) instead of its many modules, anew in each test file.
import { pathToFileURL } from 'node:url';
import { populateGlobal, type Environment } from 'vitest/environments';

import { bundledPackageFile } from './packageBundle';

type HappyDom = typeof import('happy-dom');

export default {
  name: 'happy-dom',
  viteEnvironment: 'client',
  async setup(global, { happyDOM = {} }) {
    const { Window, GlobalWindow } = (await import(pathToFileURL(bundledPackageFile('happy-dom')).href)) as HappyDom;
    const options = happyDOM as Record<string, unknown> & { url?: string; settings?: Record<string, unknown> };
    const win = new (GlobalWindow || Window)({
      ...options,
      console: console && global.console ? global.console : undefined,
      url: options.url || 'http://localhost:3000',
      settings: { ...options.settings, disableErrorCapturing: true },
    });
    const { keys, originals } = populateGlobal(global, win, {
      bindFunctions: true,
      additionalKeys: ['Request', 'Response', 'MessagePort', 'fetch', 'Headers', 'AbortController', 'AbortSignal', 'URL', 'URLSearchParams', 'FormData'],
    });
    return {
      async teardown(g) {
        if (win.close && win.happyDOM.abort) {
          await win.happyDOM.abort();
          win.close();
        } else win.happyDOM.cancelAsync();
        keys.forEach((key) => delete g[key]);
        originals.forEach((value, key) => (g[key] = value));
      },
    };
  },
} satisfies Environment;
