// The order in which the PDF reader draws its pages.

/** Scrolling must have paused this long before a page that came near is drawn. */
export const SCROLL_QUIET_MS = 120;

/** A page's pixels come before any text layer: what the writer sees first is the page itself. */
export type DrawKind = 'pixels' | 'text';

export interface DrawScheduler {
  /** Runs drawing jobs one after another, each once scrolling has paused, while still wanted. */
  draw(job: () => Promise<unknown>, wanted: () => boolean, kind?: DrawKind): Promise<unknown>;
  scrolled(): void;
}

interface Entry {
  job: () => Promise<unknown>;
  wanted: () => boolean;
  kind: DrawKind;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/** Resolves once the page has had a chance to paint what the last job drew. */
function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== 'function') return void setTimeout(resolve, 0);
    requestAnimationFrame(() => setTimeout(resolve, 0));
  });
}

// Drawing a page's text is costly on the page's thread: one page at a time finishes the page in
// view sooner than several drawn together, and pages passed by while skimming are not drawn.
export function createDrawScheduler(now: () => number = () => performance.now(), nextFrame: () => Promise<void> = afterNextFrame): DrawScheduler {
  const queue: Entry[] = [];
  let running = false;
  let lastScroll = -Infinity;

  // The first wanted pixels job, else the first wanted text job; jobs no longer wanted are
  // settled on the way.
  const take = (): Entry | null => {
    for (let i = 0; i < queue.length; ) {
      const entry = queue[i] as Entry;
      if (entry.wanted()) i++;
      else {
        queue.splice(i, 1);
        entry.resolve(undefined);
      }
    }
    const index = queue.findIndex((e) => e.kind === 'pixels');
    return queue.splice(index >= 0 ? index : 0, 1)[0] ?? null;
  };

  const quiet = async () => {
    for (let left = SCROLL_QUIET_MS - (now() - lastScroll); left > 0; left = SCROLL_QUIET_MS - (now() - lastScroll))
      await new Promise((resolve) => setTimeout(resolve, left));
  };

  const run = async () => {
    running = true;
    try {
      for (;;) {
        await quiet();
        const entry = take();
        if (!entry) return;
        try {
          entry.resolve(await entry.job());
        } catch (error) {
          entry.reject(error);
        }
        await nextFrame();
      }
    } finally {
      running = false;
    }
  };

  return {
    draw(job, wanted, kind = 'pixels') {
      const done = new Promise<unknown>((resolve, reject) => queue.push({ job, wanted, kind, resolve, reject }));
      if (!running) void run();
      return done;
    },
    scrolled() {
      lastScroll = now();
    },
  };
}
