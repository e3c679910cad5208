import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { afterAll, beforeAll, expect, it } from 'vitest';

import { click, endModelSession, type ModelFake, type Session, setModelKey, startModelSession, waitFor, waitForReady } from './harness';

// Chat benchmark (not a test): opens a thread of 500 messages with long answers in the real app's
// chat panel, scrolls through it, and streams a long answer from the model fake, printing the
// open time and the frame times beside their references.
const MESSAGES = Number(process.env.BENCH_MESSAGES ?? 500);
const OPEN_REFERENCE_MS = 1000;
const FRAME_REFERENCE_MS = 16.7;
const BIG = 'th-bench-big';
const SMALL = 'th-bench-small';

function answer(n: number): string {
  const paragraph = `The tide question comes back in message ${n}: the estuary **fills** and empties with the moon, and the draft should say *why* the timing matters for the harbour.`;
  return [`## Reply ${n}`, paragraph, `- ${paragraph}`, `- ${paragraph}`, paragraph, paragraph].join('\n\n');
}

function threadsFile(): string {
  const at = (i: number) => new Date(Date.UTC(2024, 0, 1, 0, 0, i)).toISOString();
  const messages = Array.from({ length: MESSAGES }, (_, i) =>
    i % 2 === 0
      ? { kind: 'user', id: `msg-u${i}`, text: `Question ${i}: what does the harbour do at noon?`, created_at: at(i) }
      : { kind: 'assistant', id: `msg-a${i}`, text: answer(i), created_at: at(i) },
  );
  const small = [{ kind: 'user', id: 'msg-s0', text: 'A short thread', created_at: at(0) }];
  return JSON.stringify({
    threads: [
      { id: BIG, title: 'Long thread', messages, created_at: at(0), updated_at: at(1) },
      { id: SMALL, title: 'Short thread', messages: small, created_at: at(0), updated_at: at(2) },
    ],
    active_thread_id: SMALL,
  });
}

const stats = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  return { mean: values.reduce((s, v) => s + v, 0) / Math.max(1, values.length), p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] ?? 0 };
};
const ms = (v: number) => `${v.toFixed(1)} ms`;

let session: Session;
let fake: ModelFake;

beforeAll(async () => {
  let workspace: string;
  ({ session, fake, workspace } = await startModelSession('long_text'));
  mkdirSync(join(workspace, '.tavlin/chat'), { recursive: true });
  writeFileSync(join(workspace, '.tavlin/chat/threads.json'), threadsFile());
  await setModelKey(session.browser);
  await session.browser.refresh();
  await waitForReady(session.browser);
  await waitFor('the short thread', () => session.browser.execute(() => Boolean(document.querySelector('[data-message-id="msg-s0"]'))), 15_000);
});
afterAll(() => endModelSession({ session, fake }));

it('opens, scrolls and streams into a long thread', async () => {
  const { browser } = session;
  // Open the long thread from the thread menu: from the click to the newest row painted.
  await click(browser, 'button', 'Short thread');
  await waitFor('the thread menu', () => browser.execute(() => [...document.querySelectorAll('[role="menuitem"]')].some((m) => m.textContent?.includes('Long thread'))));
  const open = await browser.executeAsync((last: string, done: (ms: number) => void) => {
    const item = [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((m) => m.textContent?.includes('Long thread'))!;
    const t0 = performance.now();
    item.click();
    const poll = () => {
      const el = document.querySelector<HTMLElement>('[data-testid="chat-scroller"]');
      const atBottom = el !== null && el.scrollTop + el.clientHeight >= el.scrollHeight - 4;
      if (atBottom && document.querySelector(`[data-message-id="${last}"]`)) requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
      else requestAnimationFrame(poll);
    };
    poll();
  }, `msg-${MESSAGES % 2 === 0 ? 'a' : 'u'}${MESSAGES - 1}`);
  const mounted = await browser.execute(() => document.querySelectorAll('[data-row-id]').length);

  // The frame rate of this machine with nothing to do, for comparison.
  const idle = await browser.executeAsync((done: (frames: number[]) => void) => {
    const frames: number[] = [];
    let last = performance.now();
    const tick = () => {
      const now = performance.now();
      frames.push(now - last);
      last = now;
      if (frames.length < 60) requestAnimationFrame(tick);
      else done(frames.slice(1));
    };
    requestAnimationFrame(tick);
  });
  const height = await browser.execute(() => document.querySelector<HTMLElement>('[data-testid="chat-scroller"]')!.scrollHeight);

  // Scroll up through the thread, 150 pixels a frame, timing each frame.
  const scroll = await browser.executeAsync((done: (frames: number[]) => void) => {
    const el = document.querySelector<HTMLElement>('[data-testid="chat-scroller"]')!;
    const frames: number[] = [];
    let last = performance.now();
    let steps = 0;
    const step = () => {
      const now = performance.now();
      frames.push(now - last);
      last = now;
      el.scrollTop = Math.max(0, el.scrollTop - 150);
      steps += 1;
      if (steps < 200 && el.scrollTop > 0) requestAnimationFrame(step);
      else done(frames.slice(1));
    };
    requestAnimationFrame(step);
  });

  // Back to the bottom, then stream a long answer and time every frame until it ends.
  await browser.execute(() => {
    const el = document.querySelector<HTMLElement>('[data-testid="chat-scroller"]')!;
    el.scrollTop = el.scrollHeight;
  });
  const composer = await browser.$('[aria-label="Workspace chat composer"]');
  await composer.click();
  for (const ch of 'Tell me more') await browser.keys(ch);
  await browser.execute(() => {
    const w = window as unknown as { __frames: number[]; __renders: number };
    w.__frames = [];
    let last = performance.now();
    const tick = () => {
      const now = performance.now();
      w.__frames.push(now - last);
      last = now;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await browser.keys(Key.Enter);
  await waitFor('the stream to start', () => browser.execute(() => Boolean(document.querySelector('[data-streaming="true"]'))), 10_000);
  await browser.execute(() => ((window as unknown as { __frames: number[] }).__frames = []));
  await waitFor('the stream to end', () => browser.execute(() => !document.querySelector('[data-streaming="true"]')), 30_000, 100);
  const streaming = await browser.execute(() => (window as unknown as { __frames: number[] }).__frames.slice(1));

  const i = stats(idle);
  const s = stats(scroll);
  const f = stats(streaming);
  console.log(
    [
      `chat benchmark: thread of ${MESSAGES} messages (${mounted} rows mounted after opening, ${height} px high)`,
      `  idle frames (${idle.length}):    mean ${ms(i.mean)}, p95 ${ms(i.p95)}   (this machine's own frame time)`,
      `  open the thread:        ${ms(open)}   (reference ${OPEN_REFERENCE_MS} ms)`,
      `  scroll frames (${scroll.length}):   mean ${ms(s.mean)}, p95 ${ms(s.p95)}, max ${ms(s.max)}   (reference ${FRAME_REFERENCE_MS} ms)`,
      `  streaming frames (${streaming.length}): mean ${ms(f.mean)}, p95 ${ms(f.p95)}, max ${ms(f.max)}   (reference ${FRAME_REFERENCE_MS} ms)`,
    ].join('\n'),
  );
  expect(open).toBeGreaterThan(0);
  expect(streaming.length).toBeGreaterThan(0);
});
