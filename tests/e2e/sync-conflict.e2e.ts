// Two devices of one writer, two instances of the real app signed in to the same account on the
// hosted-service fake, with the same document open. The service goes away, both writers type
// at the end of the same paragraph (one that holds a link and a comment), and the service comes
// back: every word typed on either device is then in the document or in a conflict copy listed
// under a title that says what it is, on both devices, each told of the conflict, and what an
// editor shows is what its file holds unless it is marked as the writer's unsaved version.
import { createHash, randomUUID } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startSyncFake, type SyncFake } from '../../tools/tavlin-sync-fake/fake.mjs';
import { clearWriterSession, storeWriterSession } from './signedIn';
import { type Browser, type Session, caretAfter, clickRow, makeHome, pageText, savePaintedScreenshot, startSession, waitFor, waitForReady } from './harness';

const AT = '2026-01-01T00:00:00.000Z';
const FOLDER_ID = 'f-0b5e2c1a-7d4e-4c3b-9a18-2f6d0c1e5a77';
const DOC_PATH = 'documents/Drafts/shared-draft-5a1c.md';
const OPEN = '<!-- comment-anchor id="c1" -->';
const CLOSE = '<!-- /comment-anchor id="c1" -->';
// Paragraph 1 holds a comment on a word, paragraph 2 a link; both writers type after paragraph 2.
const DOCUMENT = `---\nid: doc-5a1c\ntitle: Shared draft\nfolder_id: ${FOLDER_ID}\ncreated_at: '${AT}'\nupdated_at: '${AT}'\nlast_opened_at: '${AT}'\n---\n\nFirst paragraph with a ${OPEN}noted${CLOSE} word.\n\nSecond paragraph about [bar](https://example.org/bar) and more.\n`;
const WORDS = { a: ' GAMMA three.', b: ' DELTA four.' };
const EDITOR = '[data-testid="document-editor"] .ProseMirror';

const sha = (text: string | Buffer) => createHash('sha256').update(text).digest('hex');

// One device: a fresh home whose default workspace is the shared one, as both devices keep it.
function deviceHome(url: string, workspaceId: string) {
  const home = makeHome();
  home.env.TAVLIN_SYNC_SERVER_URL = url;
  const root = join(home.env.HOME!, 'Documents/Morva');
  mkdirSync(join(root, '.tavlin'), { recursive: true });
  mkdirSync(join(root, 'documents/Drafts'), { recursive: true });
  writeFileSync(join(root, '.tavlin/settings.json'), `${JSON.stringify({ workspace_id: workspaceId, created_at: AT, default_folder_id: FOLDER_ID }, null, 2)}\n`);
  writeFileSync(join(root, '.tavlin/folders.json'), `${JSON.stringify({ folders: [{ id: FOLDER_ID, name: 'Drafts', color: 'amber', sort_order: 0 }] }, null, 2)}\n`);
  writeFileSync(join(root, DOC_PATH), DOCUMENT);
  return { home, root };
}

interface Device {
  session: Session;
  root: string;
}

const syncedHash = (root: string, path: string): string | undefined => {
  try {
    return (JSON.parse(readFileSync(join(root, '.tavlin/sync-cursor.json'), 'utf8')) as { last_synced_hashes: Record<string, string> }).last_synced_hashes[path];
  } catch {
    return undefined;
  }
};

/** The Drafts folder's documents: name to text. */
function drafts(root: string): Map<string, string> {
  const dir = join(root, 'documents/Drafts');
  return new Map(readdirSync(dir).filter((n) => n.endsWith('.md') && !n.includes('.tmp-')).map((n) => [n, readFileSync(join(dir, n), 'utf8')]));
}

const rowTitles = (browser: Browser): Promise<string[]> =>
  browser.execute(() => [...document.querySelectorAll<HTMLElement>('[data-kind="document"]')].map((el) => el.textContent?.trim() ?? ''));

async function type(browser: Browser, text: string): Promise<void> {
  for (const ch of text) await browser.keys(ch);
}

