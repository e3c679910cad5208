// The assistant's per-source summaries: one JSON file per source under .tavlin/source-ai. They
// stay on this device (never reported to sync) and are written atomically like every file.
import { readOrDefault } from '../core';
import { atomicWrite, type RegisterSelfWrite } from './atomicWrite';
import type { WorkspaceFs } from './fs';
import { toJsonText } from './json';
import { abs } from './storage/base';

export const SOURCE_AI_DIR = '.tavlin/source-ai';
const SOURCE_ID_PATTERN = /^src-[A-Za-z0-9_-]+$/u;

export function sourceAiPath(sourceId: string): string {
  if (!SOURCE_ID_PATTERN.test(sourceId)) throw new Error(`Invalid source id: ${JSON.stringify(sourceId)}`);
  return `${SOURCE_AI_DIR}/${sourceId}.json`;
}

/** Runs a task alone for one file of a workspace (the storage's per-file queue). */
export type FileExclusive = <T>(root: string, rel: string, task: () => Promise<T>) => Promise<T>;

export function createSourceAiOps(fs: WorkspaceFs, register: RegisterSelfWrite, exclusive: FileExclusive = (_root, _rel, task) => task()) {
  return {
    /** The stored summary of a source, or null when there is none. */
    async loadSourceAi(root: string, sourceId: string): Promise<unknown> {
      const text = await readOrDefault(() => fs.readText(abs(root, sourceAiPath(sourceId))), () => null);
      return text === null ? null : JSON.parse(text);
    },
    async saveSourceAi(root: string, sourceId: string, value: unknown): Promise<void> {
      const path = sourceAiPath(sourceId);
      await exclusive(root, path, () => atomicWrite(fs, root, path, toJsonText(value), { registerSelfWrite: register }));
    },
    async deleteSourceAi(root: string, sourceId: string): Promise<void> {
      const path = sourceAiPath(sourceId);
      await exclusive(root, path, () => fs.remove(abs(root, path)));
    },
  };
}
