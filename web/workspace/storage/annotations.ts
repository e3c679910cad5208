// Annotations: annotations.json, backed up before each save; records this version cannot read
// are kept in a quarantine file instead of being written back.
import { isNotFoundError } from '../../core';
import { ANNOTATIONS_BACKUP_FILE, ANNOTATIONS_QUARANTINE_FILE, workspaceFiles } from '../paths';
import { Annotation, AnnotationsFile } from '../schemas';
import { errorText, log } from './base';
import type { CollectionSpec, StorageKit } from './collections';

const ANNOTATIONS: CollectionSpec<typeof Annotation> = {
  path: workspaceFiles.annotations,
  fileSchema: AnnotationsFile,
  key: 'annotations',
  record: Annotation,
  scope: 'annotations',
  unreadableMessage: 'annotations.record_dropped',
  quarantined: true,
};

export function createAnnotationOps(kit: StorageKit) {
  const { fs, abs, exclusive, plainWrite, readCollectionFile, writeCollectionFileNow, quarantine } = kit;

  async function loadAnnotations(root: string): Promise<Annotation[]> {
    const parts = await readCollectionFile(root, ANNOTATIONS);
    if (parts === null) return [];
    await quarantineAnnotations(root, parts.unreadable);
    return parts.records;
  }

  const quarantineAnnotations = (root: string, dropped: readonly unknown[]): Promise<void> =>
    quarantine(root, ANNOTATIONS_QUARANTINE_FILE, 'annotations', dropped);

  async function saveAnnotationsNow(root: string, annotations: readonly Annotation[]): Promise<void> {
    let previous: string | null = null;
    try {
      previous = await fs.readText(abs(root, workspaceFiles.annotations));
      await plainWrite(root, ANNOTATIONS_BACKUP_FILE, previous);
    } catch (error) {
      if (!isNotFoundError(error)) log.warn('annotations.backup_write_failed', { error: errorText(error) });
    }
    // Records of the file that cannot be read go to the quarantine, as on load: a save never
    // drops them, even when they arrived after the last load.
    const dropped = await writeCollectionFileNow(root, ANNOTATIONS, { annotations }, { keepUnreadable: false, ...(previous !== null ? { current: previous } : {}) });
    await quarantineAnnotations(root, dropped);
  }
  const saveAnnotations = (root: string, annotations: readonly Annotation[]): Promise<void> =>
    exclusive(root, workspaceFiles.annotations, () => saveAnnotationsNow(root, annotations));
  /** Reads the annotations, applies the change and saves the result, alone for that file. */
  const updateAnnotations = (root: string, change: (annotations: Annotation[]) => Annotation[]): Promise<Annotation[]> =>
    exclusive(root, workspaceFiles.annotations, async () => {
      const next = change(await loadAnnotations(root));
      await saveAnnotationsNow(root, next);
      return next;
    });

  return { loadAnnotations, saveAnnotations, updateAnnotations };
}
