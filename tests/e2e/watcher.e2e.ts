import { mkdirSync, renameSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type Browser, type Home, type Session, makeHome, readLog, saveScreenshot as saveNow, startSession, waitFor, waitForReady } from './harness';

// A screenshot shows what was last painted: let two frames and a transition pass first.
async function saveScreenshot(browser: Browser, name: string): Promise<void> {
  await browser.execute(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)))));
  await saveNow(browser, name);
}

const onboardingText = (browser: Browser): Promise<string> =>
  browser.execute(() => document.querySelector('[data-testid="workspace-onboarding"]')?.textContent ?? '');

const hasTree = (browser: Browser): Promise<boolean> =>
  browser.execute(() => Boolean(document.querySelector('[aria-label="More actions for Drafts"]')));

// The tree shows while a workspace is still being listed; its folder is watched once the
// listing is done, which the native watcher logs.
const watchersStarted = (home: Home): number => readLog(home).split('\n').filter((line) => line.includes('[watcher][INFO] started for')).length;

async function clickButton(browser: Browser, label: string): Promise<void> {
  await waitFor(`the "${label}" button`, () =>
    browser.execute((text: string) => {
      const button = [...document.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent?.trim() === text);
      if (!button) return false;
      setTimeout(() => button.click(), 0);
      return true;
    }, label),
  );
}

// The open workspace's folder goes away under the running program: the documents watcher says
// so and the frame shows the workspace as unreachable, to be reopened once it is back.
describe('the workspace folder removed or moved while open', () => {
  let session: Session;
  let workspace: string;

  beforeAll(async () => {
    const home = makeHome();
    workspace = join(home.env.HOME!, 'Documents', 'Morva');
    mkdirSync(workspace, { recursive: true });
    session = await startSession({ home });
    await waitForReady(session.browser);
    await waitFor('the new workspace in the tree', () => hasTree(session.browser), 10_000);
    await waitFor('the watcher on the workspace', () => watchersStarted(home) === 1, 10_000);
  });
  afterAll(async () => {
    await session?.end();
  });

  it('a moved workspace folder shows "Workspace not found", and Try Again reopens it once it is back', async () => {
    const { browser } = session;
    const moved = `${workspace}-moved`;
    renameSync(workspace, moved);
    const text = await waitFor('the unreachable workspace view', async () => {
      const t = await onboardingText(browser);
      return t.includes('Workspace not found') ? t : undefined;
    }, 10_000);
    expect(text).toContain(`We couldn't find your workspace at ${workspace}.`);
    await saveScreenshot(browser, 'watcher-workspace-moved');

    renameSync(moved, workspace);
    await clickButton(browser, 'Try Again');
    await waitFor('the workspace again', () => hasTree(browser), 10_000);
    await waitFor('the watcher on the workspace again', () => watchersStarted(session.home) === 2, 10_000);
    await saveScreenshot(browser, 'watcher-workspace-reopened');
  });

  it('a deleted workspace folder shows the same view', async () => {
    const { browser } = session;
    rmSync(workspace, { recursive: true, force: true });
    await waitFor('the unreachable workspace view', async () => (await onboardingText(browser)).includes('Workspace not found'), 10_000);
    expect(await hasTree(browser)).toBe(false);
    await saveScreenshot(browser, 'watcher-workspace-removed');
  });
});
