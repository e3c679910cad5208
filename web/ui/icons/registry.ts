// The named icon set. A filled entry has a base drawing and may add bold and regular variants
// with a default weight; a stroke entry is drawn with lines of its default width.
import { bar, chevron, circle, circleHole, frame, poly, polyHole, rect, rectHole, ring } from './shapes';

export type IconWeight = 'bold' | 'regular';

export interface FilledIcon {
  kind: 'fill';
  path: string;
  bold?: string;
  regular?: string;
  defaultWeight?: IconWeight;
}

export interface StrokeIcon {
  kind: 'stroke';
  path: string;
  strokeWidth: number;
}

export type IconEntry = FilledIcon | StrokeIcon;

const fill = (path: string, extra: Omit<FilledIcon, 'kind' | 'path'> = {}): FilledIcon => ({ kind: 'fill', path, ...extra });
const stroke = (path: string, strokeWidth: number): StrokeIcon => ({ kind: 'stroke', path, strokeWidth });

const THIN = 1.6;
const BOLD = 2.4;

const documentOutline = (t: number) => frame(5, 2.5, 14, 19, 2.5, t);
const documentLines = (t: number) => bar(8.5, 9, 15.5, 9, t) + bar(8.5, 12.5, 15.5, 12.5, t) + bar(8.5, 16, 13, 16, t);
const folderShape = (t: number) =>
  poly([2.5, 5], [9.5, 5], [11.5, 7], [21.5, 7], [21.5, 19.5], [2.5, 19.5]) +
  polyHole([2.5 + t, 5 + t], [9, 5 + t], [11, 7 + t], [21.5 - t, 7 + t], [21.5 - t, 19.5 - t], [2.5 + t, 19.5 - t]);
const arrowUp = (t: number) => bar(12, 20, 12, 5, t) + chevron([6, 10.5], [12, 4.5], [18, 10.5], t);
const highlighter = (hole: boolean) =>
  poly([14.5, 3], [21, 9.5], [11, 19.5], [4.5, 13]) +
  (hole ? polyHole([14.5, 5.3], [18.7, 9.5], [11, 17.2], [6.8, 13]) : '') +
  poly([4.5, 15], [9, 19.5], [6.5, 21.5], [2.5, 21.5], [2.5, 17]);
const bulb = (hole: boolean) =>
  circle(12, 9.5, 7) + (hole ? circleHole(12, 9.5, 5.2) : '') + rect(9, 17, 6, 2, 0.8) + rect(9.8, 20, 4.4, 1.8, 0.8);
const pinShape = (hole: boolean) =>
  poly([8, 3], [16, 3], [15, 10], [18.5, 14], [5.5, 14], [9, 10]) +
  (hole ? polyHole([10, 4.8], [14, 4.8], [13.2, 10.6], [15, 12.3], [9, 12.3], [10.8, 10.6]) : '') +
  rect(11.2, 14, 1.6, 7.5);
const trashShape = (hole: boolean) =>
  rect(3.5, 5, 17, 2, 1) +
  rect(9, 2.5, 6, 2.5, 1) +
  poly([5.5, 8], [18.5, 8], [17.3, 21.5], [6.7, 21.5]) +
  (hole ? polyHole([7.3, 9.6], [16.7, 9.6], [15.8, 19.9], [8.2, 19.9]) : '');
const wrenchShape = (hole: boolean) =>
  ring(15.5, 8.5, 5.5, hole ? 2 : 5.5) + bar(12, 12, 4.5, 19.5, 3.2) + (hole ? '' : rectHole(14.5, 2.5, 2, 5));
const notepadShape = (hole: boolean) =>
  (hole ? frame(4.5, 4, 15, 17.5, 2.5, 1.8) : rect(4.5, 4, 15, 17.5, 2.5)) +
  rect(8, 2, 1.8, 4.5, 0.9) +
  rect(14.2, 2, 1.8, 4.5, 0.9) +
  (hole ? bar(8, 11, 16, 11, 1.6) + bar(8, 15, 14, 15, 1.6) : rectHole(8, 10, 8, 1.6) + rectHole(8, 14, 6, 1.6));
const sparkleShape = (inset: number) =>
  poly([12, 2], [12 + inset, 12 - inset], [22, 12], [12 + inset, 12 + inset], [12, 22], [12 - inset, 12 + inset], [2, 12], [12 - inset, 12 - inset]);
const checkShape = (t: number) => chevron([4.5, 12.5], [9.5, 17.5], [19.5, 6.5], t);

