// Column widths of the main window and their clamps. The right panel and the source pane are
// resized from a handle on their left edge; their stored widths live in local settings.
import {
  RIGHT_PANEL_WIDTH_DEFAULT,
  RIGHT_PANEL_WIDTH_MAX,
  RIGHT_PANEL_WIDTH_MIN,
  SPLIT_SOURCE_WIDTH_DEFAULT,
  SPLIT_SOURCE_WIDTH_MAX,
  SPLIT_SOURCE_WIDTH_MIN,
} from '../../core';

export const LEFT_PANEL_WIDTH = 228;
export const MAIN_MIN_WIDTH = 400;
export const SPLIT_SEAM_WIDTH = 10;
export const RIGHT_PANEL_MIN_WIDTH = RIGHT_PANEL_WIDTH_MIN;
export const RIGHT_PANEL_DEFAULT_WIDTH = RIGHT_PANEL_WIDTH_DEFAULT;
export const RIGHT_PANEL_MAX_WIDTH = RIGHT_PANEL_WIDTH_MAX;
export const SPLIT_SOURCE_MIN_WIDTH = SPLIT_SOURCE_WIDTH_MIN;
export const SPLIT_SOURCE_DEFAULT_WIDTH = SPLIT_SOURCE_WIDTH_DEFAULT;
export const SPLIT_SOURCE_MAX_WIDTH = SPLIT_SOURCE_WIDTH_MAX;
export const RESIZE_KEY_STEP = 16;
export const RESIZE_DRAG_THRESHOLD = 3;

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

export function clampRightPanelWidth(width: number): number {
  return clamp(width, RIGHT_PANEL_MIN_WIDTH, RIGHT_PANEL_MAX_WIDTH);
}

/** The right panel's width for the window: never below its minimum, never squeezing the main area. */
export function fitRightPanelWidth(width: number, windowWidth: number): number {
  const room = windowWidth - LEFT_PANEL_WIDTH - MAIN_MIN_WIDTH;
  return clamp(width, RIGHT_PANEL_MIN_WIDTH, Math.max(RIGHT_PANEL_MIN_WIDTH, Math.min(RIGHT_PANEL_MAX_WIDTH, room)));
}

export function clampSplitSourceWidth(width: number): number {
  return clamp(width, SPLIT_SOURCE_MIN_WIDTH, SPLIT_SOURCE_MAX_WIDTH);
}

export function fitSplitSourceWidth(width: number, windowWidth: number): number {
  const room = windowWidth - LEFT_PANEL_WIDTH - MAIN_MIN_WIDTH - SPLIT_SEAM_WIDTH;
  return clamp(width, SPLIT_SOURCE_MIN_WIDTH, Math.max(SPLIT_SOURCE_MIN_WIDTH, Math.min(SPLIT_SOURCE_MAX_WIDTH, room)));
}

/** Whether the window lacks room for the editor, the seam, the source pane and the right panel. */
export function isTooNarrowForSplit(windowWidth: number, leftPanelOpened: boolean): boolean {
  const needed =
    (leftPanelOpened ? LEFT_PANEL_WIDTH : 0) + MAIN_MIN_WIDTH + SPLIT_SEAM_WIDTH + SPLIT_SOURCE_MIN_WIDTH + RIGHT_PANEL_MIN_WIDTH;
  return windowWidth < needed;
}
