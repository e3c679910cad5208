// Sources: their list in sources.json (rebuilt from the source files when it is missing), their
// files and sidecars, changes of a record and deletion.
import { parseSourceFile } from '../files';
import { updateById } from '../helpers';
import { validateWith } from '../json';
import { bodyExcerpt } from '../markdown';
import { pdfSidecarPath, provSidecarPath, validateSourcePath, validateSourceSidecarPath, workspaceFiles } from '../paths';
import { ProvSidecar, SourceRecord, SourcesFile, type SourceMetadata } from '../schemas';
import { errorText, instant, log } from './base';
import { validateWithBlocks } from './provBlocks';
import type { CollectionSpec, StorageKit } from './collections';

export function sortSources(records: readonly SourceRecord[]): SourceRecord[] {
  return [...records].sort((a, b) => instant(b.updated_at) - instant(a.updated_at) || a.title.localeCompare(b.title));
}

const SOURCES: CollectionSpec<typeof SourceRecord> = { path: workspaceFiles.sources, fileSchema: SourcesFile, key: 'sources', record: SourceRecord, scope: 'sources' };

// New records join the list as read at save time; a list rebuilt from the source files
// (sources.json missing) already holds the new files' records, which these replace.
export const withAdded = (current: readonly SourceRecord[], added: readonly SourceRecord[]): SourceRecord[] => {
  const ids = new Set(added.map((r) => r.id));
  return [...current.filter((r) => !ids.has(r.id)), ...added];
};

export function createSourceOps(kit: StorageKit) {
  const { fs, abs, now, readOr, report, exclusive, trackedWrite, assertInsideWorkspace, removeRegistered, readCollectionFile, writeCollectionFileNow } = kit;

  async function rebuildSources(root: string): Promise<SourceRecord[]> {
    const entries = await readOr(() => fs.listDir(abs(root, 'sources')), () => []);
    const records: SourceRecord[] = [];
    for (const entry of entries) {
      if (entry.isDirectory || !entry.name.endsWith('.md')) continue;
      const path = `sources/${entry.name}`;
      try {
        const parsed = parseSourceFile(await fs.readText(abs(root, path)));
        if (parsed.isLegacy) continue;
        const { body, commentAnchorRanges, content_hash, isLegacy, _frontmatterDrifted, ...front } = parsed;
        void commentAnchorRanges;
        void content_hash;
        void isLegacy;
        void _frontmatterDrifted;
        const excerpt = bodyExcerpt(body, { title: front.title });
        records.push(validateWith(SourceRecord, { ...front, path, ...(excerpt ? { body_excerpt: excerpt } : {}) }));
      } catch (error) {
        log.warn('sources.frontmatter_scan_skip', { path, error: errorText(error) });
      }
    }
    return sortSources(records);
  }

  async function loadSources(root: string): Promise<SourceRecord[]> {
    const parts = await readCollectionFile(root, SOURCES);
    if (parts === null) return rebuildSources(root);
    return sortSources(parts.records);
  }

  const saveSourcesNow = async (root: string, records: readonly SourceRecord[]): Promise<void> => {
    await writeCollectionFileNow(root, SOURCES, { sources: sortSources(records) });
  };
  const saveSources = (root: string, records: readonly SourceRecord[]): Promise<void> =>
    exclusive(root, workspaceFiles.sources, () => saveSourcesNow(root, records));

  /** Reads sources.json, applies the change and saves its list, alone for that file; answers the change's result. */
  const changeSources = <R>(root: string, change: (records: SourceRecord[]) => { records: SourceRecord[]; result: R }): Promise<R> =>
    exclusive(root, workspaceFiles.sources, async () => {
      const { records, result } = change(await loadSources(root));
      await saveSourcesNow(root, records);
      return result;
    });
  const updateSources = (root: string, change: (records: SourceRecord[]) => SourceRecord[]): Promise<SourceRecord[]> =>
    changeSources(root, (current) => {
      const records = sortSources(change(current));
      return { records, result: records };
    });

  async function readSourceFile(root: string, path: string): Promise<string> {
    validateSourcePath(path);
    return fs.readText(abs(root, path));
  }

  async function writeSourceFile(root: string, path: string, text: string): Promise<void> {
    validateSourcePath(path);
    await trackedWrite(root, path, text);
  }

  async function readSourcePdfBytes(root: string, sourcePath: string): Promise<Uint8Array> {
    const path = pdfSidecarPath(sourcePath);
    validateSourceSidecarPath(path);
    return fs.readBytes(abs(root, path));
  }

  async function readSourceProv(root: string, sourcePath: string) {
    const path = provSidecarPath(sourcePath);
    validateSourceSidecarPath(path);
    // A long document's blocks are checked a slice per task: the reader asks for them as it opens.
    return validateWithBlocks(ProvSidecar, JSON.parse(await fs.readText(abs(root, path))));
  }

  async function updateSourceRecord(root: string, sourceId: string, change: { title?: string; metadata?: SourceMetadata }): Promise<SourceRecord> {
    return changeSources(root, (current) => {
      const record = current.find((s) => s.id === sourceId);
      if (!record) throw new Error(`Source "${sourceId}" not found`);
      if (change.title !== undefined && change.title.trim() === '') throw new Error('Source title is required');
      const updated = validateWith(SourceRecord, {
        ...record,
        ...(change.title !== undefined ? { title: change.title.trim() } : {}),
        ...(change.metadata !== undefined ? { metadata: { ...(record.metadata ?? {}), ...change.metadata } } : {}),
        updated_at: now(),
      });
      return { records: updateById(current, sourceId, updated), result: updated };
    });
  }

  /** Marks a source deleted (its row stays) and removes its files. */
  async function deleteSource(root: string, sourceId: string): Promise<void> {
    // A source whose files lie outside the workspace is refused before its row is marked.
    const listed = (await loadSources(root)).find((s) => s.id === sourceId);
    if (listed) {
      validateSourcePath(listed.path);
      for (const path of [listed.path, pdfSidecarPath(listed.path), provSidecarPath(listed.path)])
        if (await fs.exists(abs(root, path))) await assertInsideWorkspace(root, path, 'delete');
    }
    const { record, shared } = await changeSources(root, (current) => {
      const found = current.find((s) => s.id === sourceId);
      if (!found) throw new Error(`Source "${sourceId}" not found`);
      validateSourcePath(found.path);
      const at = now();
      // Another live row naming the same file (a repeated record) still needs it.
      const shared = current.some((s) => s !== found && !s.deleted_at && s.path === found.path);
      return { records: updateById(current, sourceId, (s) => ({ ...s, deleted_at: at, updated_at: at })), result: { record: found, shared } };
    });
    if (shared) {
      log.warn('sources.files_kept_for_repeated_row', { id: sourceId, path: record.path });
      return;
    }
    for (const path of [record.path, pdfSidecarPath(record.path), provSidecarPath(record.path)]) {
      if (path !== record.path) validateSourceSidecarPath(path);
      if (!(await fs.exists(abs(root, path)))) continue;
      await removeRegistered(root, path);
      report({ kind: 'delete', path });
    }
  }

  return {
    loadSources,
    saveSources,
    updateSources,
    readSourceFile,
    writeSourceFile,
    readSourcePdfBytes,
    readSourceProv,
    updateSourceRecord,
    deleteSource,
  };
}

export type SourceOps = ReturnType<typeof createSourceOps>;
