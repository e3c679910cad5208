// Collection files (sources.json, annotations.json, tasks, the inquiry log, memories, briefs):
// JSON files of records, read record by record and written back whole through the shared queue.
import type { z } from 'zod';
import { collectionParts, repeatedIds, serializeKeeping, toJsonText, type CollectionParts } from '../json';
import { errorText, log, type StorageBase } from './base';

/** One collection file: where it is, its schemas, and the word its log lines begin with. */
export interface CollectionSpec<R extends z.ZodType> {
  path: string;
  fileSchema: z.ZodType;
  key: string;
  record: R;
  scope: string;
  /** Repairs applied to the parsed file before its records are read. */
  prepare?: (value: unknown) => unknown;
  /** What identifies a record (default its `id`). */
  idOf?: (record: unknown) => unknown;
  /** The warning logged for each record that cannot be read (default "<scope>.record_unreadable"). */
  unreadableMessage?: string;
  /** Unreadable records are set aside in a quarantine file, which logs them itself. */
  quarantined?: boolean;
}

const idOfRecord = <R extends z.ZodType>(spec: CollectionSpec<R>, record: unknown): unknown =>
  (spec.idOf ?? ((r) => (r as { id?: unknown } | null)?.id))(typeof record === 'object' ? record : null);

export function createCollectionFiles(base: StorageBase) {
  const { fs, abs, readOr, now, exclusive, assertInsideWorkspace, trackedWriteNow, plainWriteNow } = base;

  // Every collection file is read record by record. A record this version cannot read (a hand
  // edit, a newer version's field value) is logged and left out of what the stores get, and each
  // save writes it back unchanged; a file that cannot be read at all is set aside before a save
  // replaces it. So no failed read ever turns into a save that drops records.

  const splitCollection = <R extends z.ZodType>(spec: CollectionSpec<R>, text: string, onInvalid?: (raw: unknown, error: string) => void) =>
    collectionParts((spec.prepare ?? ((v: unknown) => v))(JSON.parse(text)), spec.fileSchema, spec.key, spec.record, onInvalid);

  const readCollectionText = (root: string, spec: CollectionSpec<z.ZodType>): Promise<string | null> =>
    readOr<string | null>(() => fs.readText(abs(root, spec.path)), () => null);

  async function readCollectionFile<R extends z.ZodType>(root: string, spec: CollectionSpec<R>): Promise<CollectionParts<z.output<R>> | null> {
    const text = await readCollectionText(root, spec);
    return text === null ? null : parseCollectionText(spec, text);
  }

  function parseCollectionText<R extends z.ZodType>(spec: CollectionSpec<R>, text: string): CollectionParts<z.output<R>> {
    const parts = splitCollection(spec, text, (raw, error) =>
      log.warn(spec.unreadableMessage ?? `${spec.scope}.record_unreadable`, { id: idOfRecord(spec, raw) ?? null, error }),
    );
    // Both are written to the log (warnings alone are not): the writer's file needs a look.
    if (parts.unreadable.length > 0 && !spec.quarantined)
      log.error(`${spec.scope}.records_unreadable`, { path: spec.path, count: parts.unreadable.length, ids: parts.unreadable.map((r) => idOfRecord(spec, r) ?? null) });
    const repeated = repeatedIds(parts.records, (r) => idOfRecord(spec, r));
    if (repeated.length > 0) log.error(`${spec.scope}.duplicate_ids`, { path: spec.path, ids: repeated });
    return parts;
  }

  /** Moves an unreadable file out of the way (beside it, with a time suffix); a failure stops the save. */
  async function setAside(root: string, rel: string, error: unknown): Promise<void> {
    const aside = `${rel}.corrupted-${Date.now()}`;
    await assertInsideWorkspace(root, rel, 'rename');
    await fs.rename(abs(root, rel), abs(root, aside));
    log.warn('collection.unreadable_set_aside', { path: rel, corrupted_path: aside, error: errorText(error) });
  }

  /**
   * Tracked write of a collection file, inside the file's exclusive section. Records of the current file that this version cannot read
   * are written back after the given ones (unless `keepUnreadable` is false: the caller keeps them
   * elsewhere); they are returned.
   */
  async function writeCollectionFileNow<R extends z.ZodType>(
    root: string,
    spec: CollectionSpec<R>,
    value: Record<string, unknown>,
    options: { keepUnreadable?: boolean; current?: string | null } = {},
  ): Promise<unknown[]> {
    const current = options.current !== undefined ? options.current : await readCollectionText(root, spec);
    let unreadable: unknown[] = [];
    if (current !== null) {
      try {
        unreadable = splitCollection(spec, current).unreadable;
      } catch (error) {
        await setAside(root, spec.path, error);
      }
    }
    await trackedWriteNow(root, spec.path, serializeKeeping(spec.fileSchema, value, spec.key, options.keepUnreadable === false ? [] : unreadable));
    return unreadable;
  }

  async function quarantineNow(root: string, dropped: readonly unknown[], file: string): Promise<void> {
    // Records set aside by earlier loads are kept: each load adds the ones it dropped.
    const earlier = await readOr<unknown[]>(
      async () => {
        const previous = JSON.parse(await fs.readText(abs(root, file))) as { dropped?: unknown };
        return Array.isArray(previous.dropped) ? previous.dropped : [];
      },
      () => [],
    ).catch(() => [] as unknown[]);
    const seen = new Set(earlier.map((r) => JSON.stringify(r)));
    const merged = [...earlier, ...dropped.filter((r) => !seen.has(JSON.stringify(r)))];
    await plainWriteNow(root, file, toJsonText({ quarantined_at: now(), dropped: merged }));
  }

  /** Records that fail their schema are kept aside in a file of their own, never dropped. */
  async function quarantine(root: string, file: string, scope: string, dropped: readonly unknown[]): Promise<void> {
    if (dropped.length === 0) return;
    log.error(`${scope}.records_quarantined`, { count: dropped.length });
    try {
      await exclusive(root, file, () => quarantineNow(root, dropped, file));
    } catch (error) {
      log.warn(`${scope}.quarantine_write_failed`, { error: errorText(error) });
    }
  }

  /**
   * Load, save and update of a collection file its store keeps whole (its other fields with its
   * records); an update reads, changes and saves alone for that file.
   */
  function wholeFileOps<F extends Record<string, unknown>>(spec: CollectionSpec<z.ZodType>, empty: () => F) {
    const load = async (root: string): Promise<F> => {
      const parts = await readCollectionFile(root, spec);
      return parts === null ? empty() : ({ ...parts.file, [spec.key]: parts.records } as F);
    };
    const save = async (root: string, file: F): Promise<void> => {
      await exclusive(root, spec.path, () => writeCollectionFileNow(root, spec, file));
    };
    const update = (root: string, change: (file: F) => F): Promise<F> =>
      exclusive(root, spec.path, async () => {
        const next = change(await load(root));
        await writeCollectionFileNow(root, spec, next);
        return next;
      });
    return { load, save, update };
  }

  return { readCollectionText, readCollectionFile, parseCollectionText, writeCollectionFileNow, quarantine, wholeFileOps };
}

/** The shared pieces and the collection-file helpers every collection's operations use. */
export type StorageKit = StorageBase & ReturnType<typeof createCollectionFiles>;
