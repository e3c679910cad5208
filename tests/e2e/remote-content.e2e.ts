// Nothing remote is fetched until the writer asks: a logging loopback server stands in for an
// attacker's host, and a chat answer, a document and a Markdown source all point images, video
// and audio at it (and the page itself stylesheets and fonts). It must see no request until the writer clicks an image's button.
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  endModelSession,
  firstFolderId,
  type ModelFake,
  savePaintedScreenshot,
  type Session,
  setModelKey,
  startModelSession,
  waitFor,
  waitForReady,
} from './harness';

// A 1×1 PNG, so a fetched image has something to draw.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

describe('remote content', () => {
  let server: Server;
  let base = '';
  const seen: string[] = [];
  let session: Session;
  let fake: ModelFake;
  let workspace: string;
  const settle = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

  beforeAll(async () => {
    server = createServer((request, response) => {
      seen.push(request.url ?? '');
      response.writeHead(200, { 'content-type': 'image/png' });
      response.end(PNG);
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const port = (server.address() as AddressInfo).port;
    base = `http://127.0.0.1:${port}`;
    process.env.TAVLIN_LLM_FAKE_IMAGE_URL = `${base}/chat.png?q=secret`;
    ({ session, fake, workspace } = await startModelSession('remote_image'));
    const folderId = firstFolderId(workspace);
    const at = '2024-01-01T00:00:00.000Z';
    writeFileSync(
      join(workspace, 'documents/Drafts/Pictures.md'),
      `---\nid: doc_remote_e2e\ntitle: Pictures\nfolder_id: ${folderId}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\n` +
        `A chart: ![chart](${base}/doc-md.png)\n\n<img src="${base}/doc-img.png">\n\n<video src="${base}/doc-video.mp4"></video>\n\n<audio src="${base}/doc-audio.mp3"></audio>\n\n![bare](http:127.0.0.1:${port}/doc-bare.png)\n\nThe end.\n`,
    );
    await setModelKey(session.browser);
    await session.browser.refresh();
    await waitForReady(session.browser);
  }, 60_000);
  afterAll(async () => {
    await endModelSession({ session, fake });
    delete process.env.TAVLIN_LLM_FAKE_IMAGE_URL;
    server?.close();
  });

  it('a document with remote images, video and audio opens without a request', async () => {
    const { browser } = session;
    await waitFor('the document row', () =>
      browser.execute(() => {
        const row = [...document.querySelectorAll<HTMLElement>('[data-kind="document"]')].find((el) => el.textContent?.trim() === 'Pictures');
        row?.click();
        return Boolean(row);
      }),
    );
    await waitFor('the document open', () => browser.execute(() => (document.querySelector('.bn-editor')?.textContent ?? '').includes('The end.')), 15_000);
    await settle(1_500);
    expect(seen).toEqual([]);
    await savePaintedScreenshot(browser, 'remote-content-document');
  });

  it('the page loads no stylesheet or font from elsewhere, and its own fonts all load', async () => {
    const { browser } = session;
    // What a hostile text that reached the page's markup could do: a stylesheet link, an
    // imported sheet and a font face, each from the logging host.
    await browser.execute((host: string) => {
      const link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = `${host}/sheet.css`;
      document.head.appendChild(link);
      const style = document.createElement('style');
      style.textContent = `@import url("${host}/imported.css");\n@font-face { font-family: "Hostile"; src: url("${host}/font.woff2"); }\n.hostile-probe { font-family: "Hostile"; }`;
      document.head.appendChild(style);
      const probe = document.createElement('span');
      probe.className = 'hostile-probe';
      probe.textContent = 'probe';
      document.body.appendChild(probe);
      void document.fonts.load('16px "Hostile"').catch(() => undefined);
    }, base);
    await settle(1_500);
    expect(seen).toEqual([]);
    // The app's own faces (the kit's fonts, from the app itself) still load.
    const faces = await browser.executeAsync((done: (value: unknown) => void) => {
      void document.fonts.ready.then(() =>
        done([...document.fonts].filter((face) => face.family !== 'Hostile' && face.family !== '"Hostile"').map((face) => `${face.family} ${face.weight} ${face.status}`)),
      );
    });
    expect((faces as string[]).filter((face) => face.endsWith(' error'))).toEqual([]);
    expect((faces as string[]).some((face) => /IBM Plex Sans.* loaded$/u.test(face))).toBe(true);
    await browser.execute(() => document.querySelector('.hostile-probe')?.remove());
  });

  it('a chat answer shows its remote image as a button; only a click fetches it', async () => {
    const { browser } = session;
    const composer = await browser.$('[aria-label="Document chat composer"]');
    await composer.waitForExist({ timeout: 10_000 });
    await composer.click();
    for (const ch of 'Show me') await browser.keys(ch);
    await browser.keys(Key.Enter);
    await waitFor('the answer image button', () => browser.execute(() => Boolean(document.querySelector('[data-testid="chat-side-panel"] button[data-remote-image]'))), 15_000);
    await settle(1_000);
    expect(seen).toEqual([]);
    expect(await browser.execute(() => document.querySelector('[data-testid="chat-side-panel"] button[data-remote-image]')?.textContent)).toBe('the chart');
    await savePaintedScreenshot(browser, 'remote-content-chat-button');
    await browser.execute(() => (document.querySelector('[data-testid="chat-side-panel"] button[data-remote-image]') as HTMLElement).click());
    await waitFor('the image fetched', () => seen.includes('/chat.png?q=secret'), 10_000);
    await waitFor('the image shown', () =>
      browser.execute(() => {
        const img = document.querySelector<HTMLImageElement>('[data-testid="chat-side-panel"] img[alt="the chart"]');
        return Boolean(img?.complete && img.naturalWidth === 1);
      }),
    );
    expect(seen).toEqual(['/chat.png?q=secret']);
    seen.length = 0;
  });

  it('a Markdown source whose image addresses are spelled to look local still waits for a click', async () => {
    const { browser } = session;
    const folder = join(workspace, '..', 'incoming');
    mkdirSync(folder, { recursive: true });
    const file = join(folder, 'spelled.md');
    const port = base.split(':').pop();
    writeFileSync(file, `# Spelled\n\nOne ![first](http:127.0.0.1:${port}/src-a.png) two ![second](HTTP:\\\\127.0.0.1:${port}\\src-b.png) three.\n`);
    await browser.executeAsync((path: string, done: (value: unknown) => void) => {
      void (window as unknown as { __morvaImportFile: (kind: string, path: string) => Promise<void> }).__morvaImportFile('markdown', path).then(done, done);
    }, file);
    await waitFor('the Markdown reader', () => browser.execute(() => (document.querySelector('[data-source-reader="true"]')?.textContent ?? '').includes('three')), 15_000);
    await settle(1_000);
    expect(seen).toEqual([]);
    const buttons = await browser.execute(() => [...document.querySelectorAll('[data-source-reader="true"] button[data-remote-image]')].map((b) => b.textContent));
    expect(buttons).toEqual(['first', 'second']);
    await savePaintedScreenshot(browser, 'remote-content-source-buttons');
    await browser.execute(() => (document.querySelector('[data-source-reader="true"] button[data-remote-image]') as HTMLElement).click());
    await waitFor('the first image fetched', () => seen.includes('/src-a.png'), 10_000);
    expect(seen).toEqual(['/src-a.png']);
  });
});
