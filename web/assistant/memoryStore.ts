// The writer's memories for the open workspace (`.tavlin/memory.json`): short durable facts and
// preferences every conversation receives. At most MEMORY_CAP live ones; a text that matches a
// live memory up to case and white space is the same memory. Deletion is soft.
import { create } from 'zustand';

import { appEvents, createLogger, createSerialQueue, errorMessage, MEMORY_CAP, withLoading } from '../core';
import { compareByCreatedAt, makeId, Memory, nowIso } from '../workspace';

export type { Memory };
export type MemoryKind = NonNullable<Memory['kind']>;
export type MemoryAuthor = Memory['author'];

const log = createLogger('memory');

export class MemoryCapError extends Error {
  readonly cap: number;
  constructor(cap: number) {
    super(`Memory is full (${cap}). Remove an entry in Settings to add more.`);
    this.name = 'MemoryCapError';
    this.cap = cap;
  }
}

export const EMPTY_MEMORY_MESSAGE = 'Memory text cannot be empty';
export const NO_MEMORY_LOADED_MESSAGE = 'No workspace memory is loaded';

/** White space runs collapsed, trimmed, lower case. */
export const memoryDuplicateKey = (text: string): string => text.replace(/\s+/gu, ' ').trim().toLowerCase();

const liveSorted = (all: readonly Memory[]): Memory[] => all.filter((m) => m.deleted_at === undefined).sort(compareByCreatedAt);

export interface MemoryStorage {
  loadMemory(root: string): Promise<Memory[]>;
  saveMemory(root: string, memories: readonly Memory[]): Promise<void>;
}

export interface MemoryStoreState {
  rootPath: string | null;
  memories: Memory[];
  loading: boolean;
  error: string | null;
  loadMemory(root: string): Promise<void>;
  createMemory(input: { text: string; kind?: MemoryKind; author?: MemoryAuthor; provenance?: { thread_id: string } }): Promise<Memory>;
  updateMemory(id: string, text: string): Promise<boolean>;
  deleteMemory(id: string): Promise<boolean>;
  clearError(): void;
  reset(): void;
}

const initial = { rootPath: null, memories: [] as Memory[], loading: false, error: null };

export function createMemoryStore(storage: () => MemoryStorage) {
  const queue = createSerialQueue();
  // Every record as last loaded or saved, deleted ones included.
  let all: Memory[] = [];

  return create<MemoryStoreState>()((set, get) => {
    const take = (next: Memory[]): void => {
      all = next;
      set({ memories: liveSorted(next) });
    };

    /** Inside the queue: the new list shows at once and is put back when the write fails. */
    const saveAll = async (root: string, next: Memory[]): Promise<void> => {
      const previous = all;
      take(next);
      try {
        await storage().saveMemory(root, next);
        set({ error: null });
      } catch (error) {
        take(previous);
        set({ error: errorMessage(error) });
        throw error;
      }
    };

    const loadedRoot = (): string => {
      const root = get().rootPath;
      if (root === null) throw new Error(NO_MEMORY_LOADED_MESSAGE);
      return root;
    };

    return {
      ...initial,

      loadMemory: (root) =>
        queue(() =>
          withLoading(set, async () => {
            const records = await storage().loadMemory(root);
            all = records;
            set({ rootPath: root, memories: liveSorted(records) });
          }),
        ),

      async createMemory({ text, kind, author = 'writer', provenance }) {
        const trimmed = text.trim();
        if (trimmed === '') throw new Error(EMPTY_MEMORY_MESSAGE);
        return queue(async () => {
          const root = loadedRoot();
          const key = memoryDuplicateKey(trimmed);
          const live = liveSorted(all);
          const duplicate = live.find((m) => memoryDuplicateKey(m.text) === key);
          if (duplicate) {
            log.info('memory.dedup_hit', { id: duplicate.id });
            return duplicate;
          }
          if (live.length >= MEMORY_CAP) {
            log.info('memory.cap_hit', { cap: MEMORY_CAP });
            throw new MemoryCapError(MEMORY_CAP);
          }
          const now = nowIso();
          const record = Memory.parse({
            id: makeId('mem'),
            text: trimmed,
            ...(kind ? { kind } : {}),
            author,
            created_at: now,
            updated_at: now,
            ...(provenance ? { provenance } : {}),
          });
          await saveAll(root, [...all, record]);
          log.info('memory.created', { id: record.id, author: record.author });
          return record;
        });
      },

      async updateMemory(id, text) {
        const trimmed = text.trim();
        if (trimmed === '') throw new Error(EMPTY_MEMORY_MESSAGE);
        return queue(async () => {
          const root = loadedRoot();
          const now = nowIso();
          await saveAll(
            root,
            all.map((m) => (m.id === id ? Memory.parse({ ...m, text: trimmed, updated_at: now }) : m)),
          );
          return true;
        });
      },

      async deleteMemory(id) {
        return queue(async () => {
          const root = loadedRoot();
          const now = nowIso();
          await saveAll(
            root,
            all.map((m) => (m.id === id ? { ...m, deleted_at: now, updated_at: now } : m)),
          );
          log.info('memory.deleted', { id });
          return true;
        });
      },

      clearError() {
        set({ error: null });
      },

      reset() {
        all = [];
        set({ ...initial });
      },
    };
  });
}

export type MemoryStore = ReturnType<typeof createMemoryStore>;

/** Empties the store when another workspace opens; returns the unsubscribe function. */
export function subscribeMemoryStore(store: MemoryStore): () => void {
  return appEvents.subscribe('workspaceChanged', () => {
    store.getState().reset();
  });
}
