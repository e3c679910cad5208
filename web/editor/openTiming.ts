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
