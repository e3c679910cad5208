import { AppShell } from '@mantine/core';
import type { ReactNode } from 'react';

import { ResizeHandleTooltip } from '../buttons';
import { EMPHASIZED_EASING, motionDurations } from '../theme';
import classes from './layout.module.css';
import type { ResizeHandleProps } from './useResizeHandle';

export interface AppShellLayoutProps {
  navbar: ReactNode;
  main: ReactNode;
  aside: ReactNode;
  leftOpened: boolean;
  rightOpened: boolean;
  rightHandle?: ResizeHandleProps;
}

/** The main window's three columns: sidebar, main area and the resizable right panel. */
export function AppShellLayout({ navbar, main, aside, leftOpened, rightOpened, rightHandle }: AppShellLayoutProps) {
  return (
    <AppShell
      padding={0}
      withBorder={false}
      transitionDuration={motionDurations.slow}
      transitionTimingFunction={EMPHASIZED_EASING}
      navbar={{ width: 'var(--left-panel-track-width)', breakpoint: 0, collapsed: { mobile: !leftOpened, desktop: !leftOpened } }}
      aside={{ width: 'var(--right-panel-width)', breakpoint: 0, collapsed: { mobile: !rightOpened, desktop: !rightOpened } }}
      style={{ background: 'var(--bg-window)' }}
    >
      <AppShell.Navbar>{navbar}</AppShell.Navbar>
      <AppShell.Main>{main}</AppShell.Main>
      <AppShell.Aside>
        {rightOpened && rightHandle && (
          <ResizeHandleTooltip>
            <div className={classes.handle} {...rightHandle} />
          </ResizeHandleTooltip>
        )}
        {aside}
      </AppShell.Aside>
    </AppShell>
  );
}
