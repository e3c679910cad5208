import '@mantine/core/styles.css';
import { MantineProvider } from '@mantine/core';
import { StrictMode } from 'react';

import { mountRoot } from '../app';

// The capture window's page. Its editor mounts inside this root.
mountRoot('root').render(
  <StrictMode>
    <MantineProvider defaultColorScheme="dark" forceColorScheme="dark">
      <div data-testid="capture-root" />
    </MantineProvider>
  </StrictMode>,
);
document.documentElement.dataset.ready = 'true';
