// Links in the editor: which hrefs may enter the document, how a typed URL is normalised, and
// where a clicked link leads.
import { createLogger, errorMessage, invokePlugin, isShell, requestNavigation, type NavigationRequest } from '../core';
import { isRemoteUrl } from '../ui/markdown/remote';
import { formatObjectLink, parseObjectLink } from '../workspace';
import { editorHooks } from './hooks';

const editorLinkLookups = (): LinkLookups => ({ sourcePath: editorHooks().sourcePath, annotationOwner: editorHooks().annotationOwner });

export const LINK_SCHEMES = ['http', 'https', 'ftp', 'ftps', 'mailto', 'tel', 'callto', 'sms', 'cid', 'xmpp'];
// Only these open outside the program; every other scheme is refused on click.
export const EXTERNAL_OPEN_SCHEMES = ['http', 'https', 'mailto'];

const schemeOf = (href: string): string | null => {
  const match = /^([A-Za-z][A-Za-z0-9+.-]*):/u.exec(href.trim());
  return match ? match[1].toLowerCase() : null;
};

/** Which hrefs the editor keeps as links. */
export function isValidLink(href: string): boolean {
  if (href.trim() === '') return false;
  if (parseObjectLink(href)) return true;
  const scheme = schemeOf(href);
  if (scheme === null || scheme.includes('.')) return true;
  return LINK_SCHEMES.includes(scheme);
}

/** A typed URL as it is stored: internal links canonical, others given a scheme. */
export function normalizeTypedUrl(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const internal = parseObjectLink(trimmed);
  if (internal) return formatObjectLink(internal.kind, internal.id);
  const scheme = schemeOf(trimmed);
  if (scheme && LINK_SCHEMES.includes(scheme)) return trimmed;
  return `https://${trimmed}`;
}

/** Whether a clicked href may be handed to the system: only absolute http, https and mailto. */
export function mayOpenOutside(href: string): boolean {
  const scheme = schemeOf(href);
  if (!scheme || !EXTERNAL_OPEN_SCHEMES.includes(scheme)) return false;
  try {
    const url = new URL(href.trim());
    return EXTERNAL_OPEN_SCHEMES.includes(url.protocol.replace(/:$/u, ''));
  } catch {
    return false;
  }
}

export type LinkTarget =
  | { kind: 'navigate'; request: NavigationRequest }
  | { kind: 'missing' }
  | { kind: 'external'; href: string }
  | { kind: 'refused' };

export interface LinkLookups {
  sourcePath?: (id: string) => string | undefined;
  annotationOwner?: (id: string) => { kind: 'document' | 'source'; id: string } | undefined;
}

/** Where a clicked link goes. */
export function linkTarget(href: string, lookups: LinkLookups = {}): LinkTarget {
  const internal = parseObjectLink(href);
  if (internal) {
    switch (internal.kind) {
      case 'document':
      case 'bit':
        return { kind: 'navigate', request: { kind: internal.kind, id: internal.id } };
      case 'source': {
        const path = lookups.sourcePath?.(internal.id);
        return { kind: 'navigate', request: { kind: 'source', id: internal.id, ...(path ? { source_path: path } : {}) } };
      }
      case 'annotation': {
        const owner = lookups.annotationOwner?.(internal.id);
        if (!owner) return { kind: 'missing' };
        return { kind: 'navigate', request: { kind: 'annotation', id: internal.id, annotation_owner_kind: owner.kind, annotation_owner_id: owner.id } };
      }
    }
  }
  return mayOpenOutside(href) ? { kind: 'external', href: href.trim() } : { kind: 'refused' };
}

const log = createLogger('workspace-links');

/** Follows a link: internal links navigate, http, https and mailto open outside, the rest is refused. */
export function followLink(href: string, lookups: LinkLookups = editorLinkLookups()): void {
  const target = linkTarget(href, lookups);
  switch (target.kind) {
    case 'navigate':
      requestNavigation(target.request);
      break;
    case 'missing':
      log.warn('workspace_link_target_missing', { href });
      break;
    case 'refused':
      log.warn('external_link_refused', { href });
      break;
    case 'external':
      if (!isShell) window.open(target.href, '_blank', 'noopener,noreferrer');
      else
        void invokePlugin('opener', 'open_url', { url: target.href }).catch((error: unknown) =>
          log.warn('open_external_link_failed', { href, error: errorMessage(error) }),
        );
      break;
  }
}

/**
 * The address an image, video or audio block of a document shows. A document can hold any
 * address (pasted, imported, written by the assistant); one outside the app is not fetched,
 * so opening a document never tells a server that it was opened. The block keeps its address.
 */
export async function resolveDocumentFileUrl(url: string): Promise<string> {
  return isRemoteUrl(url) ? '' : url;
}
