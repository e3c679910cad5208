// The end-to-end harness: the real program under Xvfb, driven through WebKitWebDriver, each
// test with its own HOME and XDG folders. Every wait here is bounded.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { inflateSync } from 'node:zlib';
import { remote, Key } from 'webdriverio';

export const repoRoot = resolve(__dirname, '../..');
export const appBinary = process.env.TAVLIN_APP ?? join(repoRoot, 'build/src/app/morva');
export const closeWindowTool = process.env.TAVLIN_X11_WINDOW_TOOL ?? join(repoRoot, 'build/src/shell/gtk/tavlin-x11-window');
export const artifactsDir = join(repoRoot, 'test-artifacts/e2e');

export type Browser = Awaited<ReturnType<typeof remote>>;

// The bounds the cases give are what a quiet machine needs; every wait gets this many times as
// long, so that a slow, busy 2-core machine still passes while a hang still fails.
export const WAIT_SLACK = 3;

export async function waitFor<T>(
  what: string,
  probe: () => T | undefined | null | false | Promise<T | undefined | null | false>,
  givenTimeoutMs = 10_000,
  intervalMs = 50,
): Promise<T> {
  const timeoutMs = givenTimeoutMs * WAIT_SLACK;
  const deadline = Date.now() + timeoutMs;
  let lastError: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${lastError ? `: ${String(lastError)}` : ''}`);
    }
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

export function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolvePort(port));
    });
  });
}

// A fresh HOME and XDG folders, so logs, website data and keyring never mix between tests.
// With `xdg: false` no XDG variable is set, so the program's folders are where a Linux machine
// puts them by default: dot-folders of the home (~/.local/share, ~/.cache, ~/.config, ~/.local/state).
export interface Home {
  root: string;
  env: NodeJS.ProcessEnv;
  logFile: string;
}

// A loopback address where no service listens (the discard port): a request to it is refused
// at once.
export const NO_SERVICE_URL = 'http://127.0.0.1:9';

export function makeHome(options: { xdg?: boolean } = {}): Home {
  const root = mkdtempSync(join(tmpdir(), 'morva-e2e-'));
  const xdg = options.xdg ?? true;
  const dirs = { HOME: 'home', XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config', XDG_CACHE_HOME: 'cache', XDG_STATE_HOME: 'state' };
  const env: NodeJS.ProcessEnv = { ...process.env };
  for (const [name, leaf] of Object.entries(dirs)) {
    if (!xdg && name !== 'HOME') {
      delete env[name];
      continue;
    }
    const dir = join(root, leaf);
    mkdirSync(dir, { recursive: true });
    env[name] = dir;
  }
  // No outside service: the update check and the hosted service are pointed at a loopback port
  // where nothing answers (a test that needs the service starts its fake and sets its address).
  Object.assign(env, { TAVLIN_UPDATER_BASE_URL: NO_SERVICE_URL, TAVLIN_SYNC_SERVER_URL: NO_SERVICE_URL });
  const state = xdg ? join(root, 'state') : join(root, 'home/.local/state');
  return { root, env, logFile: join(state, 'com.prask.tavlin/logs/Morva.log') };
}

// Test folders are removed unless TAVLIN_E2E_KEEP is set (to look at logs and driver output).
// The app's web processes may still be writing caches for a moment after it ends, so removal
// retries, and leftovers in the temporary folder are not a test failure.
export function removeHome(home: Home): void {
  if (process.env.TAVLIN_E2E_KEEP) return;
  try {
    rmSync(home.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch (error) {
    console.warn(`e2e: could not remove ${home.root}: ${String(error)}`);
  }
}

export function readLog(home: Home): string {
  return existsSync(home.logFile) ? readFileSync(home.logFile, 'utf8') : '';
}

export function waitForLog(home: Home, text: string, timeoutMs = 10_000): Promise<string> {
  return waitFor(`the log line "${text}"`, () => {
    const log = readLog(home);
    return log.includes(text) ? log : undefined;
  }, timeoutMs);
}

/** How many lines of the log hold `text`. */
export function logLineCount(home: Home, text: string): number {
  return readLog(home).split('\n').filter((line) => line.includes(text)).length;
}

/** A process and all its descendants (the program's web processes among them), from /proc. */
export function descendantPids(pid: number): number[] {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...childPids(all[i]));
  return all;
}

// Direct children of a process, from /proc.
export function childPids(pid: number): number[] {
  const out: number[] = [];
  const taskDir = `/proc/${pid}/task`;
  if (!existsSync(taskDir)) return out;
  for (const tid of readdirSync(taskDir)) {
    try {
      const text = readFileSync(`${taskDir}/${tid}/children`, 'utf8').trim();
      if (text) out.push(...text.split(/\s+/).map(Number));
    } catch {
      // the thread ended meanwhile
    }
  }
  return out;
}

// True while the process exists and has not ended (a zombie counts as ended).
export function isRunning(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
    return state !== 'Z' && state !== 'X';
  } catch {
    return false;
  }
}

function endProcess(pid: number, signal: NodeJS.Signals): void {
  try {
    process.kill(pid, signal);
  } catch {
    // already gone
  }
}

export interface Session {
  browser: Browser;
  home: Home;
  appPid: number;
  // `keepHome` leaves the folders for a later session on the same home.
  end(options?: { keepHome?: boolean }): Promise<void>;
}

// Starts WebKitWebDriver and a session whose browser is the program in automation mode.
export async function startSession(options: { args?: string[]; home?: Home } = {}): Promise<Session> {
  const home = options.home ?? makeHome();
  const port = await freePort();
  const driver: ChildProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: home.env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  driver.stdout?.on('data', (d) => (output += d));
  driver.stderr?.on('data', (d) => (output += d));
  const stopDriver = async () => {
    if (driver.exitCode === null && driver.signalCode === null) {
      driver.kill('SIGTERM');
      await waitFor('WebKitWebDriver to end', () => driver.exitCode !== null || driver.signalCode !== null, 5_000).catch(() =>
        driver.kill('SIGKILL'),
      );
    }
    writeFileSync(join(home.root, 'driver-output.txt'), output);
  };
  try {
    await waitFor('WebKitWebDriver to answer /status', async () => {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      return res.ok;
    }, 10_000);
    const browser = await remote({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel: 'silent',
      connectionRetryCount: 0,
      connectionRetryTimeout: 30_000 * WAIT_SLACK,
      capabilities: {
        'webkitgtk:browserOptions': { binary: appBinary, args: options.args ?? ['--automation'] },
        'wdio:enforceWebDriverClassic': true,
      } as WebdriverIO.Capabilities,
    });
    const appPid = await waitFor('the app process', () => childPids(driver.pid!).find((pid) => isRunning(pid)), 5_000);
    return {
      browser,
      home,
      appPid,
      async end(endOptions: { keepHome?: boolean } = {}) {
        try {
          await browser.deleteSession();
        } catch {
          // the app may already be gone
        }
        await stopDriver();
        // Closing main only hides it, so the program can outlive its session; left running it
        // would keep the capture shortcut's key grab and its single-instance name from the tests
        // after it.
        if (!(await waitFor('the app to end', () => !isRunning(appPid), 5_000).then(() => true, () => false))) {
          endProcess(appPid, 'SIGTERM');
          if (!(await waitFor('the app to end', () => !isRunning(appPid), 5_000).then(() => true, () => false))) {
            endProcess(appPid, 'SIGKILL');
            await waitFor('the killed app to be gone', () => !isRunning(appPid), 5_000).catch(() => undefined);
          }
        }
        if (!endOptions.keepHome) removeHome(home);
      },
    };
  } catch (error) {
    await stopDriver();
    throw new Error(`${String(error)}\n--- driver output ---\n${output}`);
  }
}

export async function waitForReady(browser: Browser, timeoutMs = 10_000): Promise<void> {
  await waitFor('the page ready marker', () =>
    browser.execute(() => document.documentElement.dataset.ready === 'true'), timeoutMs);
}

export const CAPTURE_PAGE_URL = 'tavlin-app://localhost/capture.html';

// The capture window loads its page when it is first shown: shows it from the current page
// (main), then switches to its page once that is ready and gives its window handle.
export async function openCapturePage(browser: Browser): Promise<string> {
  await browser.execute(() => (window as any).__TAVLIN_IPC__.invoke('show_capture', {}));
  const handle = await waitFor('the capture page', async () => {
    for (const h of await browser.getWindowHandles()) {
      await browser.switchToWindow(h);
      if ((await browser.getUrl()) === CAPTURE_PAGE_URL) return h;
    }
    return undefined;
  });
  await browser.switchToWindow(handle);
  await waitForReady(browser);
  return handle;
}

// The driver's screenshot waits for the page's next paint. A page drawn without compositing
// (the shell marks it data-compositing="off") paints only when something on it changes, so at
// rest it would wait for good: while the screenshot is taken, a 1-px element flips between two
// transparent colours every frame.
const PAINT_KEEPER = 'e2e-paint-keeper';

// Runs `take` with the paint keeper on the page where it needs one.
async function withPaintKeeper<T>(browser: Browser, take: () => Promise<T>): Promise<T> {
  const kept = await browser.execute((id: string) => {
    if (document.documentElement.dataset.compositing !== 'off' || document.getElementById(id)) return false;
    const keeper = document.createElement('div');
    keeper.id = id;
    keeper.setAttribute('aria-hidden', 'true');
    keeper.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
    let flip = false;
    const tick = () => {
      if (!keeper.isConnected) return;
      flip = !flip;
      keeper.style.backgroundColor = flip ? 'rgba(0, 0, 0, 0)' : 'rgba(255, 255, 255, 0)';
      requestAnimationFrame(tick);
    };
    document.body.append(keeper);
    tick();
    return true;
  }, PAINT_KEEPER);
  try {
    return await take();
  } finally {
    if (kept) await browser.execute((id: string) => document.getElementById(id)?.remove(), PAINT_KEEPER).catch(() => undefined);
  }
}

export async function saveScreenshot(browser: Browser, name: string): Promise<unknown> {
  mkdirSync(artifactsDir, { recursive: true });
  return withPaintKeeper(browser, () => browser.saveScreenshot(join(artifactsDir, `${name}.png`)));
}

// What the screenshot checks and the pointer need: an element given by a selector (the first
// match whose text or accessible label is `text`, as `click` finds it) or by a driver element.
export type Target = string | WebdriverIO.Element;

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
  viewWidth: number;
  viewHeight: number;
  ratio: number;
  /** What the centre point hits when it is not the element or inside it. */
  coveredBy: string | null;
}

// Finds the target and measures its box in CSS pixels. `bring` says when to scroll it into the
// view first, as a writer scrolls to it: when its centre lies outside (to click it), when no
// part of it is in view (to look at it), or never.
type Bring = 'centre' | 'some' | 'never';

async function measure(browser: Browser, target: Target, text: string | undefined, bring: Bring): Promise<Box | null> {
  return browser.execute(
    (sel: string | HTMLElement, label: string | null, when: Bring) => {
      const el =
        typeof sel === 'string'
          ? [...document.querySelectorAll<HTMLElement>(sel)].find(
              (e) => label === null || e.textContent?.trim() === label || e.getAttribute('aria-label') === label,
            )
          : sel;
      if (!el || !el.isConnected) return null;
      let r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) return null;
      const cx = r.left + r.width / 2;
      const cy = r.top + r.height / 2;
      const out =
        when === 'centre'
          ? cx < 0 || cy < 0 || cx >= innerWidth || cy >= innerHeight
          : when === 'some' && (r.bottom <= 0 || r.right <= 0 || r.top >= innerHeight || r.left >= innerWidth);
      if (out) {
        el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
        r = el.getBoundingClientRect();
      }
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const describe = (e: Element) =>
        `<${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''}${e.getAttribute('role') ? ` role=${e.getAttribute('role')}` : ''}>${(e.textContent ?? '').trim().slice(0, 40)}`;
      return {
        left: r.left,
        top: r.top,
        width: r.width,
        height: r.height,
        viewWidth: innerWidth,
        viewHeight: innerHeight,
        ratio: devicePixelRatio || 1,
        coveredBy: hit && (hit === el || el.contains(hit)) ? null : hit ? describe(hit) : 'nothing',
      };
    },
    target as unknown as string,
    text ?? null,
    bring,
  );
}

const targetName = (target: Target, text?: string) =>
  `${typeof target === 'string' ? target : 'the element'}${text ? ` "${text}"` : ''}`;

/**
 * A writer's click: the pointer moves to the centre of the element, goes down, rests a moment
 * and comes up, through the driver's input actions, so the page sees the whole sequence of
 * pointer and mouse events a real click makes (a handler on mouse-down that removes the button
 * makes this click miss, as it would for the writer). Waits (bounded) until the element stands
 * still and nothing covers its centre; fails naming what covers it.
 */
export async function pointerClick(browser: Browser, target: Target, text?: string): Promise<void> {
  let last: Box | null = null;
  const box = await waitFor(`${targetName(target, text)} to stand still, uncovered, to click`, async () => {
    const now = await measure(browser, target, text, 'centre');
    const before = last;
    last = now;
    if (!now || !before) return null;
    if (now.left !== before.left || now.top !== before.top || now.width !== before.width || now.height !== before.height) return null;
    if (now.coveredBy) throw new Error(`its centre is covered by ${now.coveredBy}`);
    return now;
  });
  const x = Math.floor(box.left + box.width / 2);
  const y = Math.floor(box.top + box.height / 2);
  await browser.action('pointer', { parameters: { pointerType: 'mouse' } }).move({ x, y, origin: 'viewport' }).down().pause(60).up().perform();
}

/**
 * A turn of the mouse wheel (or a touchpad swipe) over the centre of the element, through the
 * driver's wheel input: what scrolls is whatever the window scrolls for the writer there.
 */
export async function wheelScroll(browser: Browser, target: Target, deltaY: number, text?: string): Promise<void> {
  const box = await waitFor(`${targetName(target, text)} to scroll with the wheel`, () => measure(browser, target, text, 'never'));
  // The centre of the part in view: a box taller than the window is what the wheel is for.
  const top = Math.max(0, box.top);
  const left = Math.max(0, box.left);
  const x = Math.floor((left + Math.min(box.viewWidth, box.left + box.width)) / 2);
  const y = Math.floor((top + Math.min(box.viewHeight, box.top + box.height)) / 2);
  await browser.action('wheel').scroll({ x, y, deltaX: 0, deltaY, duration: 0 }).perform();
}

export interface Picture {
  width: number;
  height: number;
  /** RGBA, four bytes a pixel, row after row. */
  data: Buffer;
}

/** Decodes the driver's screenshot (an 8-bit, non-interlaced RGB or RGBA PNG). */
export function decodePng(png: Buffer): Picture {
  let pos = 8;
  let width = 0;
  let height = 0;
  let depth = 0;
  let colour = 0;
  let interlace = 0;
  const parts: Buffer[] = [];
  while (pos + 8 <= png.length) {
    const length = png.readUInt32BE(pos);
    const type = png.toString('latin1', pos + 4, pos + 8);
    const body = png.subarray(pos + 8, pos + 8 + length);
    pos += 12 + length;
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      depth = body[8];
      colour = body[9];
      interlace = body[12];
    } else if (type === 'IDAT') parts.push(body);
    else if (type === 'IEND') break;
  }
  if (depth !== 8 || interlace !== 0 || (colour !== 2 && colour !== 6)) {
    throw new Error(`screenshot PNG of a kind the harness does not read (depth ${depth}, colour type ${colour}, interlace ${interlace})`);
  }
  const channels = colour === 6 ? 4 : 3;
  const raw = inflateSync(Buffer.concat(parts));
  const stride = width * channels;
  const rows = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = y * (stride + 1) + 1;
    const at = y * stride;
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? rows[at + x - channels] : 0;
      const b = y > 0 ? rows[at - stride + x] : 0;
      const c = x >= channels && y > 0 ? rows[at - stride + x - channels] : 0;
      let v = raw[line + x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      rows[at + x] = v & 255;
    }
  }
  if (channels === 4) return { width, height, data: rows };
  const data = Buffer.alloc(width * height * 4);
  for (let i = 0, j = 0; i < rows.length; i += 3, j += 4) {
    data[j] = rows[i];
    data[j + 1] = rows[i + 1];
    data[j + 2] = rows[i + 2];
    data[j + 3] = 255;
  }
  return { width, height, data };
}

export interface Ink {
  /** Pixels in the box that differ clearly from its most common colour (the background). */
  inked: number;
  area: number;
  background: [number, number, number];
}

/** Counts, in a box of the picture (in its own pixels), what is drawn over the box's background. */
export function inkIn(picture: Picture, left: number, top: number, width: number, height: number): Ink {
  const x0 = Math.max(0, Math.floor(left));
  const y0 = Math.max(0, Math.floor(top));
  const x1 = Math.min(picture.width, Math.ceil(left + width));
  const y1 = Math.min(picture.height, Math.ceil(top + height));
  const counts = new Map<number, number>();
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const i = (y * picture.width + x) * 4;
      const key = (picture.data[i] << 16) | (picture.data[i + 1] << 8) | picture.data[i + 2];
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
  }
  let common = 0;
  let most = -1;
  for (const [key, n] of counts) if (n > most) [common, most] = [key, n];
  const bg: [number, number, number] = [(common >> 16) & 255, (common >> 8) & 255, common & 255];
  let inked = 0;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const i = (y * picture.width + x) * 4;
      const diff = Math.max(Math.abs(picture.data[i] - bg[0]), Math.abs(picture.data[i + 1] - bg[1]), Math.abs(picture.data[i + 2] - bg[2]));
      if (diff > 40) inked++;
    }
  }
  return { inked, area: Math.max(0, x1 - x0) * Math.max(0, y1 - y0), background: bg };
}

let drawnChecks = 0;

/**
 * Checks on the window's own screenshot (what the writer sees, not the DOM) that the element's
 * box holds drawn content: at least `minInk` pixels (default 40, a short word) that differ
 * clearly from the box's background colour. A block the page left unpainted, text drawn in the
 * background colour or a box hidden under another of one colour all fail. On failure the
 * screenshot is kept in the artifacts as `not-drawn-<n>.png`.
 */
export async function expectDrawn(browser: Browser, target: Target, options: { text?: string; minInk?: number } = {}): Promise<Ink> {
  const minInk = options.minInk ?? 40;
  const box = await waitFor(`${targetName(target, options.text)} to check on the screenshot`, () => measure(browser, target, options.text, 'some'));
  // Let what the page just changed reach the screen.
  await browser.execute(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));
  const png = Buffer.from(await withPaintKeeper(browser, () => browser.takeScreenshot()), 'base64');
  const picture = decodePng(png);
  // The screenshot is the view; a box partly outside it is checked where it is visible.
  const scale = picture.width / box.viewWidth || box.ratio;
  const left = Math.max(0, box.left);
  const top = Math.max(0, box.top);
  const right = Math.min(box.viewWidth, box.left + box.width);
  const bottom = Math.min(box.viewHeight, box.top + box.height);
  const ink = inkIn(picture, left * scale, top * scale, (right - left) * scale, (bottom - top) * scale);
  if (ink.inked < minInk) {
    mkdirSync(artifactsDir, { recursive: true });
    const name = `not-drawn-${++drawnChecks}`;
    writeFileSync(join(artifactsDir, `${name}.png`), png);
    throw new Error(
      `${targetName(target, options.text)} is not drawn on the screenshot: ${ink.inked} of ${ink.area} pixels in its box ` +
        `(${Math.round(left)},${Math.round(top)} ${Math.round(right - left)}x${Math.round(bottom - top)}) differ from its background ` +
        `rgb(${ink.background.join(', ')}), fewer than ${minInk}${box.coveredBy ? `; its centre is covered by ${box.coveredBy}` : ''} (see ${name}.png)`,
    );
  }
  return ink;
}

// Clicks the first element matching the selector whose text (or accessible label) is the given
// one. The click runs after the script returns, so a dialog it opens cannot fail the call.
export async function click(browser: Browser, selector: string, text?: string): Promise<void> {
  await waitFor(`${selector}${text ? ` "${text}"` : ''} to click`, () =>
    browser.execute(
      (sel: string, label: string | null) => {
        const found = [...document.querySelectorAll<HTMLElement>(sel)].find(
          (el) => label === null || el.textContent?.trim() === label || el.getAttribute('aria-label') === label,
        );
        if (!found) return false;
        setTimeout(() => found.click(), 0);
        return true;
      },
      selector,
      text ?? null,
    ),
  );
}

// Types into the field a visible <label> names.
export async function typeIntoLabelled(browser: Browser, label: string, text: string): Promise<void> {
  const id = await waitFor(`the field labelled "${label}"`, () =>
    browser.execute((name: string) => {
      const found = [...document.querySelectorAll('label')].find((l) => l.textContent?.trim() === name);
      return found?.htmlFor || undefined;
    }, label),
  );
  await (await browser.$(`[id="${id}"]`)).setValue(text);
}

// Screenshots show what was last painted: let two frames and the dialogs' transitions (240 ms)
// pass first, so the picture matches the state the test just checked.
export async function savePaintedScreenshot(browser: Browser, name: string): Promise<void> {
  await browser.execute(
    () => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)))),
  );
  await saveScreenshot(browser, name);
}

/** Closes every notification shown, with its close button, and waits (bounded) until they are gone. */
export async function closeNotifications(browser: Browser): Promise<void> {
  await browser.execute(() => document.querySelectorAll<HTMLElement>('.mantine-Notification-closeButton').forEach((b) => b.click()));
  await waitFor('the notifications gone', () => browser.execute(() => document.querySelector('.mantine-Notification-root') === null), 5_000).catch(() => undefined);
}

export function pageText(browser: Browser, selector = 'body'): Promise<string> {
  return browser.execute((sel: string) => document.querySelector(sel)?.textContent ?? '', selector);
}

export function waitForText(browser: Browser, text: string, selector = 'body', timeoutMs = 10_000): Promise<string> {
  return waitFor(`"${text}" in ${selector}`, async () => {
    const t = await pageText(browser, selector);
    return t.includes(text) ? t : undefined;
  }, timeoutMs);
}

// The model fake (build/src/llm/tavlin-llm-fake) with the lines it printed; `use` switches the
// scenario of the next requests.
export interface ModelFake {
  url: string;
  lines: string[];
  use(scenario: string): void;
  stop(): void;
}

export async function startModelFake(scenario: string, provider = 'anthropic'): Promise<ModelFake> {
  const binary = process.env.TAVLIN_LLM_FAKE ?? join(repoRoot, 'build/src/llm/tavlin-llm-fake');
  const child = spawn(binary, [provider, scenario], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines: string[] = [];
  let pending = '';
  child.stdout!.on('data', (chunk) => {
    pending += String(chunk);
    const parts = pending.split('\n');
    pending = parts.pop() ?? '';
    lines.push(...parts);
  });
  const url = await waitFor('the model fake to print its address', () => lines.find((l) => l.startsWith('http://')), 5_000);
  return {
    url,
    lines,
    use: (name) => child.stdin!.write(`${name}\n`),
    stop: () => {
      child.stdin!.end();
      child.kill();
    },
  };
}

// The Anthropic key in the test session's keyring, which every test of a run shares: set it
// before a test talks to the model fake and delete it afterwards.
export function setModelKey(browser: Browser, key = 'sk-ant-e2e'): Promise<unknown> {
  return browser.execute(
    (value: string) =>
      (globalThis as unknown as { __TAVLIN_IPC__: { invoke(c: string, a: object): Promise<unknown> } }).__TAVLIN_IPC__.invoke('set_api_key', { key: value }),
    key,
  );
}

export async function deleteModelKey(browser: Browser | undefined): Promise<void> {
  try {
    await browser?.execute(() =>
      (globalThis as unknown as { __TAVLIN_IPC__: { invoke(c: string, a: object): Promise<unknown> } }).__TAVLIN_IPC__.invoke('delete_api_key', {}),
    );
  } catch {
    // the app may be gone
  }
}

// The workspace a first start makes in the home's Documents folder, once its settings are on disk.
export async function defaultWorkspace(home: Home, timeoutMs = 15_000): Promise<string> {
  const workspace = join(home.env.HOME!, 'Documents/Morva');
  await waitFor('the default workspace', () => existsSync(join(workspace, '.tavlin/settings.json')), timeoutMs);
  return workspace;
}

/** The id of a workspace's first folder ("Drafts" in a new one). */
export function firstFolderId(workspace: string): string {
  const folders = JSON.parse(readFileSync(join(workspace, '.tavlin/folders.json'), 'utf8'));
  return (folders.folders ?? folders)[0].id as string;
}

// The app in a fresh home whose Anthropic requests go to a model fake playing `scenario`
// (`env` adds to the app's environment), once its default workspace exists.
export interface ModelSession {
  session: Session;
  fake: ModelFake;
  workspace: string;
}

export async function startModelSession(scenario: string, env: NodeJS.ProcessEnv = {}): Promise<ModelSession> {
  const fake = await startModelFake(scenario);
  let session: Session | undefined;
  try {
    const home = makeHome();
    Object.assign(home.env, { TAVLIN_ANTHROPIC_BASE_URL: fake.url, TAVLIN_BACKEND_MODE: 'direct_anthropic' }, env);
    session = await startSession({ home });
    await waitForReady(session.browser);
    const workspace = await defaultWorkspace(home);
    return { session, fake, workspace };
  } catch (error) {
    await session?.end();
    fake.stop();
    throw error;
  }
}

/** Ends what startModelSession started, deleting the model key first. */
export async function endModelSession({ session, fake }: { session?: Session; fake?: ModelFake }): Promise<void> {
  await deleteModelKey(session?.browser);
  await session?.end();
  fake?.stop();
}

// The addresses the page has fetched since watchRequests (file bytes travel to and from the
// shell as requests of the app's origin, so a test can see which path they took).
export async function watchRequests(browser: Browser): Promise<void> {
  await browser.execute(() => {
    const w = window as unknown as { __e2eRequests?: string[] };
    if (w.__e2eRequests) {
      w.__e2eRequests.length = 0;
      return;
    }
    const seen: string[] = [];
    w.__e2eRequests = seen;
    const original = window.fetch;
    window.fetch = function (this: unknown, input: RequestInfo | URL, init?: RequestInit) {
      seen.push(typeof input === 'string' ? input : input instanceof URL ? input.href : input.url);
      return original.call(this, input, init);
    } as typeof window.fetch;
  });
}

export function requestsTo(browser: Browser): Promise<string[]> {
  return browser.execute(() => [...((window as unknown as { __e2eRequests?: string[] }).__e2eRequests ?? [])]) as Promise<string[]>;
}

/** The address of a raw-bytes file request of the shell ("read_file", "write_file", "write_atomic"). */
export function bytesRequest(command: string, path: string): string {
  return `tavlin-app://localhost/__bytes/${command}?path=${encodeURIComponent(path)}`;
}

