// The program's workspace stores, wired to the real storage and shell.
import { createProjectBriefStore } from './briefs';
import { createAgentContextExport } from './exportDialog';
import { createSearchIndexStore, followDocumentList, subscribeSearchIndex } from './searchIndex';
import { createWorkspaceStore } from './session';
import { WorkspaceStorage, workspaceFs } from './storage';
import type { DocumentRecord } from './files';
import type { Annotation } from './schemas';

export const useWorkspaceStore = createWorkspaceStore({ storage: () => WorkspaceStorage, fs: () => workspaceFs });

declare global {
  interface Window {
    __morvaListDocumentsAgain?: () => Promise<void>;
  }
}

// Under WebDriver, end-to-end tests and benchmarks have the whole folder listed again, as opening
// a workspace or a large batch of pulled changes does.
if (typeof navigator !== 'undefined' && navigator.webdriver && typeof window !== 'undefined')
  window.__morvaListDocumentsAgain = () => useWorkspaceStore.getState().refreshDocuments();
export const useProjectBriefStore = createProjectBriefStore(() => WorkspaceStorage);

// The annotations the index reads come from the annotations store once it is installed.
let indexAnnotations: () => readonly Annotation[] = () => [];
export function setSearchIndexAnnotations(source: () => readonly Annotation[]): void {
  indexAnnotations = source;
}

export const useSearchIndexStore = createSearchIndexStore({
  loadDocument: (root, path) => WorkspaceStorage.loadDocument(root, path),
  loadDocuments: (root, paths) => WorkspaceStorage.loadDocumentHeads(root, paths),
  documents: () => useWorkspaceStore.getState().documents,
  annotations: () => indexAnnotations(),
});
subscribeSearchIndex(useSearchIndexStore, () => useWorkspaceStore.getState().documents);
useWorkspaceStore.subscribe((state, previous) => {
  if (state.documents !== previous.documents) followDocumentList(useSearchIndexStore, state.documents);
});

// The open document the export prefers over its file comes from the document store once it is
// installed, so unsaved edits are exported as the writer sees them.
let exportOpenDocument: () => { relativePath: string; document: DocumentRecord } | null = () => null;
export function setExportOpenDocument(source: () => { relativePath: string; document: DocumentRecord } | null): void {
  exportOpenDocument = source;
}

/** The export builder over the open workspace's files. */
export const agentContextExport = createAgentContextExport({
  rootPath: () => useWorkspaceStore.getState().workspace?.rootPath ?? null,
  openDocument: () => exportOpenDocument(),
  loadDocument: (root, path) => WorkspaceStorage.loadDocument(root, path),
  documents: () => useWorkspaceStore.getState().documents,
  sources: (root) => WorkspaceStorage.loadSources(root),
  annotations: (root) => WorkspaceStorage.loadAnnotations(root),
  bits: (root) => WorkspaceStorage.listBits(root),
  tasks: async (root) => (await WorkspaceStorage.loadTasks(root)).tasks,
  researchConventions: (folderId) => useProjectBriefStore.getState().getBriefForFolder(folderId)?.research_conventions,
  readSourceFile: (root, path) => WorkspaceStorage.readSourceFile(root, path),
  writeText: (path, text) => workspaceFs.writeText(path, text),
});
export const useAgentContextExport = () => agentContextExport;
