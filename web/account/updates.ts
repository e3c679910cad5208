// Update prompts: asks the shell's updater for a newer version, offers it to the writer, and
// downloads, installs and restarts with a progress notice. A silent check (after start-up)
// stays quiet when there is nothing to install, waits out the "Later" cooldown and skips a
// window in the background.
import { Channel, createLogger, errorMessage, hideNotice, invokePlugin, localSetting, notify, updateNotice } from '../core';

const log = createLogger('updater');

export const UPDATE_COOLDOWN_KEY = 'tavlin:update-cooldown-until';
export const UPDATE_COOLDOWN_MS = 86_400_000;
export const UPDATE_PROGRESS_NOTICE_ID = 'tavlin-update-progress';
const MEBIBYTE = 1_048_576;

export interface OfferedUpdate {
  rid: number;
  version: string;
  body?: string | null;
}

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** The shell operations the prompts use; the real ones by default, stand-ins in tests. */
export interface UpdaterShell {
  check(): Promise<OfferedUpdate | null>;
  downloadAndInstall(update: OfferedUpdate, onEvent: (event: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
  message(text: string, options: { title: string; kind: 'info' | 'warning' }): Promise<void>;
  ask(text: string, options: { title: string; kind: 'info'; okLabel: string; cancelLabel: string }): Promise<boolean>;
  hasFocus(): boolean;
  now(): number;
}

const shellUpdater: UpdaterShell = {
  check: () => invokePlugin<OfferedUpdate | null>('updater', 'check'),
  async downloadAndInstall(update, onEvent) {
    const channel = new Channel<DownloadEvent>(onEvent);
    await invokePlugin('updater', 'download_and_install', { rid: update.rid, onEvent: channel });
  },
  restart: async () => {
    await invokePlugin('process', 'restart');
  },
  message: async (text, { title, kind }) => {
    await invokePlugin('dialog', 'message', { message: text, title, kind });
  },
  ask: (text, { title, kind, okLabel, cancelLabel }) => invokePlugin<boolean>('dialog', 'message', { message: text, title, kind, okLabel, cancelLabel }),
  hasFocus: () => typeof document !== 'undefined' && document.hasFocus(),
  now: () => Date.now(),
};

let shell: UpdaterShell = shellUpdater;
let inFlight = false;

/** Tests replace the shell operations; null puts the real ones back. */
export function setUpdaterShellForTests(next: UpdaterShell | null): void {
  shell = next ?? shellUpdater;
  inFlight = false;
}

// When the last "Later" ends, as epoch milliseconds; 0 when there is none.
const cooldownSetting = localSetting<number>({
  storageKey: UPDATE_COOLDOWN_KEY,
  changedEvent: 'tavlin:update-cooldown-changed',
  defaultValue: 0,
  normalize: (raw) => (typeof raw === 'number' && Number.isFinite(raw) ? raw : 0),
});

export function updateQuestion(update: OfferedUpdate): string {
  const notes = (update.body ?? '').trim();
  return `tavlin ${update.version} is available.${notes ? `\n\n${notes}` : ''}\n\nInstall now? The app will restart.`;
}

/** Follows the download's events, changing the notice only when the shown figure changes. */
export function downloadProgress(onMessage: (message: string) => void): (event: DownloadEvent) => void {
  let total = 0;
  let downloaded = 0;
  let lastShown: number | null = null;
  return (event) => {
    if (event.event === 'Started') {
      total = event.data?.contentLength ?? 0;
    } else if (event.event === 'Progress') {
      downloaded += event.data.chunkLength;
      if (total > 0) {
        const percent = Math.round((downloaded / total) * 100);
        if (percent !== lastShown) {
          lastShown = percent;
          onMessage(`Downloading… ${percent}%`);
        }
      } else {
        const mebibytes = Math.floor(downloaded / MEBIBYTE);
        if (mebibytes !== lastShown) {
          lastShown = mebibytes;
          onMessage(`Downloading… ${mebibytes} MB`);
        }
      }
    } else {
      onMessage('Restarting…');
    }
  };
}

/** Resolves when the check ended; never rejects. */
export async function checkForUpdates({ silentIfNone }: { silentIfNone: boolean }): Promise<void> {
  if (inFlight) {
    log.info('skipped (already in flight)');
    return;
  }
  if (silentIfNone) {
    if (shell.now() < cooldownSetting.read()) {
      log.info('skipped (cooldown active)');
      return;
    }
    if (!shell.hasFocus()) {
      log.info('deferred (window not focused)');
      return;
    }
  }
  inFlight = true;
  try {
    log.info('checking for update');
    const update = await shell.check();
    if (!update) {
      log.info('no update available');
      if (!silentIfNone) await shell.message('tavlin is up to date.', { title: 'tavlin', kind: 'info' });
      return;
    }
    log.info(`update ${update.version} available`);
    const install = await shell.ask(updateQuestion(update), { title: 'Update available', kind: 'info', okLabel: 'Install', cancelLabel: 'Later' });
    if (!install) {
      log.info('user cancelled — cooldown set');
      // Browser storage may refuse the write: the next silent check simply asks again.
      cooldownSetting.write(shell.now() + UPDATE_COOLDOWN_MS);
      return;
    }
    const title = `Installing tavlin ${update.version}`;
    notify({ id: UPDATE_PROGRESS_NOTICE_ID, title, message: 'Downloading…', tone: 'info', loading: true, autoClose: false, withCloseButton: false });
    await shell.downloadAndInstall(
      update,
      downloadProgress((message) =>
        updateNotice({ id: UPDATE_PROGRESS_NOTICE_ID, title, message, tone: 'info', loading: true, autoClose: false, withCloseButton: false }),
      ),
    );
    await shell.restart();
    hideNotice(UPDATE_PROGRESS_NOTICE_ID);
  } catch (error) {
    // The check at start runs whether or not the update host can be reached (offline, behind a
    // proxy): its failure is worth a warning, not an error at every start.
    if (silentIfNone) log.warn('update failed', { error: errorMessage(error) });
    else log.error('update failed', { error: errorMessage(error) });
    hideNotice(UPDATE_PROGRESS_NOTICE_ID);
    if (!silentIfNone) {
      await shell
        .message(`Update check failed: ${errorMessage(error)}\n\nYou can keep using Morva. Try again from the Help menu later.`, { title: 'Update failed', kind: 'warning' })
        .catch(() => {});
    }
  } finally {
    inFlight = false;
  }
}
