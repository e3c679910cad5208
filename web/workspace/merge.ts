// How the sync client merges a collection file changed on two devices.
import { compositeKey } from './helpers';
import { collectionParts, parseJsonWith, serializeKeeping, toJsonText } from './json';
import { INQUIRY_LOG_FILE, isMarginPath, MEMORY_FILE, TASKS_FILE, workspaceFiles } from './paths';
import {
  Annotation,
  AnnotationsFile,
  InquiryLogFile,
  Memory,
  MemoryFile,
  ProjectBrief,
  ProjectsFile,
  SourceRecord,
  SourcesFile,
  TasksFile,
  type InquiryCommit,
} from './schemas';
import type { z } from 'zod';

export type MergeFn = (local: string, remote: string) => string;

interface Versioned {
  id: string;
  created_at: string;
  updated_at: string;
  deleted_at?: string;
}

export function pickNewerRecord<T extends Versioned>(local: T, remote: T): T {
  const byTime = local.updated_at.localeCompare(remote.updated_at);
  if (byTime !== 0) return byTime > 0 ? local : remote;
  if (Boolean(local.deleted_at) !== Boolean(remote.deleted_at)) return local.deleted_at ? local : remote;
  return JSON.stringify(local) <= JSON.stringify(remote) ? local : remote;
}

/**
 * Pairs the records of two lists by id. A list may hold one id more than once (an earlier merge,
 * a copied folder): the n-th record of an id on one side meets the n-th of that id on the other,
 * so no row is lost and none is doubled. The key is the id and the occurrence number.
 */
function pairById<T extends { id: string }>(local: readonly T[], remote: readonly T[], pick: (local: T, remote: T) => T): T[] {
  const keyed = (list: readonly T[]): Array<[string, T]> => {
    const seen = new Map<string, number>();
    return list.map((record) => {
      const n = seen.get(record.id) ?? 0;
      seen.set(record.id, n + 1);
      return [compositeKey(record.id, n), record];
    });
  };
  const merged = new Map<string, T>(keyed(local));
  for (const [key, record] of keyed(remote)) {
    const existing = merged.get(key);
    merged.set(key, existing ? pick(existing, record) : record);
  }
  return [...merged.values()];
}

export function mergeRecords<T extends Versioned>(local: readonly T[], remote: readonly T[]): T[] {
  return pairById(local, remote, pickNewerRecord).sort((a, b) => {
    const ka = compositeKey(a.created_at, a.id);
    const kb = compositeKey(b.created_at, b.id);
    return ka < kb ? -1 : ka > kb ? 1 : 0;
  });
}

/**
 * Both sides read record by record; what either side holds that this version cannot read is
 * written back unchanged (once), so a merge never drops a record.
 */
function mergeCollectionKeeping<R extends z.ZodType>(
  fileSchema: z.ZodType,
  key: string,
  recordSchema: R,
  merge: (local: z.output<R>[], remote: z.output<R>[]) => unknown[],
): MergeFn {
  return (local, remote) => {
    const a = collectionParts(JSON.parse(local), fileSchema, key, recordSchema);
    const b = collectionParts(JSON.parse(remote), fileSchema, key, recordSchema);
    const seen = new Set<string>();
    const unreadable = [...a.unreadable, ...b.unreadable].filter((raw) => {
      const text = JSON.stringify(raw);
      if (seen.has(text)) return false;
      seen.add(text);
      return true;
    });
    return serializeKeeping(fileSchema, { [key]: merge(a.records, b.records) }, key, unreadable);
  };
}

function lenientCollectionMerge<R extends z.ZodType>(fileSchema: z.ZodType, key: string, recordSchema: R): MergeFn {
  return mergeCollectionKeeping(fileSchema, key, recordSchema, (a, b) => mergeRecords(a as Versioned[], b as Versioned[]));
}

const mergeTasks: MergeFn = (local, remote) => {
  const a = parseJsonWith(local, TasksFile);
  const b = parseJsonWith(remote, TasksFile);
  return toJsonText({ version: 2, tasks: mergeRecords(a.tasks, b.tasks) });
};

const mergeInquiryLog: MergeFn = (local, remote) => {
  const a = parseJsonWith(local, InquiryLogFile) as { commits: InquiryCommit[] };
  const b = parseJsonWith(remote, InquiryLogFile) as { commits: InquiryCommit[] };
  const commits = pairById(a.commits, b.commits, (local) => local).sort((x, y) => {
    const kx = compositeKey(x.committed_at, x.id);
    const ky = compositeKey(y.committed_at, y.id);
    return kx < ky ? -1 : kx > ky ? 1 : 0;
  });
  return toJsonText({ version: 1, commits });
};

const mergeMargin: MergeFn = (local, remote) => {
  const split = (text: string): string[] => text.split(/\n\s*\n/u).map((p) => p.trim()).filter((p) => p !== '');
  const all = [...new Set([...split(local), ...split(remote)])];
  return all.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)).join('\n\n');
};

const mergeProjects: MergeFn = mergeCollectionKeeping(ProjectsFile, 'projects', ProjectBrief, (local, remote) => {
  const byFolder = new Map<string, ProjectBrief>();
  const offer = (brief: ProjectBrief): void => {
    const existing = byFolder.get(brief.folder_id);
    if (!existing) return void byFolder.set(brief.folder_id, brief);
    const cmp = existing.updated_at.localeCompare(brief.updated_at);
    if (cmp < 0 || (cmp === 0 && JSON.stringify(brief) < JSON.stringify(existing))) byFolder.set(brief.folder_id, brief);
  };
  local.forEach(offer);
  remote.forEach(offer);
  return [...byFolder.values()].sort((a, b) => (a.folder_id < b.folder_id ? -1 : a.folder_id > b.folder_id ? 1 : 0));
});

const STRATEGIES: ReadonlyArray<[(path: string) => boolean, MergeFn]> = [
  [(p) => p === TASKS_FILE, mergeTasks],
  [(p) => p === INQUIRY_LOG_FILE, mergeInquiryLog],
  [isMarginPath, mergeMargin],
  [(p) => p === workspaceFiles.annotations, lenientCollectionMerge(AnnotationsFile, 'annotations', Annotation)],
  [(p) => p === workspaceFiles.projects, mergeProjects],
  [(p) => p === workspaceFiles.sources, lenientCollectionMerge(SourcesFile, 'sources', SourceRecord)],
  [(p) => p === MEMORY_FILE, lenientCollectionMerge(MemoryFile, 'memories', Memory)],
];

export function mergeStrategyFor(path: string): MergeFn | null {
  return STRATEGIES.find(([matches]) => matches(path))?.[1] ?? null;
}

export function isMergeablePath(path: string): boolean {
  return mergeStrategyFor(path) !== null;
}