// Keystroke timings in the open editor: each key from its key event (the time the window got it,
// which the event carries) to the end of the frame that shows the typed text. The key's own
// handlers (the editor's shortcuts run on keydown) come before the text input and count.
export async function watchKeystrokes(browser: Browser): Promise<void> {
  await browser.execute(() => {
    const w = window as unknown as { __benchKeys: number[] };
    w.__benchKeys = [];
    const editor = document.querySelector('[data-testid="document-editor"] .ProseMirror') as HTMLElement;
    let keyAt: number | null = null;
    editor.addEventListener('keydown', (event) => (keyAt = event.timeStamp || performance.now()), true);
    editor.addEventListener(
      'beforeinput',
      (event) => {
        const start = keyAt ?? (event.timeStamp || performance.now());
        keyAt = null;
        requestAnimationFrame(() => setTimeout(() => w.__benchKeys.push(performance.now() - start), 0));
      },
      true,
    );
  });
}

// Types one key at a time, as a writer does. The driver ends each key action with a painted
// frame, so the next key would reach the page just as a frame begins and always wait a whole
// frame for the one after; a writer's keys fall anywhere in the frame. A pause of up to one
// frame (60 Hz) before each key, from a fixed sequence, spreads them the same way every run.
export async function typeLikeAWriter(browser: Browser, text: string): Promise<void> {
  let seed = 1;
  for (const ch of text) {
    seed = (seed * 48271) % 2147483647;
    await new Promise((r) => setTimeout(r, seed % 17));
    await browser.keys(ch);
  }
}

