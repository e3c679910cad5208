// Sign-in in the real app: the desktop's default browser for http and https is a stand-in
// (standInBrowser.mjs) that the desktop's default-application settings name, and the program's
// commands are called as the page calls them.
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { appBinary, type Browser, type Home } from './harness';

/** Makes the stand-in the home's browser; it signs in to a provider's pages as `login`. */
export function installStandInBrowser(home: Home, login = 'writer'): void {
  const apps = join(home.env.XDG_DATA_HOME!, 'applications');
  mkdirSync(apps, { recursive: true });
  const script = join(home.root, 'stand-in-browser.sh');
  const browser = join(__dirname, 'standInBrowser.mjs');
  writeFileSync(
    script,
    `#!/bin/sh\nexec "${process.execPath}" "${browser}" "${appBinary}" "${login}" "$1" >>"${join(home.root, 'stand-in-browser.log')}" 2>&1\n`,
  );
  chmodSync(script, 0o755);
  writeFileSync(join(apps, 'stand-in-browser.desktop'), `[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  const list = '[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\nx-scheme-handler/https=stand-in-browser.desktop\n';
  writeFileSync(join(home.env.XDG_CONFIG_HOME!, 'mimeapps.list'), list);
}

/** Calls a native command as the page does; never throws. */
export function invoke(browser: Browser, cmd: string, args: unknown = {}) {
  return browser.execute(
    (c: string, a: unknown) =>
      (window as any).__TAVLIN_IPC__.invoke(c, a).then(
        (value: unknown) => ({ ok: true, value }),
        (error: unknown) => ({ ok: false, value: error }),
      ),
    cmd,
    args,
  ) as Promise<{ ok: boolean; value: unknown }>;
}
