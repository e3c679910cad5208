import '../ui/kit-styles.css';
import '@mantine/notifications/styles.css';
import '../ui/fonts.css';
import '../ui/theme.css';
import { MantineProvider } from '@mantine/core';
import { Notifications } from '@mantine/notifications';
import { StrictMode } from 'react';

import { appTheme } from '../ui';
import { App } from './App';
import { useAuthSession } from './areas';
import { installExitFlush } from '../core/exitFlush';
import { mountRoot } from '../core/mountRoot';
import { installAppSubscriptions } from './subscriptions';
import { unsetHooks } from '../core/hookAreas';
import { installStoreHooks } from './wiring';

/** Follows the signed-in session; renders nothing. */
function AuthSession() {
  useAuthSession();
  return null;
}

/** Starts the main window's front-end; runs once when the main module loads. */
export function startMainWindow(): void {
  installExitFlush();
  installStoreHooks();
  // End-to-end tests ask the running app which hooks the frame left at their stand-ins.
  if (typeof navigator !== 'undefined' && navigator.webdriver) (window as unknown as { __morvaUnsetHooks?: () => string[] }).__morvaUnsetHooks = unsetHooks;
  installAppSubscriptions();
  mountRoot('root').render(
    <StrictMode>
      <MantineProvider theme={appTheme} defaultColorScheme="dark" forceColorScheme="dark">
        <AuthSession />
        <Notifications position="top-right" />
        <App />
      </MantineProvider>
    </StrictMode>,
  );
  // Start-up is done: end-to-end tests wait for this marker rather than for page load.
  document.documentElement.dataset.ready = 'true';
}

startMainWindow();
