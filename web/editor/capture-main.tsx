import '@mantine/core/styles.css';
import '../ui/fonts.css';
import '../ui/theme.css';
import { MantineProvider } from '@mantine/core';
import { StrictMode } from 'react';

import { mountRoot } from '../app';
import { appTheme } from '../ui';

// The capture window's page. Its editor mounts inside this root.
mountRoot('root').render(
  <StrictMode>
    <MantineProvider theme={appTheme} defaultColorScheme="dark" forceColorScheme="dark">
      <div data-testid="capture-root" />
    </MantineProvider>
  </StrictMode>,
);
document.documentElement.dataset.ready = 'true';
