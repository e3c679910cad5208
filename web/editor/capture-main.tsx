import '@mantine/core/styles.css';
import { MantineProvider } from '@mantine/core';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <MantineProvider forceColorScheme="dark">
      <div data-testid="capture-root" />
    </MantineProvider>
  </StrictMode>,
);
document.documentElement.dataset.ready = 'true';
