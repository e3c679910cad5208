// Showing a document's or source's file in the system file manager. Paths are checked against
// the workspace path rules before anything reaches the opener.
import { createLogger, errorMessage, notifications, pathJoin, revealItemInDir } from '../../core';
import { pdfSidecarPath, validateDocumentPath, validateSourcePath, validateSourceSidecarPath, type SourceRecord } from '../../workspace';

const log = createLogger('finder-actions');

async function reveal(root: string, relativePath: string): Promise<void> {
  await revealItemInDir([await pathJoin(root, relativePath)]);
}

function failed(fields: Record<string, unknown>, error: unknown): void {
  log.warn('show_in_finder_failed', { ...fields, error: errorMessage(error) });
  notifications.notifyError("Couldn't show in file manager", error);
}

export async function revealDocument(root: string, relativePath: string): Promise<void> {
  try {
    validateDocumentPath(relativePath);
    await reveal(root, relativePath);
  } catch (error) {
    failed({ kind: 'document', relative_path: relativePath }, error);
  }
}

export async function revealSource(root: string, source: Pick<SourceRecord, 'id' | 'path' | 'format' | 'pdf'>): Promise<void> {
  const isPdf = source.format === 'pdf' || Boolean(source.pdf);
  const path = isPdf ? pdfSidecarPath(source.path) : source.path;
  try {
    if (isPdf) validateSourceSidecarPath(path);
    else validateSourcePath(path);
    await reveal(root, path);
  } catch (error) {
    failed({ kind: 'source', relative_path: path, source_id: source.id }, error);
  }
}
