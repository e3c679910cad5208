// The installed, moved program reads PDFs: in its own process and through its PDF workers,
// which both find the PDF engine in the installed tree (run by scripts/install-test.sh, with
// TAVLIN_APP naming that program and the build tree out of reach).
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { appBinary, makeHome, repoRoot, startSession, waitForReady } from './harness';

interface Extracted {
  markdown?: string;
  page_count?: number;
  error?: string;
}

describe('the installed program', () => {
  it.each([
    // Without a worker program the app reads the PDF itself.
    ['in its own process', { TAVLIN_PDF_WORKER: '/nonexistent/tavlin-pdf-worker' }],
    ['in its PDF workers', { TAVLIN_PDF_WORKERS: '2' }],
  ])('extracts a PDF %s', async (_how, env) => {
    expect(appBinary).not.toContain('/build/');
    const home = makeHome();
    delete home.env.TAVLIN_PDF_WORKER;
    delete home.env.TAVLIN_PDF_WORKERS;
    Object.assign(home.env, env);
    const fixtures = join(home.root, 'fixtures');
    mkdirSync(fixtures, { recursive: true });
    execFileSync('python3', [join(repoRoot, 'src/pdf/tests/make_fixtures.py'), fixtures]);
    const session = await startSession({ home });
    try {
      await waitForReady(session.browser, 30_000);
      const result = (await session.browser.executeAsync((path: string, done: (value: Extracted) => void) => {
        (window as unknown as { __TAVLIN_IPC__: { invoke: (c: string, a: unknown) => Promise<Extracted> } }).__TAVLIN_IPC__
          .invoke('extract_pdf', { filePath: path })
          .then(done, (error: unknown) => done({ error: String(error) }));
      }, join(fixtures, 'single_column.pdf'))) as Extracted;
      expect(result.error).toBeUndefined();
      expect(result.page_count).toBeGreaterThan(0);
      expect(result.markdown).toContain('archive');
    } finally {
      await session.end();
    }
  });
});
