// A session on a fresh workspace with the capture window's page found: what the capture case
// and the capture benchmark both start from.
import { existsSync } from 'node:fs';
import { join } from 'node:path';

import { type Session, click, makeHome, startSession, waitFor, waitForReady } from './harness';

export interface CaptureSession {
  session: Session;
  workspace: string;
  mainHandle: string;
  captureHandle: string;
}

export async function openCaptureSession(): Promise<CaptureSession> {
  const home = makeHome();
  const workspace = join(home.env.HOME!, 'Documents', 'Morva');
  const session = await startSession({ home });
  const { browser } = session;
  await waitForReady(browser);
  await browser.execute((path: string) => localStorage.setItem('tavlin:lastWorkspace', path), join(workspace, '..', 'Gone'));
  await browser.refresh();
  await waitForReady(browser);
  await click(browser, 'button', 'Start fresh at ~/Documents/Morva');
  await waitFor('the workspace files', () => existsSync(join(workspace, '.tavlin/settings.json')));
  const mainHandle = await browser.getWindowHandle();
  // The capture window's page is loaded when the window is first shown; its window is the other one.
  const captureHandle = (await browser.getWindowHandles()).find((handle) => handle !== mainHandle) ?? '';
  return { session, workspace, mainHandle, captureHandle };
}
