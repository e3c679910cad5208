// Listing the workspace's documents and reading many documents' front matter at once: bulk
// reads in batches, each batch parsed in a task of its own so typing stays responsive.
import { isNotFoundError } from '../../core';
import { parseDocumentFile, readDocumentListFields, type DocumentListEntry, type DocumentRecord } from '../files';
import type { TextRead } from '../fs';
import { RESERVED_DOCUMENT_NAMES, validateDocumentPath } from '../paths';
import { textFingerprint } from '../hash';
import { ownCopy } from '../helpers';
import { errorText, instant, log, nextTask, type StorageBase } from './base';

/** Files of one bulk read while documents are listed or loaded together. */
export const READ_BATCH_FILES = 128;
/** Bulk reads under way at once. */
const READ_BATCHES_AHEAD = 4;
/** Stands for a time a document's file leaves out until the file's modification time is looked up. */
const TIME_TO_LOOK_UP = '1970-01-01T00:00:00.000Z';
/** The shortest time between two partial lists handed out while a listing goes on. */
export const LIST_PROGRESS_INTERVAL_MS = 200;

/** A document's front-matter fields: its record without the body. */
export type DocumentHead = Omit<DocumentRecord, 'body' | 'commentAnchorRanges'>;

export interface ListOptions {
  /**
   * Called once the files to read are known (with nothing yet) and now and then as they are
   * read, with what the listing has so far, newest first. A listing fails, if at all, before
   * its first call: after it, each file only adds its entry or is skipped.
   */
  onProgress?: (entries: DocumentListEntry[]) => void;
}

/** Whether a file of this name inside the documents folder is one the listing reads. */
const isListedName = (name: string): boolean => name.endsWith('.md') && !RESERVED_DOCUMENT_NAMES.includes(name) && !name.endsWith('.margin.md');

/**
 * Whether a relative path names a file the listing would read, were it there: a Markdown file
 * under `documents/` that is neither a Margin nor a reserved name.
 */
export function isListedDocumentPath(path: string): boolean {
  const segments = path.split('/');
  return segments.length >= 2 && segments[0] === 'documents' && segments.every((s) => s !== '' && s !== '.' && s !== '..') && isListedName(segments[segments.length - 1]);
}

/**
 * The list with the entries at some paths replaced: each path's old entry goes, and its new one,
 * when it has one, takes the place a listing would give it, after the entries at least as new.
 */
export function withEntriesAt(list: readonly DocumentListEntry[], changed: ReadonlyMap<string, DocumentListEntry | null>): DocumentListEntry[] {
  const next = list.filter((entry) => !changed.has(entry.relativePath));
  const added = [...changed.values()].filter((entry): entry is DocumentListEntry => entry !== null);
  for (const entry of added) {
    const at = instant(entry.updated_at);
    let index = next.findIndex((other) => at - instant(other.updated_at) > 0 || (at === instant(other.updated_at) && sameTimeOrder(entry, other) < 0));
    if (index < 0) index = next.length;
    next.splice(index, 0, entry);
  }
  return next;
}

/** Entries of the same time: by title, then by path, so the order never depends on the folder listing. */
function sameTimeOrder(a: DocumentListEntry, b: DocumentListEntry): number {
  return a.title.localeCompare(b.title) || (a.relativePath < b.relativePath ? -1 : a.relativePath > b.relativePath ? 1 : 0);
}

/** Newest `updated_at` first (an unreadable time counts as the epoch); equal times by title, then path. */
function newestFirst(entries: readonly DocumentListEntry[], times: readonly number[]): DocumentListEntry[] {
  // Each time is read once (`times[i]` is entry i's), not in every comparison: a large list is
  // sorted many times faster.
  return entries
    .map((_, index) => index)
    .sort((a, b) => times[b] - times[a] || sameTimeOrder(entries[a] as DocumentListEntry, entries[b] as DocumentListEntry))
    .map((index) => entries[index]);
}

