// The Margin's corner button beside the draft: a tray holding the Margin panel, and a drop
// target for text dragged out of the editor.
import { useEffect, useState } from 'react';

import { AnchoredPopover, APP_MODAL_OPENED_EVENT, HeaderActionIcon } from '../../ui';
import { useMarginStore } from '../stores';
import { useMarginDrop } from './marginDrag';
import classes from './margin.module.css';
import { MarginPanel } from './MarginPanel';

export const MARGIN_TRAY_WIDTH = 220;
export const MARGIN_TRAY_OFFSET = -32;

export interface MarginCornerProps {
  workspacePath: string;
  documentPath: string;
}

export function MarginCorner({ workspacePath, documentPath }: MarginCornerProps) {
  const [opened, setOpened] = useState(false);
  const [suppressed, setSuppressed] = useState(false);
  const drop = useMarginDrop(workspacePath, documentPath);

  // With the tray closed the store still follows the open document.
  useEffect(() => {
    if (!opened) void useMarginStore.getState().openMargin(workspacePath, documentPath);
  }, [opened, workspacePath, documentPath]);

  // A dialog opening hides the open tray's content without closing the tray.
  useEffect(() => {
    if (!opened) return;
    const hide = () => setSuppressed(true);
    window.addEventListener(APP_MODAL_OPENED_EVENT, hide);
    return () => window.removeEventListener(APP_MODAL_OPENED_EVENT, hide);
  }, [opened]);

  return (
    <div className={classes.cornerSlot}>
      <AnchoredPopover
        persistent
        opened={opened}
        onOpenedChange={(next) => {
          setOpened(next);
          setSuppressed(false);
        }}
        position="top-end"
        offset={MARGIN_TRAY_OFFSET}
        width={MARGIN_TRAY_WIDTH}
        contentSuppressed={suppressed}
        ariaLabel="Margin notes tray"
        trigger={
          <span className={classes.corner} data-drop-active={drop.dropActive || undefined} ref={drop.ref} onDragOver={drop.onDragOver} onDragLeave={drop.onDragLeave}>
            <HeaderActionIcon
              icon="note-regular-1"
              label="Margin notes"
              size={28}
              onClick={(event) => {
                if (opened && suppressed) {
                  setSuppressed(false);
                  event.preventDefault();
                }
              }}
            />
          </span>
        }
      >
        <MarginPanel workspacePath={workspacePath} documentPath={documentPath} onClose={() => setOpened(false)} />
      </AnchoredPopover>
    </div>
  );
}
