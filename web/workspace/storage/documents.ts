// Documents, their Margins and their editor states: reading and saving one document, renaming
// and moving it with its Margin, and deleting it.
import { parseDocumentFile, serializeDocumentFile, type DocumentRecord } from '../files';
import { sha256Hex } from '../hash';
import { documentStatePath, marginPathFor, validateDocumentId, validateDocumentPath, validateMarginPath } from '../paths';
import { errorText, log, type StorageBase } from './base';

export function createDocumentOps(base: StorageBase) {
  const { fs, abs, now, readOr, report, exclusive, markedWriteNow, trackedWrite, plainWrite, assertInsideWorkspace, removeRegisteredNow, removeRegistered } = base;

  async function loadDocument(root: string, path: string): Promise<DocumentRecord> {
    validateDocumentPath(path);
    const text = await fs.readText(abs(root, path));
    try {
      return parseDocumentFile(text);
    } catch (error) {
      // A time left out by hand is the file's own modification time (written at the next save).
      const modified = await fs.modifiedAt(abs(root, path)).catch(() => null);
      try {
        return parseDocumentFile(text, { missingTimes: new Date(modified ?? Date.now()).toISOString() });
      } catch {
        throw error;
      }
    }
  }

  async function writeDocumentNow(root: string, path: string, document: DocumentRecord) {
    validateDocumentPath(path);
    const text = serializeDocumentFile({ ...document, updated_at: now() });
    return markedWriteNow(root, path, text);
  }
  const writeDocument = (root: string, path: string, document: DocumentRecord) =>
    exclusive(root, path, () => writeDocumentNow(root, path, document));

  async function saveDocument(root: string, path: string, document: DocumentRecord): Promise<void> {
    report(await writeDocument(root, path, document));
  }

  async function relocateDocument(
    root: string,
    from: string,
    to: string,
    change: (document: DocumentRecord) => DocumentRecord,
    messages: { file: string; margin: string },
  ): Promise<void> {
    // The old document and its Margin stay put while they are copied: a save of either still
    // in flight lands first and is carried along.
    await exclusive(root, from, () => exclusive(root, marginPathFor(from), () => relocateDocumentNow(root, from, to, change, messages)));
  }

  async function relocateDocumentNow(
    root: string,
    from: string,
    to: string,
    change: (document: DocumentRecord) => DocumentRecord,
    messages: { file: string; margin: string },
  ): Promise<void> {
    if (from !== to && (await fs.exists(abs(root, to)))) throw new Error(`${messages.file}${to}`);
    const oldMargin = marginPathFor(from);
    const newMargin = marginPathFor(to);
    const marginExists = await fs.exists(abs(root, oldMargin));
    // The old files are removed at the end: refuse before anything is written.
    if (from !== to) {
      await assertInsideWorkspace(root, from, 'rename');
      if (marginExists) await assertInsideWorkspace(root, oldMargin, 'rename');
    }
    if (marginExists && oldMargin !== newMargin && (await fs.exists(abs(root, newMargin)))) throw new Error(`${messages.margin}${newMargin}`);
    const marginText = marginExists ? await fs.readText(abs(root, oldMargin)) : null;
    const oldText = await fs.readText(abs(root, from));
    const renameHash = sha256Hex(oldText);
    const written = await writeDocumentNow(root, to, change(parseDocumentFile(oldText)));
    let marginWrite: { hash: string } | null = null;
    if (marginText !== null && oldMargin !== newMargin) marginWrite = await markedWriteNow(root, newMargin, marginText);
    if (from !== to) {
      await removeRegisteredNow(root, from);
      if (marginWrite) {
        try {
          await removeRegisteredNow(root, oldMargin);
        } catch (error) {
          log.warn('margin.remove_old_failed', { path: oldMargin, error: errorText(error) });
        }
      }
      report({ kind: 'rename', from_path: from, to_path: to, hash: renameHash });
    }
    report(written);
    if (marginWrite) report({ kind: 'rename', from_path: oldMargin, to_path: newMargin, hash: marginWrite.hash });
  }

  async function renameDocument(root: string, from: string, to: string, title: string): Promise<DocumentRecord> {
    validateDocumentPath(from);
    validateDocumentPath(to);
    const trimmed = title.trim();
    if (trimmed === '') throw new Error('Document title is required');
    await relocateDocument(root, from, to, (d) => ({ ...d, title: trimmed }), {
      file: 'Cannot rename: a file already exists at ',
      margin: 'Cannot rename: a margin file already exists at ',
    });
    return loadDocument(root, to);
  }

  async function moveDocument(root: string, from: string, to: string, folderId: string): Promise<void> {
    validateDocumentPath(from);
    validateDocumentPath(to);
    if (from === to) return;
    await relocateDocument(root, from, to, (d) => ({ ...d, folder_id: folderId }), {
      file: 'Cannot move: a file already exists at ',
      margin: 'Cannot move: a margin file already exists at ',
    });
  }

  async function deleteDocument(root: string, path: string): Promise<void> {
    await exclusive(root, path, async () => {
      const document = await loadDocument(root, path);
      validateDocumentId(document.id);
      await removeRegisteredNow(root, path);
      report({ kind: 'delete', path });
    });
    const margin = marginPathFor(path);
    try {
      if (await fs.exists(abs(root, margin))) {
        await removeRegistered(root, margin);
        report({ kind: 'delete', path: margin });
      }
    } catch (error) {
      log.warn('margin.delete_failed', { path: margin, error: errorText(error) });
    }
  }

  const loadMargin = async (root: string, documentPath: string): Promise<string> =>
    readOr(() => fs.readText(abs(root, marginPathFor(documentPath))), () => '');

  async function saveMargin(root: string, documentPath: string, text: string): Promise<void> {
    const margin = marginPathFor(documentPath);
    validateMarginPath(margin);
    await trackedWrite(root, margin, text);
  }

  const loadDocumentState = async (root: string, documentId: string): Promise<Uint8Array | null> =>
    readOr(() => fs.readBytes(abs(root, documentStatePath(documentId))), () => null);
  const saveDocumentState = async (root: string, documentId: string, bytes: Uint8Array): Promise<void> =>
    plainWrite(root, documentStatePath(documentId), bytes);
  const deleteDocumentState = async (root: string, documentId: string): Promise<void> => {
    const path = documentStatePath(documentId);
    await exclusive(root, path, async () => {
      await assertInsideWorkspace(root, path, 'delete');
      await fs.remove(abs(root, path));
    });
  };

  return {
    loadDocument,
    saveDocument,
    renameDocument,
    moveDocument,
    deleteDocument,
    loadMargin,
    saveMargin,
    loadDocumentState,
    saveDocumentState,
    deleteDocumentState,
  };
}
