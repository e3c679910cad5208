// A fake of everything the bridge's handlers read, for unit tests: plain state objects that a
// test edits between calls.
import type { Annotation, Bit, DocumentListEntry, OpenedWorkspace, SourceAnnotation, SourceRecord, Task } from '../workspace';
import type { DiscoveryProvider, DiscoveryResult } from '../model';
import type { BridgeDeps } from './deps';

export const ROOT = '/home/writer/Morva';

export function fakeWorkspace(settings: Record<string, unknown> = {}): OpenedWorkspace {
  return {
    rootPath: ROOT,
    folders: [{ id: 'f-1', name: 'Drafts' }],
    settings: { workspace_id: 'ws-1', created_at: '2026-01-01T00:00:00Z', default_folder_id: 'f-1', ...settings },
  } as unknown as OpenedWorkspace;
}

export interface FakeDocument {
  id: string;
  title: string;
  body: string;
  folder_id: string;
  inquiry?: string;
  inquiry_base?: string;
}

export function makeFakeDeps() {
  const listeners = new Set<(state: { workspace: OpenedWorkspace | null; documents: DocumentListEntry[] }) => void>();
  const sourceListeners = new Set<(s: { error: string | null }) => void>();
  const state = {
    workspace: fakeWorkspace() as OpenedWorkspace | null,
    documents: [] as DocumentListEntry[],
    files: new Map<string, FakeDocument>(),
    margins: new Map<string, string>(),
    sourceFiles: new Map<string, string>(),
    open: { document: null as FakeDocument | null, selectedRelativePath: null as string | null },
    margin: { documentPath: null as string | null, body: '' },
    bits: { bits: [] as Bit[], error: null as string | null, loadedForWorkspace: null as string | null, diskBits: [] as Bit[], failLoad: null as string | null },
    tasks: { rootPath: null as string | null, allTasks: [] as Task[], error: null as string | null, diskTasks: [] as Task[], attached: [] as unknown[] },
    sources: { sources: [] as SourceRecord[], error: null as string | null, loadedForWorkspace: ROOT as string | null, created: [] as unknown[] },
    annotations: [] as Annotation[],
    appended: [] as SourceAnnotation[][],
    appendSucceeds: true,
    inquiryCommits: [] as unknown[],
    catalogue: new Map<DiscoveryProvider, DiscoveryResult[] | Error>(),
    ids: 0,
  };
  const deps: BridgeDeps = {
    workspace: {
      getState: () => ({ workspace: state.workspace, documents: state.documents }),
      subscribe: (listener) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    },
    documents: { getState: () => state.open as never },
    margin: { getState: () => state.margin as never },
    tasks: {
      getState: () =>
        ({
          ...state.tasks,
          loadTasks: async (root: string) => {
            state.tasks.rootPath = root;
            state.tasks.allTasks = state.tasks.diskTasks;
          },
          attachDeliverable: async (id: string, deliverable: unknown) => void state.tasks.attached.push({ id, deliverable }),
        }) as never,
    },
    sources: {
      subscribe: ((listener: (s: { error: string | null }) => void) => {
        sourceListeners.add(listener);
        return () => void sourceListeners.delete(listener);
      }) as never,
      getState: () =>
        ({
          ...state.sources,
          refreshSources: async (root: string) => void (state.sources.loadedForWorkspace = root),
          createPastedSource: async (_root: string, input: { title: string; body: string }) => {
            if (input.title.trim() === '') {
              // As in the app: the error notification takes the store's error (and clears it)
              // as soon as it is set, before the caller reads the store again.
              state.sources.error = 'Source title is required';
              for (const listener of sourceListeners) listener({ error: state.sources.error });
              state.sources.error = null;
              return null;
            }
            const record = { id: `src-${state.sources.created.length + 1}`, title: input.title, path: `sources/${input.title}.md` };
            state.sources.created.push(input);
            return record;
          },
        }) as never,
    },
    bits: () => ({
      getState: () => ({
        ...state.bits,
        refreshBits: async (root: string) => {
          if (state.bits.failLoad) state.bits.error = state.bits.failLoad;
          else state.bits.bits = state.bits.diskBits;
          state.bits.loadedForWorkspace = root;
        },
      }),
    }),
    annotations: () => ({ getState: () => ({ annotations: state.annotations }) }),
    appendAISourceAnnotations: async (_root, records) => {
      if (!state.appendSucceeds) return false;
      state.appended.push([...records]);
      return true;
    },
    storage: () =>
      ({
        loadDocument: async (_root: string, path: string) => {
          const doc = state.files.get(path);
          if (!doc) throw new Error(`No such file: ${path}`);
          return doc;
        },
        loadMargin: async (_root: string, path: string) => state.margins.get(path) ?? '',
        loadTasks: async () => ({ version: 2, tasks: state.tasks.diskTasks }),
        readSourceFile: async (_root: string, path: string) => {
          const text = state.sourceFiles.get(path);
          if (text === undefined) throw new Error(`No such file: ${path}`);
          return text;
        },
        loadInquiryLog: async () => ({ version: 1, commits: state.inquiryCommits }),
      }) as never,
    searchCatalogue: async (provider) => {
      const answer = state.catalogue.get(provider) ?? [];
      if (answer instanceof Error) throw answer;
      return answer;
    },
    now: () => '2026-03-01T10:00:00.000Z',
    makeId: (prefix) => `${prefix}-${String(++state.ids).padStart(8, '0')}`,
  };
  const notify = () => {
    for (const listener of listeners) listener({ workspace: state.workspace, documents: state.documents });
  };
  const setWorkspace = (workspace: OpenedWorkspace | null): void => {
    state.workspace = workspace;
    notify();
  };
  const setDocuments = (documents: DocumentListEntry[]): void => {
    state.documents = documents;
    notify();
  };
  return { state, deps, setWorkspace, setDocuments };
}

export const request = (fields: Record<string, unknown> = {}) => ({ correlation_id: 'c-1', workspace_snapshot: ROOT, ...fields });