export function createDocumentListOps(base: StorageBase) {
  const { fs, abs } = base;

  /**
   * Reads the front matter of many files in batches, one bulk read per batch with a few batches
   * under way at once (the shell reads the next while the page parses one), and hands each
   * file's text (which may end after its front matter) or read error to `each` in the order of
   * the paths; `afterBatch` runs after each batch but the last.
   */
  async function readInBatches(
    paths: readonly string[],
    each: (index: number, read: TextRead) => void,
    afterBatch?: () => void,
  ): Promise<void> {
    const readOneByOne = (batch: readonly string[]): Promise<TextRead[]> =>
      Promise.all(batch.map((path) => fs.readText(path).then((text): TextRead => ({ text }), (error: unknown): TextRead => ({ error: errorText(error) }))));
    // A bulk read that fails as a whole (not one of its files) is read again file by file, so
    // each file still meets its own outcome.
    const readBatch = (batch: readonly string[]): Promise<TextRead[]> =>
      fs.readTexts
        ? fs.readTexts(batch, { frontMatter: true }).then(
            (reads) => (reads.length === batch.length ? reads : readOneByOne(batch)),
            () => readOneByOne(batch),
          )
        : readOneByOne(batch);
    const pending: Array<{ start: number; reads: Promise<TextRead[]> }> = [];
    let next = 0;
    const launch = () => {
      if (next >= paths.length) return;
      pending.push({ start: next, reads: readBatch(paths.slice(next, next + READ_BATCH_FILES)) });
      next += READ_BATCH_FILES;
    };
    for (let i = 0; i < READ_BATCHES_AHEAD; i++) launch();
    while (pending.length > 0) {
      const { start, reads } = pending.shift()!;
      const batch = await reads;
      launch();
      // Answers that arrive together would be parsed in one go: each batch gets a task of its
      // own, so a key pressed meanwhile waits for one batch at most.
      await nextTask();
      batch.forEach((read, offset) => each(start + offset, read));
      if (pending.length > 0) afterBatch?.();
    }
  }

  /** What a listing keeps of a listed file: its entry, the entry's time, a fingerprint of its front matter and its stamp when read. */
  type Listed = { fingerprint: number; entry: DocumentListEntry; at: number; stamp: number | null };

  /**
   * The list entry one file's text gives, with its fingerprint and time; null for a file the
   * listing skips (unreadable, or front matter that does not read as a document), warned of.
   * The entry follows from the text and the relative path alone, so it is kept by that.
   */
  function entryOf(child: string, read: TextRead, known: ReadonlyMap<string, Listed>, folderIds: Map<string, string>, stamp: number | null): Listed | null {
    const skip = (error: string): null => {
      log.warn('document.unparseable_skipped', { path: child, error });
      unlisted.set(child, error);
      return null;
    };
    try {
      unlisted.delete(child);
      if ('error' in read) return skip(read.error);
      const before = known.get(child);
      const fingerprint = textFingerprint(read.text);
      if (before?.fingerprint === fingerprint) return before.stamp === stamp ? before : { ...before, stamp };
      let document: ReturnType<typeof readDocumentListFields>;
      try {
        document = readDocumentListFields(read.text);
      } catch (error) {
        // A front matter whose only fault is a time left out is listed: the time is the file's
        // own modification time, which the listing looks up once it has read the batch.
        try {
          document = readDocumentListFields(read.text, { missingTimes: TIME_TO_LOOK_UP });
        } catch {
          throw error;
        }
        if (document.updated_at === TIME_TO_LOOK_UP) needsTime.add(child);
      }
      const entry: DocumentListEntry = {
        id: ownCopy(document.id),
        title: ownCopy(document.title),
        folder_id: folderIds.get(document.folder_id) ?? folderIds.set(document.folder_id, ownCopy(document.folder_id)).get(document.folder_id)!,
        relativePath: child,
        updated_at: ownCopy(document.updated_at),
      };
      return { fingerprint, entry, at: instant(entry.updated_at), stamp };
    } catch (error) {
      return skip(errorText(error));
    }
  }

  /** Gives the entries listed without a time of their own their file's modification time. */
  async function fillTimes(root: string, entries: Iterable<Listed | null | undefined>): Promise<void> {
    for (const listed of entries) {
      if (!listed || !needsTime.has(listed.entry.relativePath)) continue;
      needsTime.delete(listed.entry.relativePath);
      const modified = await fs.modifiedAt(abs(root, listed.entry.relativePath)).catch(() => null);
      listed.entry.updated_at = new Date(modified ?? 0).toISOString();
      listed.at = instant(listed.entry.updated_at);
    }
  }

  // The document files the listing could not list, each with the reason; a listing of the whole
  // folder starts it anew, a listing of a few paths updates theirs.
  let unlisted = new Map<string, string>();
  const needsTime = new Set<string>();

  // What each listed file gave at its last listing: a listing reads again only the files whose
  // stamp changed (or that have none), and parses again only those whose front matter changed.
  // The texts themselves are not kept.
  let lastListed = new Map<string, Listed>();

  async function listDocuments(root: string, options: ListOptions = {}): Promise<DocumentListEntry[]> {
    if (!(await fs.exists(abs(root, 'documents')))) return [];
    const files: string[] = [];
    const stamps: Array<number | null> = [];
    const walk = async (rel: string): Promise<void> => {
      for (const entry of await fs.listDir(abs(root, rel), { stamps: true })) {
        // Joined, not concatenated: the path is kept by the list, as one plain string.
        const child = [rel, entry.name].join('/');
        if (entry.isDirectory) {
          await walk(child);
          continue;
        }
        if (!isListedName(entry.name)) continue;
        files.push(child);
        stamps.push(entry.stamp ?? null);
      }
    };
    await walk('documents');
    const unlistedBefore = unlisted;
    unlisted = new Map();
    const known = lastListed;
    const listed = new Map<string, Listed>();
    // Each file's outcome in the walk's order, which orders the entries of equal times. A file
    // whose stamp is the one it had when it was last read is not read again.
    const slots: Array<Listed | null | undefined> = new Array(files.length);
    const unread: number[] = [];
    files.forEach((child, index) => {
      const before = known.get(child);
      if (stamps[index] !== null && before?.stamp === stamps[index]) {
        slots[index] = before;
        listed.set(child, before);
      } else unread.push(index);
      if (!before && unlistedBefore.has(child)) unlisted.set(child, unlistedBefore.get(child)!);
    });
    const inOrder = (): DocumentListEntry[] => {
      const entries: DocumentListEntry[] = [];
      const times: number[] = [];
      for (const slot of slots)
        if (slot) {
          entries.push(slot.entry);
          times.push(slot.at);
        }
      return newestFirst(entries, times);
    };
    // Documents share their few folder ids: one string for each.
    const folderIds = new Map<string, string>();
    options.onProgress?.([]);
    let shownAt: number | null = null;
    await readInBatches(
      unread.map((index) => abs(root, files[index])),
      (k, read) => {
        const index = unread[k];
        const child = files[index];
        const listedEntry = entryOf(child, read, known, folderIds, stamps[index]);
        slots[index] = listedEntry;
        if (listedEntry) listed.set(child, listedEntry);
      },
      options.onProgress &&
        (() => {
          const at = performance.now();
          if (shownAt !== null && at - shownAt < LIST_PROGRESS_INTERVAL_MS) return;
          shownAt = at;
          options.onProgress?.(inOrder());
        }),
    );
    await fillTimes(root, slots);
    lastListed = listed;
    return inOrder();
  }

  /**
   * The entries that a listing would give for the documents at some relative paths, each file
   * read alone: null where it would list nothing there (no such file, not a document's path,
   * or a file it skips, warned of as the listing warns). Lets a change reported for a few files
   * update the list without reading the whole folder again.
   */
  async function listDocumentsAt(root: string, paths: readonly string[]): Promise<Map<string, DocumentListEntry | null>> {
    const found = new Map<string, DocumentListEntry | null>();
    const wanted: string[] = [];
    for (const path of new Set(paths)) {
      if (isListedDocumentPath(path)) wanted.push(path);
      else found.set(path, null);
    }
    const folderIds = new Map<string, string>();
    await readInBatches(
      wanted.map((path) => abs(root, path)),
      (index, read) => {
        const path = wanted[index];
        if ('error' in read && isNotFoundError(read.error)) {
          // Gone (removed or renamed away): not listed, and nothing to warn of.
          lastListed.delete(path);
          unlisted.delete(path);
          return void found.set(path, null);
        }
        // Read here without a stamp: the next listing reads it again.
        const listedEntry = entryOf(path, read, lastListed, folderIds, null);
        if (listedEntry) lastListed.set(path, listedEntry);
        else lastListed.delete(path);
        found.set(path, listedEntry?.entry ?? null);
      },
    );
    await fillTimes(root, [...found.keys()].map((path) => lastListed.get(path)));
    return found;
  }

  /**
   * The front matter of the documents at many paths, read in bulk: for each, the record
   * loadDocument gives without its body, or the error loadDocument fails with.
   */
  async function loadDocumentHeads(root: string, paths: readonly string[]): Promise<Array<DocumentHead | Error>> {
    const results: Array<DocumentHead | Error> = [];
    const valid: number[] = [];
    const timeless: number[] = [];
    paths.forEach((path, index) => {
      try {
        validateDocumentPath(path);
        valid.push(index);
      } catch (error) {
        results[index] = error instanceof Error ? error : new Error(errorText(error));
      }
    });
    await readInBatches(
      valid.map((index) => abs(root, paths[index])),
      (k, read) => {
        const index = valid[k];
        try {
          if ('error' in read) results[index] = new Error(read.error);
          else {
            let parsed: DocumentRecord;
            try {
              parsed = parseDocumentFile(read.text, { holdNew: false });
            } catch (error) {
              // As loadDocument reads it: a time left out is the file's modification time.
              try {
                parsed = parseDocumentFile(read.text, { holdNew: false, missingTimes: TIME_TO_LOOK_UP });
              } catch {
                throw error;
              }
              timeless.push(index);
            }
            const { body: _body, commentAnchorRanges: _ranges, ...head } = parsed;
            results[index] = head;
          }
        } catch (error) {
          results[index] = error instanceof Error ? error : new Error(errorText(error));
        }
      },
    );
    for (const index of timeless) {
      const head = results[index] as DocumentHead;
      const modified = new Date((await fs.modifiedAt(abs(root, paths[index])).catch(() => null)) ?? 0).toISOString();
      for (const key of ['created_at', 'updated_at', 'last_opened_at'] as const) if (head[key] === TIME_TO_LOOK_UP) head[key] = modified;
    }
    return results;
  }

  /** The document files the last listings found but could not list, with the reason of each. */
  const unlistedDocuments = (): ReadonlyMap<string, string> => unlisted;

  return { listDocuments, listDocumentsAt, loadDocumentHeads, unlistedDocuments };
}