/** The timings `watchKeystrokes` has taken, once there are `count` of them. */
export function keystrokeTimings(browser: Browser, count: number, timeoutMs = 60_000): Promise<number[]> {
  return waitFor('the key timings', async () => {
    const keys = await browser.execute(() => (window as unknown as { __benchKeys: number[] }).__benchKeys);
    return keys.length >= count ? keys : undefined;
  }, timeoutMs);
}

/** Has the page list the whole documents folder again (as opening a workspace does) and waits for it. */
export function listDocumentsAgain(browser: Browser): Promise<void> {
  return browser.executeAsync((done: () => void) => void (window as unknown as { __morvaListDocumentsAgain: () => Promise<void> }).__morvaListDocumentsAgain().then(done));
}

// The page's longest stall from now on: the widest gap between two ticks of a 10 ms timer.
export async function watchPageStalls(browser: Browser): Promise<void> {
  await browser.execute(() => {
    const w = window as unknown as { __gap: number };
    w.__gap = 0;
    let last = performance.now();
    setInterval(() => {
      const now = performance.now();
      w.__gap = Math.max(w.__gap, now - last);
      last = now;
    }, 10);
  });
}

/** The longest stall since `watchPageStalls`, in ms. */
export function longestPageStall(browser: Browser): Promise<number> {
  return browser.execute(() => (window as unknown as { __gap: number }).__gap);
}

