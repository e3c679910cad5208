// Small path builders for the icon drawings. Every drawing lives in a 24 x 24 box and is filled
// with the non-zero rule: solid shapes wind clockwise on screen and holes counter-clockwise, so
// overlapping solids merge and a hole cuts through whatever lies under it.

type Point = [number, number];

const round = (n: number) => Math.round(n * 100) / 100;

function signedArea(points: Point[]): number {
  let sum = 0;
  for (let i = 0; i < points.length; i += 1) {
    const [x1, y1] = points[i];
    const [x2, y2] = points[(i + 1) % points.length];
    sum += x1 * y2 - x2 * y1;
  }
  return sum / 2;
}

function path(points: Point[], clockwise: boolean): string {
  // Screen y grows downward, so a positive shoelace area is a clockwise turn on screen.
  const ordered = signedArea(points) > 0 === clockwise ? points : [...points].reverse();
  return ordered.map(([x, y], index) => `${index === 0 ? 'M' : 'L'}${round(x)} ${round(y)}`).join('') + 'Z';
}

/** A solid polygon through the given points. */
export function poly(...points: Point[]): string {
  return path(points, true);
}

/** A polygonal hole. */
export function polyHole(...points: Point[]): string {
  return path(points, false);
}

function roundedRect(x: number, y: number, w: number, h: number, r: number, clockwise: boolean): string {
  if (r <= 0) return clockwise ? `M${x} ${y}h${w}v${h}h${-w}Z` : `M${x} ${y}v${h}h${w}v${-h}Z`;
  const iw = w - 2 * r;
  const ih = h - 2 * r;
  if (clockwise) {
    return (
      `M${x + r} ${y}h${iw}a${r} ${r} 0 0 1 ${r} ${r}v${ih}a${r} ${r} 0 0 1 ${-r} ${r}` +
      `h${-iw}a${r} ${r} 0 0 1 ${-r} ${-r}v${-ih}a${r} ${r} 0 0 1 ${r} ${-r}Z`
    );
  }
  return (
    `M${x + r} ${y}a${r} ${r} 0 0 0 ${-r} ${r}v${ih}a${r} ${r} 0 0 0 ${r} ${r}h${iw}` +
    `a${r} ${r} 0 0 0 ${r} ${-r}v${-ih}a${r} ${r} 0 0 0 ${-r} ${-r}Z`
  );
}

export function rect(x: number, y: number, w: number, h: number, r = 0): string {
  return roundedRect(x, y, w, h, r, true);
}

export function rectHole(x: number, y: number, w: number, h: number, r = 0): string {
  return roundedRect(x, y, w, h, r, false);
}

/** A rectangle outline of line thickness t. */
export function frame(x: number, y: number, w: number, h: number, r: number, t: number): string {
  return rect(x, y, w, h, r) + rectHole(x + t, y + t, w - 2 * t, h - 2 * t, Math.max(0, r - t));
}

export function circle(cx: number, cy: number, r: number): string {
  return `M${cx - r} ${cy}a${r} ${r} 0 1 1 ${2 * r} 0a${r} ${r} 0 1 1 ${-2 * r} 0Z`;
}

export function circleHole(cx: number, cy: number, r: number): string {
  return `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0Z`;
}

export function ring(cx: number, cy: number, r: number, t: number): string {
  return circle(cx, cy, r) + circleHole(cx, cy, r - t);
}

/** A straight bar of thickness t from (x1, y1) to (x2, y2), with square ends. */
export function bar(x1: number, y1: number, x2: number, y2: number, t: number): string {
  const length = Math.hypot(x2 - x1, y2 - y1) || 1;
  const nx = (-(y2 - y1) / length) * (t / 2);
  const ny = ((x2 - x1) / length) * (t / 2);
  return poly([x1 + nx, y1 + ny], [x2 + nx, y2 + ny], [x2 - nx, y2 - ny], [x1 - nx, y1 - ny]);
}

/** A chevron (two joined bars) through three points. */
export function chevron(a: Point, b: Point, c: Point, t: number): string {
  return bar(a[0], a[1], b[0], b[1], t) + bar(b[0], b[1], c[0], c[1], t) + circle(b[0], b[1], t / 2);
}
