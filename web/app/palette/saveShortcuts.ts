// The window-wide save, snapshot and capture shortcuts. They fire everywhere, form fields
// included. The editor registers its own save and snapshot handlers when it has them.
import { useEffect, useRef } from 'react';

import { createLogger, errorMessage, invoke, isShell } from '../../core';
import { useWorkspaceStore } from '../../workspace';
import { useDocumentStore, useInquiryLogStore } from '../areas';

const captureLog = createLogger('capture');

let saveHandler: (() => void) | null = null;
let snapshotHandler: (() => Promise<unknown>) | null = null;

/**
 * The open editor's own save and snapshot. The returned function removes them only while they
 * are still the registered ones: an editor mounted before the last one's clean-up keeps its own.
 */
export function registerSaveHandlers(save: () => void, snapshot: () => Promise<unknown>): () => void {
  saveHandler = save;
  snapshotHandler = snapshot;
  return () => {
    if (saveHandler === save) saveHandler = null;
    if (snapshotHandler === snapshot) snapshotHandler = null;
  };
}

let snapshotRunning = false;

/** Takes one snapshot at a time; true when a snapshot was taken. */
export async function runSaveShortcut(): Promise<boolean> {
  if (snapshotRunning) return false;
  snapshotRunning = true;
  try {
    if (snapshotHandler) return Boolean(await snapshotHandler());
    const root = useWorkspaceStore.getState().workspace?.rootPath;
    if (!root || !useDocumentStore.getState().document) return false;
    return Boolean(await useInquiryLogStore.getState().snapshotCurrentState(root));
  } finally {
    snapshotRunning = false;
  }
}

export function saveOpenDocument(): void {
  if (saveHandler) {
    saveHandler();
    return;
  }
  const root = useWorkspaceStore.getState().workspace?.rootPath;
  if (root) void useDocumentStore.getState().saveCurrentDocument(root);
}

const isModKey = (event: KeyboardEvent, key: string) => (event.metaKey || event.ctrlKey) && event.key.toLowerCase() === key;

export function useSaveShortcut({ onSnapshot }: { onSnapshot?: () => void } = {}): void {
  const latest = useRef(onSnapshot);
  latest.current = onSnapshot;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      // The mounted editor saves (and snapshots) on this key itself, before it gets here.
      if (!isModKey(event, 's') || event.defaultPrevented) return;
      event.preventDefault();
      if (event.shiftKey) {
        if (latest.current) latest.current();
        else void runSaveShortcut();
      } else saveOpenDocument();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}

export function useCaptureShortcut(): void {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!(event.metaKey || event.ctrlKey) || !event.shiftKey) return;
      if (event.code !== 'KeyN' && event.key.toLowerCase() !== 'n') return;
      if (!useWorkspaceStore.getState().workspace || !isShell) return;
      event.preventDefault();
      invoke('show_capture').catch((error: unknown) => captureLog.error('show_capture invoke failed', { error: errorMessage(error) }));
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}
