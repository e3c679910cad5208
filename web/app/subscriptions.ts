// The process-wide subscriptions the main page installs once at start.
import { appEvents, isShell } from '../core';
import { clearParsedBodies, forgetParsedBody, installBridgeResponders } from './areas';
import { installWindowTitle } from './windowTitle';

let cacheInvalidationSubscribed = false;

/** Keeps the parsed-body cache in step with workspace, document and source changes. */
export function subscribeCacheInvalidation(): void {
  if (cacheInvalidationSubscribed) return;
  cacheInvalidationSubscribed = true;
  appEvents.subscribe('workspaceChanged', () => clearParsedBodies());
  appEvents.subscribe('documentDeleted', ({ documentId }) => forgetParsedBody(documentId));
  appEvents.subscribe('sourceDeleted', ({ sourceId }) => forgetParsedBody(sourceId));
}

export function installAppSubscriptions(): void {
  subscribeCacheInvalidation();
  installWindowTitle();
  if (isShell) installBridgeResponders();
}
