import { useEffect, useState, type ReactElement, type ReactNode } from 'react';

import { ResizeHandleTooltip } from '../buttons';
import { motionDurations } from '../theme';
import classes from './layout.module.css';
import type { ResizeHandleProps } from './useResizeHandle';

export type SplitPane = 'editor' | 'source';

export interface EditorSplitLayoutProps {
  editor: ReactNode;
  source: ReactElement | null;
  seamProps?: ResizeHandleProps;
  focusedPane?: SplitPane;
  onPaneFocus?: (pane: SplitPane) => void;
}

function prefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-reduced-motion: reduce)').matches
    : false;
}

/** The editor with an optional source pane on its right, opening and closing with a transition. */
export function EditorSplitLayout({ editor, source, seamProps, focusedPane, onPaneFocus }: EditorSplitLayoutProps) {
  const open = source !== null;
  // The last source keeps showing while the pane closes.
  const [shown, setShown] = useState<ReactElement | null>(source);
  const [splitState, setSplitState] = useState<'open' | 'closed'>(open ? 'open' : 'closed');

  if (open && shown !== source) setShown(source);
  if (!open && shown !== null && prefersReducedMotion()) {
    setShown(null);
    if (splitState !== 'closed') setSplitState('closed');
  }

  useEffect(() => {
    if (open) {
      // Mounted closed first, so the width and opacity transitions have a start.
      const frame = requestAnimationFrame(() => setSplitState('open'));
      return () => cancelAnimationFrame(frame);
    }
    setSplitState('closed');
    const timer = setTimeout(() => setShown(null), motionDurations.slow);
    return () => clearTimeout(timer);
  }, [open]);

  const mounted = shown !== null;
  // Closing takes effect in the same render; opening waits for the frame above.
  const state = open ? splitState : 'closed';
  const editorFocused = open && focusedPane === 'editor';
  const reportEditor = () => {
    if (open) onPaneFocus?.('editor');
  };
  const reportSource = () => onPaneFocus?.('source');

  return (
    <div className={classes.splitRow}>
      <div
        className={classes.editorPane}
        data-pane="editor"
        data-pane-focused={editorFocused ? 'true' : undefined}
        onPointerDownCapture={reportEditor}
        onFocusCapture={reportEditor}
      >
        {editor}
      </div>
      {mounted && (
        <>
          <ResizeHandleTooltip>
            <div className={classes.seam} data-split-state={state} {...seamProps} />
          </ResizeHandleTooltip>
          <div
            className={classes.sourcePane}
            data-pane="source"
            data-split-state={state}
            data-pane-focused={focusedPane === 'source' ? 'true' : undefined}
            aria-hidden={state === 'closed' ? true : undefined}
            onPointerDownCapture={reportSource}
            onFocusCapture={reportSource}
          >
            {shown}
          </div>
        </>
      )}
    </div>
  );
}
