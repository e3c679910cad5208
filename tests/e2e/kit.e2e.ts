import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type Session, saveScreenshot, startSession, waitFor, waitForReady } from './harness';

// The kit's components on a page of their own (test builds only), rendered by the real app:
// the screenshot is kept as an artifact to look at the dark theme, the fonts and the material.
describe('the kit page in the real app', () => {
  let session: Session;
  beforeAll(async () => {
    session = await startSession();
    await waitForReady(session.browser);
  });
  afterAll(async () => {
    await session?.end();
  });

  it('renders the components in the dark theme with the Plex fonts', async () => {
    const { browser } = session;
    await browser.url('tavlin-app://localhost/ui/kit/kit.html');
    await waitForReady(browser);
    // The page's faces load on first use, so "loaded" can be reported before they start: ask for
    // them explicitly and wait until both are usable.
    await waitFor(
      'the fonts to load',
      () =>
        browser.execute(async () => {
          await Promise.all([document.fonts.load('13px "IBM Plex Sans"'), document.fonts.load('13px "IBM Plex Mono"')]);
          return document.fonts.check('13px "IBM Plex Sans"') && document.fonts.check('13px "IBM Plex Mono"');
        }),
      5_000,
    );
    const look = await browser.execute(() => {
      const root = getComputedStyle(document.documentElement);
      return {
        scheme: document.documentElement.getAttribute('data-mantine-color-scheme'),
        bgWindow: root.getPropertyValue('--bg-window').trim(),
        bodyBackground: getComputedStyle(document.body).backgroundColor,
        plexSans: document.fonts.check('13px "IBM Plex Sans"'),
        plexMono: document.fonts.check('13px "IBM Plex Mono"'),
        icons: document.querySelectorAll('svg').length,
      };
    });
    expect(look.scheme).toBe('dark');
    expect(look.bgWindow).toBe('rgba(15, 15, 15, .875)');
    expect(look.bodyBackground).toBe('rgba(0, 0, 0, 0)');
    expect(look.plexSans).toBe(true);
    expect(look.plexMono).toBe(true);
    expect(look.icons).toBeGreaterThan(60);
    await saveScreenshot(browser, 'kit');
  });
});