// Every notice shown from now on, kept by its text (they close by themselves after a while).
function watchNotices(browser: Browser): Promise<unknown> {
  return browser.execute(() => {
    const w = window as unknown as { __notices: string[] };
    w.__notices = [];
    const seen = () => {
      for (const el of document.querySelectorAll<HTMLElement>('.mantine-Notification-root')) {
        const text = el.textContent ?? '';
        if (!w.__notices.includes(text)) w.__notices.push(text);
      }
    };
    new MutationObserver(seen).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
}
const notices = (browser: Browser): Promise<string[]> => browser.execute(() => (window as unknown as { __notices: string[] }).__notices);

describe('an offline conflict in the open document on two devices', () => {
  let fake: SyncFake;
  const workspaceId = `ws-${randomUUID()}`;
  const devices: Record<'a' | 'b', Device> = {} as Record<'a' | 'b', Device>;

  beforeAll(async () => {
    fake = await startSyncFake({});
    storeWriterSession();
    for (const name of ['a', 'b'] as const) {
      const { home, root } = deviceHome(fake.url, workspaceId);
      const session = await startSession({ home });
      devices[name] = { session, root };
      await waitForReady(session.browser, 20_000);
      // One device at a time, so the second finds the first's files on the service.
      await waitFor(`device ${name} to confirm the document`, () => syncedHash(root, DOC_PATH) === sha(DOCUMENT), 60_000);
    }
  }, 240_000);
  afterAll(async () => {
    for (const device of Object.values(devices)) await device.session?.end();
    await fake?.close().catch(() => {});
    clearWriterSession();
  });

  it('keeps every word typed on either device, listed and told of on both', async () => {
    const { a, b } = devices;
    for (const device of [a, b]) {
      await clickRow(device.session.browser, 'Shared draft');
      await waitFor('the document in the editor', async () => (await pageText(device.session.browser, EDITOR)).includes('Second paragraph'), 20_000);
      await watchNotices(device.session.browser);
    }
    await fake.pause();
    for (const [name, device] of [['a', a], ['b', b]] as const) {
      await caretAfter(device.session.browser, 'Second paragraph');
      await type(device.session.browser, WORDS[name]);
    }
    // Both saved on their own device while the service is away.
    for (const [name, device] of [['a', a], ['b', b]] as const) {
      await waitFor(`device ${name}'s save`, () => readFileSync(join(device.root, DOC_PATH), 'utf8').includes(WORDS[name].trim()), 20_000);
    }
    // The first pull of each device when the service is back fails, so each pushes first: one
    // of them meets the conflict in the service's answer to its push, not in a pull.
    fake.dropNext('pull', 'before');
    fake.dropNext('pull', 'before');
    await fake.resume();

    const words = [WORDS.a.trim(), WORDS.b.trim()];
    // Each word in the document or in a conflict copy of it, on both devices, alike.
    const settled = () => {
      const lists = [drafts(a.root), drafts(b.root)];
      const same = [...lists[0]].every(([n, t]) => lists[1].get(n) === t) && lists[0].size === lists[1].size;
      return same && words.every((w) => [...lists[0].values()].some((t) => t.includes(w))) && lists[0].size >= 2;
    };
    await waitFor('both devices to hold both words', settled, 120_000);

    // The writer's next keystroke on each device after the conflict: an editor that was not
    // marked as holding unsaved text shows its file, so a save now loses nothing.
    for (const device of [a, b]) {
      await caretAfter(device.session.browser, 'Second paragraph');
      await type(device.session.browser, '!');
    }
    for (const [name, device] of [['a', a], ['b', b]] as const) {
      await waitFor(
        `device ${name}'s keystroke saved, or refused as the conflicted text's`,
        async () =>
          readFileSync(join(device.root, DOC_PATH), 'utf8').includes('!') ||
          (await notices(device.session.browser)).some((n) => n.includes('Remote changes from another device')),
        30_000,
      );
    }
    await waitFor('sync to settle after the keystrokes', () => settled() && [a, b].every((d) => syncedHash(d.root, DOC_PATH) === fake.files(workspaceId).get(DOC_PATH)), 60_000);

    for (const [name, device] of [['a', a], ['b', b]] as const) {
      const { browser } = device.session;
      const files = drafts(device.root);
      const main = readFileSync(join(device.root, DOC_PATH), 'utf8');
      const copies = [...files].filter(([n]) => n.includes('.conflict-'));
      for (const word of words) expect(main.includes(word) || copies.some(([, t]) => t.includes(word)), `${word} on device ${name}`).toBe(true);
      expect(copies.length, `conflict copies on device ${name}`).toBeGreaterThan(0);
      // Listed, under a title that says it is a conflict copy.
      await waitFor(`the conflict copy listed on device ${name}`, async () => (await rowTitles(browser)).some((t) => t.startsWith('Shared draft (conflict, ')), 20_000);
      expect((await rowTitles(browser)).filter((t) => t === 'Shared draft')).toHaveLength(1);
      // Told of the conflict.
      expect((await notices(browser)).some((n) => n.includes('Sync conflict in')), `a conflict notice on device ${name}`).toBe(true);
      // The editor shows the file's words, or is marked as the writer's unsaved version.
      const marked = (await notices(browser)).some((n) => n.includes('Remote changes from another device'));
      if (!marked) {
        const shown = await pageText(browser, EDITOR);
        for (const word of words) expect(shown.includes(word), `${word} in device ${name}'s editor as in its file`).toBe(main.includes(word));
      }
      await savePaintedScreenshot(browser, `sync-conflict-device-${name}`);
    }
  }, 420_000);
});
