// The panes of other areas, each loaded from its own chunk on first render. Point an import at
// the real module when its area lands.
import { forwardRef, lazy, type Ref } from 'react';

import type { MentionComposerHandle, MentionComposerProps } from '../editor/hooks';
import { sourceFormat, type SourceRecord } from '../workspace';
import { preloadPdfReader } from './areas';
import { lazyWithPreload } from '../core/lazyPreload';

export const EditorPane = lazy(() => import('../editor/EditorPane').then((m) => ({ default: m.EditorPane })));
export const BitsPane = lazy(() => import('../editor/bits/BitsPane').then((m) => ({ default: m.BitsPane })));
export const TasksPane = lazy(() => import('../editor/tasks/TasksPane').then((m) => ({ default: m.TasksPane })));
export const ChatSidePanel = lazy(() => import('../assistant/chat').then((m) => ({ default: m.ChatSidePanel })));
export const DialoguesPane = lazy(() => import('../assistant/dialogue/DialogueViews').then((m) => ({ default: m.DialoguesPane })));
export const DialogueFrame = lazy(() => import('../assistant/dialogue/DialogueViews').then((m) => ({ default: m.DialogueFrame })));
export const InquiryOverviewDialog = lazy(() => import('../assistant/dialogue/InquiryOverview').then((m) => ({ default: m.InquiryOverviewDialog })));
export const DocumentTitleMenu = lazy(() => import('../assistant/dialogue/InquiryOverview').then((m) => ({ default: m.DocumentTitleMenu })));
/** The chat's composer as the annotation popovers' field: its "@" picker stays inside the popover. */
export const MentionComposer = lazy(() =>
  import('../assistant/chat/ComposerEditor').then(({ ComposerEditor }) => ({
    default: forwardRef<MentionComposerHandle, MentionComposerProps>(function MentionComposer(props, ref) {
      return <ComposerEditor {...props} ref={ref as Ref<never>} suggestionWithinPortal={false} />;
    }),
  })),
);
/** A text with its mention tokens shown as the items they name. */
export const MentionText = lazy(() =>
  import('../assistant/chat/MentionText').then((m) => ({ default: ({ body }: { body: string }) => <m.MentionText body={body} mentionAppearance="text" /> })),
);
export const SettingsView = lazy(() => import('../account/settings').then((m) => ({ default: m.SettingsView })));
export const SourcePane = lazyWithPreload(() => import('../sources/reader/SourcePane').then((m) => m.SourcePane));
export const SourceSplitPane = lazy(() => import('../sources/split/SourceSplitPane').then((m) => ({ default: m.SourceSplitPane })));
/** The account dialog; mounted from its first opening on (see FrameChrome). */
export const AccountStatus = lazy(() => import('../account/AccountStatus').then((m) => ({ default: m.AccountStatus })));
export const ProjectView = lazy(() => import('../workspace/dialogs').then((m) => ({ default: m.ProjectView })));

/** Starts loading the split's chunk (and the PDF reader's for a PDF) before the split renders. */
export function preloadSourceSplit(format: string | undefined): void {
  void import('../sources/split/SourceSplitPane');
  if (format === 'pdf') preloadPdfReader();
}

/**
 * Starts loading the sources view's code, so that switching to it does not wait for it; resolves
 * once it is there, or failed to come.
 */
export function preloadSourcesView(): Promise<void> {
  // The view loads it again and reports what fails.
  return SourcePane.preload().then(
    () => undefined,
    () => undefined,
  );
}

let pdfSourcesViewWarmed = false;

/**
 * For a workspace that holds PDF sources, loads the sources view's code and the PDF reader's and
 * starts pdf.js's worker shortly after the sources are listed, and has pdf.js parse a tiny
 * document, so that opening the first PDF source waits for none of them and its first page does
 * not run pdf.js's parsing and font code for the first time (the worker stays once a PDF has been opened
 * anyway). A workspace without PDF sources loads nothing more.
 */
export function warmPdfSourcesView(sources: readonly SourceRecord[]): void {
  if (pdfSourcesViewWarmed || !sources.some((source) => sourceFormat(source) === 'pdf')) return;
  pdfSourcesViewWarmed = true;
  const warm = () => {
    preloadSourcesView();
    preloadPdfReader({ startWorker: true, warmPages: true });
  };
  if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(warm, { timeout: 2000 });
  else setTimeout(warm, 500);
}
