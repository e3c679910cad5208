// The save loop of the Margin editor: typing schedules a save after a pause, only one save runs
// at a time, a newer text is saved after the running one, a failed text is kept for a retry,
// and a close waits for what is still pending.
import { MARGIN_SAVE_DEBOUNCE_MS } from '../../core';

export type MarginSaveState = 'idle' | 'saving' | 'error';

export interface MarginSaverDeps {
  save: (text: string) => Promise<boolean>;
  onChange: () => void;
  onClose: () => void;
  debounceMs?: number;
}

export class MarginSaver {
  state: MarginSaveState = 'idle';
  failedText: string | null = null;
  private pending: string | null = null;
  private inFlight: Promise<boolean> | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private closeAfterSave = false;

  constructor(private readonly deps: MarginSaverDeps) {}

  private set(state: MarginSaveState) {
    this.state = state;
    this.deps.onChange();
  }

  private clearTimer() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** A pending, running or scheduled save. */
  get busy(): boolean {
    return this.inFlight !== null || this.pending !== null || this.timer !== null;
  }

  /** Schedules the text for saving after the pause, or at once. */
  schedule(text: string, options: { immediate?: boolean } = {}): void {
    this.failedText = null;
    this.pending = text;
    this.clearTimer();
    if (this.state === 'error') this.set('idle');
    if (options.immediate) void this.run();
    else this.timer = setTimeout(() => void this.run(), this.deps.debounceMs ?? MARGIN_SAVE_DEBOUNCE_MS);
  }

  /** Runs the pending save; while another runs, that one runs this after it. */
  private async run(): Promise<void> {
    this.clearTimer();
    if (this.inFlight || this.pending === null) return;
    const text = this.pending;
    this.pending = null;
    this.set('saving');
    let ok = false;
    const attempt = this.deps.save(text).catch(() => false);
    this.inFlight = attempt;
    try {
      ok = await attempt;
    } finally {
      this.inFlight = null;
    }
    if (!ok) {
      // A newer text typed meanwhile is the one to keep for the retry.
      this.failedText = this.pending ?? text;
      this.pending = null;
      this.closeAfterSave = false;
      this.set('error');
      return;
    }
    if (this.pending !== null) {
      await this.run();
      return;
    }
    this.set('idle');
    if (this.closeAfterSave) {
      this.closeAfterSave = false;
      this.deps.onClose();
    }
  }

  /** Saves the failed text (else the given current text) at once. */
  retry(currentText: string): void {
    this.schedule(this.failedText ?? currentText, { immediate: true });
  }

  /** A close request: refused while a failure is unresolved, delayed while a save is pending. */
  requestClose(): void {
    if (this.state === 'error' || this.failedText !== null) return;
    if (this.busy) {
      this.closeAfterSave = true;
      if (this.timer !== null) void this.run();
      return;
    }
    this.deps.onClose();
  }

  /** Waits for the running save and saves the latest pending text; true when everything landed. */
  async flush(): Promise<boolean> {
    this.clearTimer();
    if (this.inFlight) await this.inFlight;
    while (this.inFlight) await this.inFlight;
    if (this.pending !== null) await this.run();
    return this.state !== 'error' && this.failedText === null;
  }

  /** Forgets timers, failures and a waiting close (a reload or a reset). */
  reset(): void {
    this.clearTimer();
    this.pending = null;
    this.failedText = null;
    this.closeAfterSave = false;
    this.set('idle');
  }
}
