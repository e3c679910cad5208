// How every annotation operation saves: one serial queue, a read-modify-write of annotations.json
// through the storage, the store updated with what was saved, and the operation's events sent
// once its queued part is done.
//
// Every operation runs through the queue and reads the store's list when its turn comes, so two
// overlapping writes can never save over each other's records. Events are emitted after the
// queued part has finished, so a subscriber that writes annotations itself cannot wait on the
// queue it was called from.
import type { StoreApi } from 'zustand';

import { createLogger, createSerialQueue, errorMessage, type AppEventMap, type AppEvents } from '../core';
import type { Annotation, WorkspaceStorageImpl } from '../workspace';

const log = createLogger('annotations');

// Thrown out of a plan that changes nothing, so the storage does not write the file.
const UNCHANGED = Symbol('unchanged');

export const NOT_LOADED_ERROR = 'Annotations are not loaded yet; refusing to save to avoid overwriting data on disk.';

/** Flags that ride on records in memory between operations and are never written. */
export type LiveAnnotation = Annotation & { _drifted?: boolean; _fuzzy?: boolean };

export interface AnnotationsWriteState {
  annotations: LiveAnnotation[];
  loading: boolean;
  loaded: boolean;
  error: string | null;
}

/** What the operations need of the annotations store: its state and a merging setter. */
export type AnnotationsStoreHandle = Pick<StoreApi<AnnotationsWriteState>, 'getState' | 'setState'>;

export interface AnnotationDeps {
  storage: () => Pick<WorkspaceStorageImpl, 'loadAnnotations' | 'updateAnnotations' | 'readSourceFile' | 'writeSourceFile'>;
  store: () => AnnotationsStoreHandle;
  events: AppEvents;
  now: () => string;
  makeId: (prefix: string) => string;
  /** A source file was rewritten with new markers: the selected source's text follows it. */
  onSourceFileRewritten?: (sourceId: string, text: string) => void;
  /** Splits a source's text into blocks off the page's thread (shared with its reader). */
  splitBlocks?: (sourceId: string, body: string) => Promise<readonly string[]>;
}

/** An event an operation sends once its queued part is done. */
export type Emit = { [K in keyof AppEventMap]: { event: K; payload: AppEventMap[K] } }[keyof AppEventMap];

export const withoutFlags = (a: LiveAnnotation): Annotation => {
  const { _drifted, _fuzzy, ...rest } = a;
  void _drifted;
  void _fuzzy;
  return rest as Annotation;
};
/** Whether two records read from JSON hold the same values, whatever order their keys come in. */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null || Array.isArray(a) !== Array.isArray(b)) return false;
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keys = Object.keys(x).filter((k) => x[k] !== undefined);
  if (keys.length !== Object.keys(y).filter((k) => y[k] !== undefined).length) return false;
  return keys.every((k) => Object.hasOwn(y, k) && sameJson(x[k], y[k]));
}
export const sameRecord = (a: LiveAnnotation, b: LiveAnnotation): boolean => sameJson(withoutFlags(a), withoutFlags(b));

/** The records whose ids are not taken yet, each id once; a taken one is logged and left out. */
export function dropDuplicateIds<T extends { id: string }>(existing: readonly { id: string }[], records: readonly T[]): T[] {
  const seen = new Set(existing.map((a) => a.id));
  const out: T[] = [];
  for (const r of records) {
    if (seen.has(r.id)) {
      log.warn('annotation_append_dropped_duplicate_id', { annotation_id: r.id });
      continue;
    }
    seen.add(r.id);
    out.push(r);
  }
  return out;
}

export function createAnnotationWriter(deps: AnnotationDeps) {
  const queue = createSerialQueue();
  const state = () => deps.store().getState();
  const set = (patch: Partial<AnnotationsWriteState>) => deps.store().setState(patch);

  /** Sends the events an operation gathered, in order. */
  async function emitAll(events: readonly Emit[]): Promise<void> {
    for (const e of events) await deps.events.emit(e.event, e.payload as never);
  }

  /** Runs a write in turn; its events go out once it is done. Failures land in `error`. */
  async function write<T>(method: string, failure: T, task: (emit: (e: Emit) => void) => Promise<T>): Promise<T> {
    const events: Emit[] = [];
    const result = await queue(async () => {
      if (!state().loaded) {
        log.warn('annotation_write_blocked_not_loaded', { method });
        set({ error: NOT_LOADED_ERROR });
        return failure;
      }
      try {
        return await task((e) => events.push(e));
      } catch (error) {
        log.error(`${method} failed`, error);
        set({ error: errorMessage(error) });
        events.length = 0;
        return failure;
      }
    });
    await emitAll(events);
    return result;
  }

  /**
   * Reads annotations.json, lets the plan change the list and saves it, alone for that file (the
   * storage's own serialisation of the file), then puts the saved list in the store. The plan sees
   * the records on disk with the in-memory flags the store holds for them; null leaves the file
   * as it is. Answers the saved list, or null when nothing was saved.
   */
  async function commit(root: string, plan: (list: LiveAnnotation[]) => LiveAnnotation[] | null): Promise<LiveAnnotation[] | null> {
    const flags = new Map(state().annotations.filter((a) => a._drifted || a._fuzzy).map((a) => [a.id, a]));
    let planned: LiveAnnotation[] | null = null;
    try {
      await deps.storage().updateAnnotations(root, (disk) => {
        const withFlags = disk.map((a) => {
          const live = flags.get(a.id);
          return live ? { ...a, ...(live._drifted ? { _drifted: true } : {}), ...(live._fuzzy ? { _fuzzy: true } : {}) } : a;
        });
        planned = plan(withFlags);
        if (planned === null) throw UNCHANGED;
        return planned.map(withoutFlags);
      });
    } catch (error) {
      if (error === UNCHANGED) return null;
      throw error;
    }
    const saved = planned as LiveAnnotation[] | null;
    if (saved) set({ annotations: saved, error: null });
    return saved;
  }

  return { queue, state, set, write, commit, emitAll };
}

export type AnnotationWriter = ReturnType<typeof createAnnotationWriter>;
