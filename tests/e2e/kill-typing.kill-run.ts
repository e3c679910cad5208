// The typing case of the kill test (run by scripts/kill-test.sh, not by the end-to-end suite):
// a writer types steadily into a document of the real app, which is killed with SIGKILL at a
// random moment of the typing; after every kill each character typed more than 2.5 s before it
// must be in the file, and still be there once the restarted app has opened the document again.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { afterAll, expect, it } from 'vitest';
import { type Browser, type Session, defaultWorkspace, firstFolderId, makeHome, pointerClick, startSession, waitFor, waitForReady } from './harness';

// Several seeds, each its own run of kills in a fresh home: 3 × 4 kills unless told otherwise.
const KILLS = Number(process.env.KILL_TYPING_KILLS ?? 4);
const BASE_SEED = Number(process.env.KILL_TYPING_SEED ?? Date.now() % 100_000);
const SEEDS = Array.from({ length: Number(process.env.KILL_TYPING_SEEDS ?? 3) }, (_, i) => BASE_SEED + i);
/** What may be lost: the characters typed in this last stretch before the kill. */
const MAY_LOSE_MS = 2_500;
/** The kill comes this long after the typing starts, at least, and at most this much later again. */
const TYPE_AT_LEAST_MS = 3_000;
const TYPE_SPREAD_MS = 4_000;
const TITLE = 'Typed through kills';
const DOC_ID = 'doc_kill_typing';

// A small deterministic generator, so a seed gives the same kill moments again.
function generator(seed: number): () => number {
  let state = seed % 2147483647 || 1;
  return () => (state = (state * 48271) % 2147483647) / 2147483647;
}

const editorText = (browser: Browser) =>
  browser.execute(() => document.querySelector('[data-testid="document-editor"] .ProseMirror')?.textContent ?? '');

/** Opens the document from its row in the list with a real click and puts the caret at its end. */
async function openAtEnd(browser: Browser, mustShow: string): Promise<void> {
  await pointerClick(browser, '[data-kind="document"]', TITLE);
  await waitFor('the document in the editor', async () => (await editorText(browser)).includes(mustShow), 20_000);
  await pointerClick(browser, '[data-testid="document-editor"] .bn-inline-content', 'Start.');
  await browser.keys([Key.Ctrl, Key.End]);
  await browser.keys(Key.Ctrl);
}

let session: Session | undefined;
afterAll(async () => {
  await session?.end();
});


it.each(SEEDS)(`keeps every character typed more than ${MAY_LOSE_MS} ms before each of ${KILLS} kills (seed %i)`, async (SEED) => {
  await session?.end();
  session = undefined;
  const random = generator(SEED);
  const home = makeHome();
  session = await startSession({ home });
  await waitForReady(session.browser);
  const workspace = await defaultWorkspace(home);
  const file = join(workspace, 'documents/Drafts', `${TITLE}.md`);
  const at = '2024-01-01T00:00:00.000Z';
  writeFileSync(file, `---\nid: ${DOC_ID}\ntitle: ${TITLE}\nfolder_id: ${firstFolderId(workspace)}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\nStart.\n`);
  await session.browser.refresh();
  await waitForReady(session.browser);
  const kept: string[] = [];
  const report: string[] = [];
  for (let round = 0; round < KILLS; round += 1) {
    const { browser } = session;
    // What earlier rounds kept shows once the restarted app has opened the document.
    await openAtEnd(browser, kept.at(-1) ?? 'Start.');
    const typeFor = TYPE_AT_LEAST_MS + Math.floor(random() * TYPE_SPREAD_MS);
    // A word of its own for every round and key, so what reached the file can be told apart.
    const words = Array.from({ length: 400 }, (_, i) => `r${round}w${i} `).join('');
    const sentAt: number[] = [];
    const started = Date.now();
    let typed = 0;
    await browser.keys(Key.Enter);
    while (Date.now() - started < typeFor && typed < words.length) {
      await browser.keys(words[typed]);
      sentAt.push(Date.now());
      typed += 1;
    }
    const killedAt = Date.now();
    process.kill(session.appPid, 'SIGKILL');
    await session.end({ keepHome: true });
    const mustHave = words.slice(0, sentAt.filter((t) => t < killedAt - MAY_LOSE_MS).length).trimEnd();
    const onDisk = readFileSync(file, 'utf8');
    report.push(`round ${round}: typed ${typed} characters in ${killedAt - started} ms, ${mustHave.length} typed before the last ${MAY_LOSE_MS} ms`);
    expect(onDisk, `round ${round} (seed ${SEED}): the file after the kill`).toContain(mustHave);
    if (mustHave) kept.push(mustHave);
    session = await startSession({ home });
    await waitForReady(session.browser, 20_000);
  }
  // The last restart opens the document once more: nothing kept is lost by opening it.
  await openAtEnd(session.browser, kept.at(-1) ?? 'Start.');
  const text = await editorText(session.browser);
  const onDisk = readFileSync(file, 'utf8');
  for (const piece of kept) {
    expect(onDisk).toContain(piece);
    expect(text).toContain(piece);
  }
  console.log(`kill test, typing: ${KILLS} kills, seed ${SEED}\n${report.join('\n')}`);
}, 60_000 + KILLS * 40_000);