export const ICONS = {
  'add-document': fill(documentOutline(THIN) + bar(12, 9, 12, 17, THIN) + bar(8, 13, 16, 13, THIN)),
  archive: fill(frame(3, 4, 18, 5, 1.5, THIN) + frame(4.5, 9, 15, 11.5, 1.5, THIN) + bar(9.5, 13, 14.5, 13, THIN)),
  'arrow-up': fill(arrowUp(THIN + 0.4), { bold: arrowUp(BOLD + 0.6) }),
  'arrow-up-bold': fill(arrowUp(THIN + 0.4), { bold: arrowUp(BOLD + 0.6), defaultWeight: 'bold' }),
  book: fill(frame(4.5, 3, 15, 18.5, 2, THIN) + bar(8, 3.5, 8, 21, THIN) + bar(11, 8, 16, 8, THIN)),
  cursor: fill(poly([5, 3], [19, 13], [12.5, 13.8], [16, 20.5], [13.5, 21.8], [10, 15], [5, 19.5])),
  document: fill(documentOutline(THIN) + documentLines(THIN)),
  export: fill(
    bar(12, 15, 12, 3.5, THIN) + chevron([7.5, 7.5], [12, 3], [16.5, 7.5], THIN) +
      poly([4, 11], [8, 11], [8, 12.6], [5.6, 12.6], [5.6, 19.4], [18.4, 19.4], [18.4, 12.6], [16, 12.6], [16, 11], [20, 11], [20, 21], [4, 21]),
  ),
  filter: fill(bar(4, 7, 20, 7, THIN + 0.2) + bar(7, 12, 17, 12, THIN + 0.2) + bar(10, 17, 14, 17, THIN + 0.2)),
  folder: fill(folderShape(THIN)),
  'folder-open': fill(
      poly([2.5, 5], [9.5, 5], [11.5, 7], [19, 7], [19, 9.5], [17.4, 9.5], [17.4, 8.6], [10.8, 8.6], [8.8, 6.6], [4.1, 6.6], [4.1, 15], [2.5, 19.5]) +
      poly([6, 10.5], [22, 10.5], [18.5, 19.5], [2.5, 19.5]) +
      polyHole([7.1, 12.1], [19.7, 12.1], [17.4, 17.9], [4.8, 17.9]),
  ),
  'grip-vertical': fill(
    circle(9, 6, 1.5) + circle(15, 6, 1.5) + circle(9, 12, 1.5) + circle(15, 12, 1.5) + circle(9, 18, 1.5) + circle(15, 18, 1.5),
  ),
  'all-documents': fill(frame(7, 2.5, 13, 16, 2, THIN) + poly([4, 6], [5.6, 6], [5.6, 19.9], [16, 19.9], [16, 21.5], [4, 21.5])),
  highlight: fill(highlighter(true), { bold: highlighter(false) }),
  'highlight-filled': fill(highlighter(true), { bold: highlighter(false), defaultWeight: 'bold' }),
  info: fill(ring(12, 12, 9.5, THIN) + rect(11.1, 10.5, 1.8, 7, 0.9) + circle(12, 7.7, 1.2)),
  link: fill(
    frame(2.5, 8, 11, 8, 4, THIN) + frame(10.5, 8, 11, 8, 4, THIN) + bar(8.5, 12, 15.5, 12, THIN),
  ),
  lightbulb: fill(bulb(true), { bold: bulb(false) }),
  'lightbulb-filled': fill(bulb(true), { bold: bulb(false), defaultWeight: 'bold' }),
  'margin-ai': fill(frame(3, 3, 18, 18, 3, THIN) + rect(15, 3, 1.6, 18) + poly([9, 7.5], [10.2, 10.8], [13.5, 12], [10.2, 13.2], [9, 16.5], [7.8, 13.2], [4.5, 12], [7.8, 10.8])),
  maximize: stroke('M14 4h6v6M10 20H4v-6M20 4l-6.5 6.5M4 20l6.5-6.5', 1.8),
  clock: fill(ring(12, 12, 9.5, THIN) + rect(11.2, 6.5, 1.6, 6.3, 0.8) + bar(12, 12, 15.8, 14.6, THIN)),
  create: fill(frame(3, 5, 16, 16, 3, THIN) + poly([17.5, 2.5], [21.5, 6.5], [13, 15], [9, 15], [9, 11])),
  plant: stroke('M12 21v-9M12 12c0-4 3-7 8-7 0 4-3 7-8 7zM12 15c0-3-2.5-5.5-7-5.5 0 3 2.5 5.5 7 5.5zM7 21h10', 1.65),
  sidebar: fill(frame(2.5, 4, 19, 16, 3, THIN) + rect(8.5, 4.5, 1.6, 15) + bar(4.8, 8, 6.6, 8, 1.4) + bar(4.8, 11, 6.6, 11, 1.4)),
  search: fill(ring(10.5, 10.5, 7, THIN + 0.2) + bar(15.5, 15.5, 21, 21, 2.2)),
  minimize: stroke('M4 14h6v6M20 10h-6V4M10 14l-6.5 6.5M14 10l6.5-6.5', 1.8),
  minus: fill(rect(4.5, 11.1, 15, 1.8, 0.9)),
  'pdf-file': fill(documentOutline(THIN) + rect(7.5, 11, 9, 5, 1) + rectHole(9, 12.4, 1.4, 2.2) + rectHole(11.3, 12.4, 1.4, 2.2) + rectHole(13.6, 12.4, 1.4, 2.2)),
  plus: fill(rect(11.1, 4.5, 1.8, 15, 0.9) + rect(4.5, 11.1, 15, 1.8, 0.9)),
  pin: fill(pinShape(true), { bold: pinShape(false) }),
  'pin-filled': fill(pinShape(true), { bold: pinShape(false), defaultWeight: 'bold' }),
  'pop-out': fill(
    poly([3.5, 5], [11, 5], [11, 6.6], [5.1, 6.6], [5.1, 18.9], [17.4, 18.9], [17.4, 13], [19, 13], [19, 20.5], [3.5, 20.5]) +
      bar(10, 14, 20, 4, THIN) + poly([14, 3.2], [20.8, 3.2], [20.8, 10]),
  ),
  save: fill(frame(3.5, 3.5, 17, 17, 2.5, THIN) + frame(7.5, 4, 9, 5.5, 0, THIN) + ring(12, 15, 2.6, THIN)),
  trash: fill(trashShape(true), { bold: trashShape(false) }),
  'trashcan-filled': fill(trashShape(true), { bold: trashShape(false), defaultWeight: 'bold' }),
  wrench: fill(wrenchShape(true), { bold: wrenchShape(false) }),
  'wrench-filled': fill(wrenchShape(true), { bold: wrenchShape(false), defaultWeight: 'bold' }),
  xmark: fill(bar(6, 6, 18, 18, 1.9) + bar(18, 6, 6, 18, 1.9)),
  promote: fill(poly([12, 3], [20, 11], [15, 11], [15, 21], [9, 21], [9, 11], [4, 11]) + polyHole([12, 5.3], [16.1, 9.4], [13.4, 9.4], [13.4, 19.4], [10.6, 19.4], [10.6, 9.4], [7.9, 9.4])),
  pencil: fill(poly([16.5, 2.8], [21.2, 7.5], [8.5, 20.2], [3, 21], [3.8, 15.5]) + polyHole([16.5, 5.1], [18.9, 7.5], [17.3, 9.1], [14.9, 6.7]) + polyHole([13.8, 7.8], [16.2, 10.2], [7.7, 18.7], [5, 19], [5.3, 16.3])),
  'more-vertical': fill(circle(12, 5.5, 1.7) + circle(12, 12, 1.7) + circle(12, 18.5, 1.7)),
  note: fill(poly([4, 3.5], [20, 3.5], [20, 15], [14, 21], [4, 21]) + polyHole([5.6, 5.1], [18.4, 5.1], [18.4, 13.6], [12.6, 13.6], [12.6, 19.4], [5.6, 19.4]) + polyHole([14.2, 15.2], [17.3, 15.2], [14.2, 18.3])),
  'note-regular-1': fill(frame(4, 3.5, 16, 17.5, 2.5, THIN) + bar(7.5, 9, 16.5, 9, THIN) + bar(7.5, 13, 14, 13, THIN)),
  notepad: fill(notepadShape(true), { bold: notepadShape(false) }),
  'notepad-filled': fill(notepadShape(true), { bold: notepadShape(false), defaultWeight: 'bold' }),
  gear: fill(
    poly([10.5, 2], [13.5, 2], [14.2, 5], [16.8, 3.6], [19, 5.8], [17.6, 8.4], [20.5, 9.3], [20.5, 12.5], [22, 14.7], [19.3, 15.4], [20.3, 18.2], [18, 20.5], [15.3, 19.2], [14.2, 22], [9.8, 22], [9, 19.2], [6, 20.5], [3.7, 18.2], [4.8, 15.4], [2, 14.6], [2, 10.5], [4.9, 9.2], [3.6, 6.3], [5.9, 4], [8.8, 5.4]) +
      circleHole(12, 12, 3.5),
  ),
  'chevron-left': fill(chevron([15, 5], [8, 12], [15, 19], 2)),
  'chevron-right': fill(chevron([9, 5], [16, 12], [9, 19], 2)),
  'chevron-down': fill(chevron([5, 9], [12, 16], [19, 9], 2)),
  'chevron-up': fill(chevron([5, 15], [12, 8], [19, 15], 2)),
  undo: fill(chevron([9, 4], [4, 9], [9, 14], 1.8) + rect(4, 8.1, 13, 1.8) + rect(15.2, 8.1, 1.8, 10.8) + rect(10, 17.1, 7, 1.8)),
  redo: fill(chevron([15, 4], [20, 9], [15, 14], 1.8) + bar(20, 9, 9.5, 9, 1.8)),
  sparkle: fill(sparkleShape(2.2), { bold: sparkleShape(3.2) }),
  'sparkle-bold': fill(sparkleShape(2.2), { bold: sparkleShape(3.2), defaultWeight: 'bold' }),
  'text-ai': stroke('M4 6h10M4 11h7M4 16h6M17 12l1.2 3 3 1.2-3 1.2-1.2 3-1.2-3-3-1.2 3-1.2z', 1.5),
  'thumbs-up': stroke('M7 11v9M7 11l4-7c1.5 0 2.5 1 2.5 2.5V10h5a2 2 0 0 1 2 2.3l-1.2 6A2 2 0 0 1 17.3 20H7', 3),
  'thumbs-up-filled': fill(rect(3, 10.5, 4, 10, 1) + poly([8.5, 10.5], [12, 3.5], [14.5, 5], [14.5, 9.5], [19.5, 9.5], [21, 11.5], [19.6, 19], [17.5, 20.5], [8.5, 20.5])),
  send: fill(poly([3, 4], [21, 12], [3, 20], [5.5, 12]) + polyHole([5.8, 7], [16.8, 12], [5.8, 17], [7.2, 12.8], [12, 12], [7.2, 11.2])),
  'stop-bold': fill(rect(7, 7, 10, 10, 2), { bold: rect(6, 6, 12, 12, 2.5), defaultWeight: 'bold' }),
  sync: fill(
    chevron([15.5, 3.5], [19, 7], [15.5, 10.5], 1.8) + bar(19, 7, 8, 7, 1.8) + chevron([8.5, 13.5], [5, 17], [8.5, 20.5], 1.8) + bar(5, 17, 16, 17, 1.8),
  ),
  'task-list': fill(
    frame(3, 4, 5, 5, 1.2, 1.5) + bar(11, 6.5, 21, 6.5, THIN) + frame(3, 15, 5, 5, 1.2, 1.5) + bar(11, 17.5, 21, 17.5, THIN),
  ),
  check: fill(checkShape(1.8), { bold: checkShape(2.6) }),
  'checkmark-filled': fill(checkShape(1.8), { bold: checkShape(2.6), defaultWeight: 'bold' }),
  copy: fill(frame(8, 8, 13, 13, 2.5, THIN) + poly([3, 5.5], [5.5, 3], [16, 3], [16, 4.6], [5.9, 4.6], [4.6, 5.9], [4.6, 16], [3, 16])),
  visible: fill(
    poly([1.5, 12], [6, 6.5], [12, 4.8], [18, 6.5], [22.5, 12], [18, 17.5], [12, 19.2], [6, 17.5]) +
      polyHole([3.6, 12], [7, 8], [12, 6.5], [17, 8], [20.4, 12], [17, 16], [12, 17.5], [7, 16]) +
      circle(12, 12, 3.3),
  ),
  hidden: fill(
    poly([1.5, 12], [6, 6.5], [12, 4.8], [18, 6.5], [22.5, 12], [18, 17.5], [12, 19.2], [6, 17.5]) +
      polyHole([3.6, 12], [7, 8], [12, 6.5], [17, 8], [20.4, 12], [17, 16], [12, 17.5], [7, 16]) +
      bar(4, 20, 20, 4, 1.8),
  ),
} satisfies Record<string, IconEntry>;

export type IconName = keyof typeof ICONS;

export const ICON_NAMES = Object.keys(ICONS) as IconName[];

/** Whether a text names an icon of the set. */
export function isIconName(name: string): name is IconName {
  return Object.prototype.hasOwnProperty.call(ICONS, name);
}

/** The drawing to use for a weight: the asked weight's variant, else the entry's default, else the base. */
export function iconPath(entry: IconEntry, weight?: IconWeight): string {
  if (entry.kind === 'stroke') return entry.path;
  const chosen = weight ?? entry.defaultWeight;
  if (chosen === 'bold') return entry.bold ?? entry.path;
  if (chosen === 'regular') return entry.regular ?? entry.path;
  return entry.path;
}
