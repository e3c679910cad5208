// The one notice naming the document files a listing found but could not list, each with its
// reason, so that no file of the writer's is left out of the list without a word.
import { hideNotice, notify } from '../../core';

export const UNLISTED_NOTICE_ID = 'unlisted-documents';

let shownKey = '';

/** Shows (or updates, or hides once none is left) the notice for the files that cannot be listed. */
export function noticeUnlistedDocuments(unlisted: ReadonlyMap<string, string> | undefined): void {
  // A reason's first line says it; the YAML reader goes on with a picture of the place.
  const files = [...(unlisted ?? new Map<string, string>())]
    .map(([path, reason]): [string, string] => [path, reason.split('\n')[0].trim()])
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  const key = files.map(([path, reason]) => `${path}\t${reason}`).join('\n');
  if (key === shownKey) return;
  shownKey = key;
  hideNotice(UNLISTED_NOTICE_ID);
  if (files.length === 0) return;
  notify({
    id: UNLISTED_NOTICE_ID,
    title: files.length === 1 ? 'A document cannot be listed' : `${files.length} documents cannot be listed`,
    message: (
      <ul style={{ margin: 0, paddingLeft: 16 }} data-testid="unlisted-documents">
        {files.map(([path, reason]) => (
          <li key={path}>
            <strong>{path}</strong>: {reason}
          </li>
        ))}
      </ul>
    ),
    tone: 'warning',
    autoClose: false,
  });
}