/** Opens a document from its row in the sidebar, found by its title. */
export async function clickRow(browser: Browser, title: string, timeoutMs = 10_000): Promise<void> {
  await waitFor(
    `the document row "${title}"`,
    () =>
      browser.execute((label: string) => {
        const row = [...document.querySelectorAll<HTMLElement>('[data-kind="document"]')].find((el) => el.textContent?.trim() === label);
        if (!row) return false;
        setTimeout(() => row.click(), 0);
        return true;
      }, title),
    timeoutMs,
  );
}

/** Puts the text cursor at the end of the editor's paragraph holding the text, through a real click. */
export async function caretAfter(browser: Browser, text: string): Promise<void> {
  const point = await waitFor(`the paragraph holding "${text}"`, () =>
    browser.execute((needle: string) => {
      const paragraphs = [...document.querySelectorAll<HTMLElement>('[data-testid="document-editor"] .bn-inline-content')];
      const hit = paragraphs.find((p) => p.textContent?.includes(needle));
      if (!hit) return null;
      const box = hit.getBoundingClientRect();
      return { x: Math.round(box.left + 4), y: Math.round(box.top + box.height / 2) };
    }, text),
  );
  await browser.action('pointer').move({ x: point.x, y: point.y, origin: 'viewport' }).down().up().perform();
  await browser.keys(Key.End);
}
