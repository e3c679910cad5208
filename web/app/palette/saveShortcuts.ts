// The window-wide save, snapshot and capture shortcuts. They fire everywhere, form fields
// included. The editor registers its own save and snapshot handlers when it has them.
import { useEffect, useRef } from 'react';

import { createLogger, errorMessage, invoke, isShell } from '../../core';
import { useWorkspaceStore } from '../../workspace';
import { useDocumentStore, useInquiryLogStore } from '../areas';
import { MAIN_WINDOW_HOTKEYS, matchesHotkey } from './hotkeys';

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

/**
 * Listens for the save and snapshot keys on the window, ahead of every view: the block editor
 * keeps Ctrl+Shift+S (strike-through) for itself, and would act on it first. `snapshot` is read
 * at key time; without one the open document's snapshot is taken.
 */
export function listenForSaveKeys(snapshot: () => (() => void) | undefined): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    const isSnapshot = matchesHotkey(MAIN_WINDOW_HOTKEYS.snapshot, event);
    if (!isSnapshot && !matchesHotkey(MAIN_WINDOW_HOTKEYS.save, event)) return;
    event.preventDefault();
    event.stopPropagation();
    if (!isSnapshot) return saveOpenDocument();
    const take = snapshot();
    if (take) take();
    else void runSaveShortcut();
  };
  window.addEventListener('keydown', onKeyDown, true);
  return () => window.removeEventListener('keydown', onKeyDown, true);
}

export function useSaveShortcut({ onSnapshot }: { onSnapshot?: () => void } = {}): void {
  const latest = useRef(onSnapshot);
  latest.current = onSnapshot;
  useEffect(() => listenForSaveKeys(() => latest.current), []);
}

export function useCaptureShortcut(): void {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!matchesHotkey(MAIN_WINDOW_HOTKEYS['show-capture'], event)) return;
      if (!useWorkspaceStore.getState().workspace || !isShell) return;
      event.preventDefault();
      invoke('show_capture').catch((error: unknown) => captureLog.error('show_capture invoke failed', { error: errorMessage(error) }));
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}
