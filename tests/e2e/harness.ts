// The end-to-end harness: the real program under Xvfb, driven through WebKitWebDriver, each
// test with its own HOME and XDG folders. Every wait here is bounded.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { remote } from 'webdriverio';

export const repoRoot = resolve(__dirname, '../..');
export const appBinary = process.env.TAVLIN_APP ?? join(repoRoot, 'build/src/app/morva');
export const closeWindowTool = process.env.TAVLIN_X11_WINDOW_TOOL ?? join(repoRoot, 'build/src/shell/gtk/tavlin-x11-window');
export const artifactsDir = join(repoRoot, 'test-artifacts/e2e');

export type Browser = Awaited<ReturnType<typeof remote>>;

export async function waitFor<T>(
  what: string,
  probe: () => T | undefined | null | false | Promise<T | undefined | null | false>,
  timeoutMs = 10_000,
  intervalMs = 50,
): Promise<T> {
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
export interface Home {
  root: string;
  env: NodeJS.ProcessEnv;
  logFile: string;
}

export function makeHome(): Home {
  const root = mkdtempSync(join(tmpdir(), 'morva-e2e-'));
  const dirs = { HOME: 'home', XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config', XDG_CACHE_HOME: 'cache', XDG_STATE_HOME: 'state' };
  const env: NodeJS.ProcessEnv = { ...process.env };
  for (const [name, leaf] of Object.entries(dirs)) {
    const dir = join(root, leaf);
    mkdirSync(dir, { recursive: true });
    env[name] = dir;
  }
  return { root, env, logFile: join(root, 'state/com.prask.tavlin/logs/Morva.log') };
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
  end(): Promise<void>;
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
      connectionRetryTimeout: 30_000,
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
      async end() {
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
          if (!(await waitFor('the app to end', () => !isRunning(appPid), 5_000).then(() => true, () => false)))
            endProcess(appPid, 'SIGKILL');
        }
        removeHome(home);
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

// The driver's screenshot waits for the page's next paint. A page drawn without compositing
// (the shell marks it data-compositing="off") paints only when something on it changes, so at
// rest it would wait for good: while the screenshot is taken, a 1-px element flips between two
// transparent colours every frame.
const PAINT_KEEPER = 'e2e-paint-keeper';

export async function saveScreenshot(browser: Browser, name: string): Promise<unknown> {
  mkdirSync(artifactsDir, { recursive: true });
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
    return await browser.saveScreenshot(join(artifactsDir, `${name}.png`));
  } finally {
    if (kept) await browser.execute((id: string) => document.getElementById(id)?.remove(), PAINT_KEEPER).catch(() => undefined);
  }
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
    const workspace = join(home.env.HOME!, 'Documents/Morva');
    await waitFor('the default workspace', () => existsSync(join(workspace, '.tavlin/settings.json')), 15_000);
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
