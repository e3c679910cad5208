// The main window's title follows the open document, so the taskbar, the window switcher and
// screen readers name what the writer is working on; with no document open it is the app's name.
import { useDocumentStore } from './areas';

export const APP_TITLE = 'Morva';

export function windowTitleFor(documentTitle: string | null | undefined): string {
  const title = documentTitle?.trim();
  return title ? `${title} — ${APP_TITLE}` : APP_TITLE;
}

let installed = false;

export function installWindowTitle(): void {
  if (installed) return;
  installed = true;
  const apply = (title: string | null | undefined) => {
    const next = windowTitleFor(title);
    if (document.title !== next) document.title = next;
  };
  apply(useDocumentStore.getState().document?.title);
  useDocumentStore.subscribe((state, previous) => {
    if (state.document?.title !== previous.document?.title) apply(state.document?.title);
  });
}
