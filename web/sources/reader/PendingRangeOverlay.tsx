// A stored selection painted as rectangles, so it stays visible while a popover has the focus.
import { useLayoutEffect, useState, type RefObject } from 'react';

import classes from './reader.module.css';

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Keeps a stored selection visible (as rectangles) while a popover has the focus. */
export function PendingRangeOverlay({ range, containerRef }: { range: Range | null; containerRef: RefObject<HTMLElement | null> }) {
  const [boxes, setBoxes] = useState<Box[]>([]);
  useLayoutEffect(() => {
    const container = containerRef.current;
    if (!range || !container) return setBoxes([]);
    const origin = container.getBoundingClientRect();
    setBoxes(
      [...range.getClientRects()]
        .filter((r) => r.width > 0 && r.height > 0)
        .map((r) => ({ left: r.left - origin.left + container.scrollLeft, top: r.top - origin.top + container.scrollTop, width: r.width, height: r.height })),
    );
  }, [range, containerRef]);
  return (
    <>
      {boxes.map((b, i) => (
        <div key={i} className={classes.pendingRange} aria-hidden="true" style={{ left: b.left, top: b.top, width: b.width, height: b.height }} />
      ))}
    </>
  );
}

