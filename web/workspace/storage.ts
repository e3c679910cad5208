// WorkspaceStorage: the front-end's only way to workspace files. Each operation validates what
// it reads and writes, writes atomically, registers its own writes with the watcher's
// self-write table and reports every changed file to the sync client. Each collection's
// operations live in a file of their own under storage/, all built on one write queue, one set
// of path checks and one atomic write.
import { invoke } from '../core';
import { createShellFs, type WorkspaceFs } from './fs';
import { createSourceAiOps } from './sourceAi';
import { createAnnotationOps } from './storage/annotations';
import { createStorageBase, type StorageOptions, type WriteReport } from './storage/base';
import { createBitOps } from './storage/bits';
import { createCollectionFiles } from './storage/collections';
import { createDocumentListOps } from './storage/documentList';
import { createDocumentOps } from './storage/documents';
import { createFolderOps } from './storage/folders';
import { createProjectBriefOps } from './storage/projectBriefs';
import { createRecordOps } from './storage/records';
import { createSourceImportOps } from './storage/sourceImport';
import { createSourceOps } from './storage/sources';
import { createThreadOps } from './storage/threads';
import { createWorkspaceOps } from './storage/workspace';

export type { StorageOptions, WriteReport } from './storage/base';
export { LIST_PROGRESS_INTERVAL_MS, READ_BATCH_FILES, type DocumentHead, type ListOptions } from './storage/documentList';
export { sortSources } from './storage/sources';
export { LEFTOVER_TEMP_MIN_AGE_MS, type OpenedWorkspace } from './storage/workspace';

export function createWorkspaceStorage(fs: WorkspaceFs, options: StorageOptions = {}) {
  const base = createStorageBase(fs, options);
  const kit = { ...base, ...createCollectionFiles(base) };
  const workspace = createWorkspaceOps(base);
  const briefs = createProjectBriefOps(kit);
  const sources = createSourceOps(kit);
  return {
    ...createSourceAiOps(fs, base.register, base.exclusive),
    ...workspace,
    ...createFolderOps(base, workspace, briefs),
    ...createDocumentListOps(base),
    ...createDocumentOps(base),
    ...createBitOps(base),
    isInsideWorkspace: base.isInsideWorkspace,
    ...sources,
    ...createSourceImportOps(base, sources),
    ...createAnnotationOps(kit),
    ...createRecordOps(kit),
    ...briefs,
    ...createThreadOps(kit),
  };
}

export type WorkspaceStorageImpl = ReturnType<typeof createWorkspaceStorage>;

// ---- the program's storage ----

let localWriteRecorder: (report: WriteReport) => void = () => {};

/** The sync client installs its local-write recorder here when it starts. */
export function setLocalWriteRecorder(recorder: ((report: WriteReport) => void) | null): void {
  localWriteRecorder = recorder ?? (() => {});
}

let impl: WorkspaceStorageImpl | null = null;

/** The file-system adapter over the shell's file-system service. */
export const workspaceFs: WorkspaceFs = createShellFs();

declare global {
  interface Window {
    __morvaWorkspaceFs?: WorkspaceFs;
  }
}

// Benchmarks under WebDriver time file transfers through this same adapter.
if (typeof navigator !== 'undefined' && navigator.webdriver && typeof window !== 'undefined') window.__morvaWorkspaceFs = workspaceFs;

/** Replaces the implementation (tests and scripts); null rebuilds the default one. */
export function setWorkspaceStorageImpl(next: WorkspaceStorageImpl | null): void {
  impl = next;
}

function workspaceStorageImpl(): WorkspaceStorageImpl {
  impl ??= createWorkspaceStorage(workspaceFs, {
    onWrite: (report) => localWriteRecorder(report),
    extractPdf: (filePath, extractionId) => invoke('extract_pdf', extractionId === undefined ? { filePath } : { filePath, extractionId }),
  });
  return impl;
}

/** The storage every store uses: members are read from the implementation at call time. */
export const WorkspaceStorage = new Proxy({} as WorkspaceStorageImpl, {
  get(_target, key: keyof WorkspaceStorageImpl) {
    const target = workspaceStorageImpl();
    const value = target[key];
    return typeof value === 'function' ? (value as (...a: unknown[]) => unknown).bind(target) : value;
  },
});
