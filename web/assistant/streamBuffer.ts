// The display buffer of streaming answers. Text, thinking and progress steps change many times a
// second while an answer streams; they are kept here, keyed by the streamed message's id, and
// never pass through the chat store, which receives the finished message once. Updates are
// batched to one per animation frame (at least the stream motion duration apart), and a large
// text backlog is revealed in portions so the answer flows instead of arriving in bursts.
import { streamRevealStep } from '../core';
import { motionDurations } from '../ui';

export interface StreamStep {
  id: string;
  label: string;
  state: string;
}

export interface StreamSnapshot {
  readonly text: string;
  readonly thinking_blocks: readonly string[];
  readonly thinking_active: boolean;
  readonly steps: readonly StreamStep[];
  readonly version: number;
}

export const EMPTY_STREAM_SNAPSHOT: StreamSnapshot = Object.freeze({
  text: '',
  thinking_blocks: Object.freeze([]) as readonly string[],
  thinking_active: false,
  steps: Object.freeze([]) as readonly StreamStep[],
  version: 0,
});

type Listener = () => void;

export interface FrameScheduler {
  request(callback: () => void): unknown;
  cancel(handle: unknown): void;
  now(): number;
}

const browserFrames = (): FrameScheduler | null =>
  typeof globalThis.requestAnimationFrame === 'function'
    ? {
        request: (callback) => globalThis.requestAnimationFrame(() => callback()),
        cancel: (handle) => globalThis.cancelAnimationFrame(handle as number),
        now: () => (typeof performance !== 'undefined' ? performance.now() : Date.now()),
      }
    : null;

const freeze = (snapshot: StreamSnapshot): StreamSnapshot =>
  Object.freeze({
    ...snapshot,
    thinking_blocks: Object.freeze([...snapshot.thinking_blocks]),
    steps: Object.freeze(snapshot.steps.map((s) => Object.freeze({ ...s }))),
  });

export class StreamDisplayBuffer {
  private readonly buffers = new Map<string, StreamSnapshot>();
  private readonly listeners = new Map<string, Set<Listener>>();
  private readonly pendingText = new Map<string, string>();
  private readonly pendingThinking = new Map<string, string[]>();
  private readonly pendingThinkingActive = new Map<string, boolean>();
  private readonly pendingSteps = new Map<string, StreamStep[]>();
  private readonly paused = new Set<string>();
  private rafHandle: unknown = null;
  private lastFlushAt = 0;
  private readonly frames: () => FrameScheduler | null;
  private readonly minGapMs: number;

  /** Frames default to the page's animation frames; without them every input flushes at once. */
  constructor(options: { frames?: () => FrameScheduler | null; minGapMs?: number } = {}) {
    this.frames = options.frames ?? browserFrames;
    this.minGapMs = options.minGapMs ?? motionDurations.stream;
  }

  appendText(id: string, text: string): void {
    if (this.paused.has(id) || text === '') return;
    this.pendingText.set(id, (this.pendingText.get(id) ?? '') + text);
    this.schedule();
  }

  /** Replaces the pending thinking with a copy of the complete list so far. */
  appendThinking(id: string, blocks: readonly string[]): void {
    if (this.paused.has(id)) return;
    this.pendingThinking.set(id, [...blocks]);
    this.schedule();
  }

  setThinkingActive(id: string, active: boolean): void {
    if (this.paused.has(id)) return;
    this.pendingThinkingActive.set(id, active);
    this.schedule();
  }

  setSteps(id: string, steps: readonly StreamStep[]): void {
    if (this.paused.has(id)) return;
    this.pendingSteps.set(id, steps.map((s) => ({ ...s })));
    this.schedule();
  }

  subscribe(id: string, listener: Listener): () => void {
    let set = this.listeners.get(id);
    if (!set) {
      set = new Set();
      this.listeners.set(id, set);
    }
    set.add(listener);
    return () => {
      const current = this.listeners.get(id);
      if (!current) return;
      current.delete(listener);
      if (current.size === 0) this.listeners.delete(id);
    };
  }

  snapshot(id: string): StreamSnapshot {
    return this.buffers.get(id) ?? EMPTY_STREAM_SNAPSHOT;
  }

  /** The id takes no more input and what it had pending is dropped, so the shown text freezes. */
  pause(id: string): void {
    this.paused.add(id);
    this.dropPending(id);
  }

  clear(id: string): void {
    this.buffers.delete(id);
    this.listeners.delete(id);
    this.dropPending(id);
    this.paused.delete(id);
  }

  /** Applies everything pending at once (before the finished message is stored). */
  flushSync(): void {
    const frames = this.frames();
    if (this.rafHandle !== null && frames) frames.cancel(this.rafHandle);
    this.rafHandle = null;
    this.lastFlushAt = this.now();
    this.flush(true);
  }

  private dropPending(id: string): void {
    this.pendingText.delete(id);
    this.pendingThinking.delete(id);
    this.pendingThinkingActive.delete(id);
    this.pendingSteps.delete(id);
  }

  private now(): number {
    return this.frames()?.now() ?? Date.now();
  }

  private schedule(): void {
    if (this.rafHandle !== null) return;
    const frames = this.frames();
    if (!frames) {
      // Without animation frames each portion is applied at once, one after the other.
      this.lastFlushAt = Date.now();
      while (this.flush(false));
      return;
    }
    this.rafHandle = frames.request(() => this.frameStep());
  }

  private frameStep(): void {
    this.rafHandle = null;
    const now = this.now();
    if (now - this.lastFlushAt < this.minGapMs) {
      this.schedule();
      return;
    }
    this.lastFlushAt = now;
    if (this.flush(false)) this.schedule();
  }

  /** True when a text backlog remains. */
  private flush(full: boolean): boolean {
    const ids = new Set<string>([
      ...this.pendingText.keys(),
      ...this.pendingThinking.keys(),
      ...this.pendingThinkingActive.keys(),
      ...this.pendingSteps.keys(),
    ]);
    if (ids.size === 0) return false;
    let backlog = false;
    for (const id of ids) {
      if (this.paused.has(id)) continue;
      const previous = this.snapshot(id);
      let taken = '';
      const pending = this.pendingText.get(id);
      if (pending !== undefined) {
        const count = full ? pending.length : streamRevealStep(pending.length);
        taken = pending.slice(0, count);
        const rest = pending.slice(count);
        if (rest === '') this.pendingText.delete(id);
        else {
          this.pendingText.set(id, rest);
          backlog = true;
        }
      }
      this.buffers.set(
        id,
        freeze({
          text: previous.text + taken,
          thinking_blocks: this.pendingThinking.get(id) ?? previous.thinking_blocks,
          thinking_active: this.pendingThinkingActive.get(id) ?? previous.thinking_active,
          steps: this.pendingSteps.get(id) ?? previous.steps,
          version: previous.version + 1,
        }),
      );
      this.pendingThinking.delete(id);
      this.pendingThinkingActive.delete(id);
      this.pendingSteps.delete(id);
    }
    for (const id of ids) for (const listener of [...(this.listeners.get(id) ?? [])]) listener();
    return backlog;
  }
}

/** The one buffer of the front-end, shared by the turn engine and the streaming views. */
export const streamDisplayBuffer = new StreamDisplayBuffer();
