// Hovering text an accepted AI edit wrote (while the provenance cue is on) names its origin and
// the day the edit was accepted, in a tooltip above the text.
import { useState, type MouseEvent } from 'react';
import { createPortal } from 'react-dom';

import { aiProvenanceCueSetting } from '../core';
import { editorHooks } from './hooks';
import { formatDate } from './time';
import classes from './EditorPane.module.css';

export const AI_PROVENANCE_SELECTOR = '.ai-provenance';

/** The tooltip text for a comment's provenance mark, or null when it shows none. */
export function aiProvenanceLabel(commentId: string | undefined): string | null {
  if (!commentId || !aiProvenanceCueSetting.read()) return null;
  const acceptedAt = editorHooks().proposedEditAcceptedAt(commentId);
  return acceptedAt ? `AI · ${formatDate(acceptedAt, 'date')}` : null;
}

export function useAiProvenanceTooltip() {
  const [shown, setShown] = useState<{ element: HTMLElement; text: string } | null>(null);

  const onMouseOver = (event: MouseEvent) => {
    const element = (event.target as Element | null)?.closest?.(AI_PROVENANCE_SELECTOR) as HTMLElement | null;
    if (!element || element === shown?.element) return;
    const text = aiProvenanceLabel(element.dataset.aiComment);
    setShown(text ? { element, text } : null);
  };
  const onMouseOut = (event: MouseEvent) => {
    if (!shown) return;
    const next = event.relatedTarget as Node | null;
    if (next && shown.element.contains(next)) return;
    setShown(null);
  };

  let tooltip = null;
  if (shown?.element.isConnected) {
    const box = shown.element.getBoundingClientRect();
    tooltip = createPortal(
      <div role="tooltip" className={`ai-provenance-tooltip ${classes.provenanceTooltip}`} style={{ left: box.left + box.width / 2, top: box.top }}>
        {shown.text}
      </div>,
      document.body,
    );
  }
  return { onMouseOver, onMouseOut, tooltip };
}
