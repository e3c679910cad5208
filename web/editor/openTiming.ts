// The phases of opening a document, as User Timing marks in the page ("open:" and the phase), so
// that a benchmark or a profiling session can tell where an opening spends its time. Each opening
// clears the marks of the one before: the page's timeline does not grow with every document.

const PREFIX = 'open:';

const timeline = (): Performance | null => (typeof performance !== 'undefined' && typeof performance.mark === 'function' ? performance : null);

/** Starts the marks of a new opening. */
export function startOpenTiming(): void {
  const p = timeline();
  if (!p) return;
  for (const entry of p.getEntriesByType('mark')) if (entry.name.startsWith(PREFIX)) p.clearMarks(entry.name);
  p.mark(`${PREFIX}start`);
}

/** Marks the end of one phase of the current opening. */
export function markOpen(phase: string): void {
  timeline()?.mark(`${PREFIX}${phase}`);
}

/**
 * With the page's `__tavlinOpenProbe` set (a profiling session or a benchmark sets it; a writer's
 * page never does), has the page's style and then its layout brought up to date at once, and
 * marks each (`phase` and "-styled", "-laid-out"): work the next frame would do anyway, timed on
 * its own. A later phase that still takes long is then what changed the page after this point.
 */
export function probeOpen(phase: string, element: Element | null | undefined): void {
  if (!element || !(globalThis as { __tavlinOpenProbe?: boolean }).__tavlinOpenProbe) return;
  const last = element.lastElementChild?.lastElementChild ?? element;
  void getComputedStyle(last).getPropertyValue('color');
  markOpen(`${phase}-styled`);
  void (last as HTMLElement).offsetHeight;
  markOpen(`${phase}-laid-out`);
}

/** Marks the start of the frame that first shows the document, and probes it (above). */
export function markFrame(element: Element | null | undefined): void {
  markOpen('frame');
  probeOpen('frame', element);
}
