// The order in which the PDF reader draws its pages.

/** Scrolling must have paused this long before a page that came near is drawn. */
export const SCROLL_QUIET_MS = 120;

export interface DrawScheduler {
  /** Runs drawing jobs one after another, each once scrolling has paused, while still wanted. */
  draw(job: () => Promise<unknown>, wanted: () => boolean): Promise<unknown>;
  scrolled(): void;
}

// Drawing a page's text is costly on the page's thread: one page at a time finishes the page in
// view sooner than several drawn together, and pages passed by while skimming are not drawn.
export function createDrawScheduler(now: () => number = () => performance.now()): DrawScheduler {
  let tail: Promise<unknown> = Promise.resolve();
  let lastScroll = -Infinity;
  const quiet = async () => {
    for (let left = SCROLL_QUIET_MS - (now() - lastScroll); left > 0; left = SCROLL_QUIET_MS - (now() - lastScroll))
      await new Promise((resolve) => setTimeout(resolve, left));
  };
  return {
    draw(job, wanted) {
      const run = tail.then(async () => {
        if (!wanted()) return;
        await quiet();
        if (wanted()) await job();
      });
      tail = run.catch(() => undefined);
      return run;
    },
    scrolled() {
      lastScroll = now();
    },
  };
}

