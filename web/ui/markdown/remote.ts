// Which addresses a page would fetch from outside the app. One rule for every surface (chat
// answers, documents, sources): the address is parsed the way the web view parses it, so
// spellings such as "http:host/x" or "HTTP:\\host\x" count as what they are, network addresses.

/** The schemes the app serves itself; addresses in them never leave the machine. */
export const APP_SCHEMES: readonly string[] = ['tavlin-app:'];
const INLINE_SCHEMES = ['data:', 'blob:'];

function pageBase(): string {
  const href = typeof location === 'undefined' ? '' : location.href;
  return href && href !== 'about:blank' ? href : 'tavlin-app://localhost/';
}

/**
 * Whether loading this address would fetch from outside the app: anything but the page's own
 * origin, the app's schemes and inline data. An address that cannot be parsed counts as remote.
 */
export function isRemoteUrl(url: string, base: string = pageBase()): boolean {
  let parsed: URL;
  let page: URL;
  try {
    parsed = new URL(url.trim(), base);
    page = new URL(base);
  } catch {
    return true;
  }
  if (INLINE_SCHEMES.includes(parsed.protocol) || APP_SCHEMES.includes(parsed.protocol)) return false;
  return !(parsed.protocol === page.protocol && parsed.host === page.host);
}

/** The address as the web view would fetch it (absolute), or null when it cannot be parsed. */
export function resolvedUrl(url: string, base: string = pageBase()): string | null {
  try {
    return new URL(url.trim(), base).href;
  } catch {
    return null;
  }
}
