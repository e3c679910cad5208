import '@mantine/core/styles.css';
import { MantineProvider } from '@mantine/core';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

function Root() {
  return <div data-testid="app-root" />;
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <MantineProvider forceColorScheme="dark">
      <Root />
    </MantineProvider>
  </StrictMode>,
);
// Start-up is done: end-to-end tests wait for this marker rather than for page load.
document.documentElement.dataset.ready = 'true';
