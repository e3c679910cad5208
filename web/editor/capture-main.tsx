import '../ui/kit-styles.css';
import '../ui/fonts.css';
import '../ui/theme.css';
import { MantineProvider } from '@mantine/core';
import { StrictMode } from 'react';

import { mountRoot } from '../core';
import { appTheme } from '../ui';
import { CaptureView } from './capture/CaptureView';

// The capture window's page.
mountRoot('root').render(
  <StrictMode>
    <MantineProvider theme={appTheme} defaultColorScheme="dark" forceColorScheme="dark">
      <div data-testid="capture-root">
        <CaptureView />
      </div>
    </MantineProvider>
  </StrictMode>,
);
document.documentElement.dataset.ready = 'true';
