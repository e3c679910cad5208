import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';

import { useLocalSetting } from '../hooks/useLocalSetting';
import { rightPanelWidthSetting, splitSourceWidthSetting, type LocalSetting } from '../../core';
import {
  clampRightPanelWidth,
  clampSplitSourceWidth,
  fitRightPanelWidth,
  fitSplitSourceWidth,
  RESIZE_DRAG_THRESHOLD,
  RESIZE_KEY_STEP,
  RIGHT_PANEL_MAX_WIDTH,
  RIGHT_PANEL_MIN_WIDTH,
  SPLIT_SOURCE_MAX_WIDTH,
  SPLIT_SOURCE_MIN_WIDTH,
} from './sizes';

export interface ResizeConfig {
  setting: LocalSetting<number>;
  cssVariable: string;
  /** Keeps a width inside the column's own range. */
  clamp: (width: number) => number;
  /** Keeps a width inside what the current window leaves room for. */
  fit: (width: number, windowWidth: number) => number;
  label: string;
  min: number;
  max: number;
}

export const RIGHT_PANEL_RESIZE: ResizeConfig = {
  setting: rightPanelWidthSetting,
  cssVariable: '--right-panel-desired-width',
  clamp: clampRightPanelWidth,
  fit: fitRightPanelWidth,
  label: 'Resize panel',
  min: RIGHT_PANEL_MIN_WIDTH,
  max: RIGHT_PANEL_MAX_WIDTH,
};

export const SPLIT_SOURCE_RESIZE: ResizeConfig = {
  setting: splitSourceWidthSetting,
  cssVariable: '--split-source-desired-width',
  clamp: clampSplitSourceWidth,
  fit: fitSplitSourceWidth,
  label: 'Resize source pane',
  min: SPLIT_SOURCE_MIN_WIDTH,
  max: SPLIT_SOURCE_MAX_WIDTH,
};

export interface ResizeHandleProps {
  onPointerDown: (event: PointerEvent<HTMLElement>) => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
  role: 'separator';
  tabIndex: 0;
  'aria-orientation': 'vertical';
  'aria-label': string;
  'aria-valuenow': number;
  'aria-valuemin': number;
  'aria-valuemax': number;
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => (typeof window === 'undefined' ? 0 : window.innerWidth));
  useEffect(() => {
    const update = () => setWidth(window.innerWidth);
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, []);
  return width;
}

const setWidthVariable = (name: string, width: number) => document.documentElement.style.setProperty(name, `${width}px`);

/**
 * The handle on the left edge of a right-hand column. Dragging left widens the column; the width
 * shows at once through the CSS variable and is stored only when a real drag ends.
 */
export function useResizeHandle(config: ResizeConfig): ResizeHandleProps {
  const { value, setValue } = useLocalSetting(config.setting);
  const windowWidth = useWindowWidth();
  const stopDrag = useRef<(() => void) | null>(null);

  useEffect(() => {
    setWidthVariable(config.cssVariable, value);
  }, [config.cssVariable, value]);

  // A drag still running when the handle goes away must not leave listeners or a locked body.
  useEffect(() => () => stopDrag.current?.(), []);

  const onPointerDown = useCallback(
    (event: PointerEvent<HTMLElement>) => {
      if (event.button !== 0) return;
      event.preventDefault();
      stopDrag.current?.();
      const startX = event.clientX;
      const startWidth = config.fit(value, window.innerWidth);
      try {
        event.currentTarget.setPointerCapture(event.pointerId);
      } catch {
        // Capture is a nicety: without it the drag still follows the window's pointer events.
      }
      const body = document.body.style;
      const previousSelect = body.userSelect;
      const previousCursor = body.cursor;
      body.userSelect = 'none';
      let dragging = false;
      let width = startWidth;

      const onMove = (move: globalThis.PointerEvent) => {
        const delta = move.clientX - startX;
        if (!dragging && Math.abs(delta) < RESIZE_DRAG_THRESHOLD) return;
        if (!dragging) {
          dragging = true;
          body.cursor = 'col-resize';
        }
        width = config.clamp(startWidth - delta);
        setWidthVariable(config.cssVariable, width);
      };
      const finish = () => {
        window.removeEventListener('pointermove', onMove);
        window.removeEventListener('pointerup', onEnd);
        window.removeEventListener('pointercancel', onEnd);
        body.userSelect = previousSelect;
        body.cursor = previousCursor;
        stopDrag.current = null;
      };
      const onEnd = () => {
        finish();
        if (dragging) setValue(width);
      };
      window.addEventListener('pointermove', onMove);
      window.addEventListener('pointerup', onEnd);
      window.addEventListener('pointercancel', onEnd);
      stopDrag.current = finish;
    },
    [config, value, setValue],
  );

  const onKeyDown = useCallback(
    (event: KeyboardEvent<HTMLElement>) => {
      let next: number;
      if (event.key === 'ArrowLeft') next = value + RESIZE_KEY_STEP;
      else if (event.key === 'ArrowRight') next = value - RESIZE_KEY_STEP;
      else return;
      event.preventDefault();
      setValue(config.clamp(next));
    },
    [config, value, setValue],
  );

  return {
    onPointerDown,
    onKeyDown,
    role: 'separator',
    tabIndex: 0,
    'aria-orientation': 'vertical',
    'aria-label': config.label,
    'aria-valuenow': config.fit(value, windowWidth),
    'aria-valuemin': config.min,
    'aria-valuemax': config.max,
  };
}

export function useRightPanelResize(): { rightHandleProps: ResizeHandleProps } {
  return { rightHandleProps: useResizeHandle(RIGHT_PANEL_RESIZE) };
}

export function useSplitResize(): { splitHandleProps: ResizeHandleProps } {
  return { splitHandleProps: useResizeHandle(SPLIT_SOURCE_RESIZE) };
}
