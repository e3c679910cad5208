// The agent bridge's front-end side: the responders that answer the native bridge's request
// events from the open workspace. Import from here, not from the files.
import { WorkspaceStorage, makeId, nowIso, useWorkspaceStore } from '../workspace';
import { useDocumentStore, useMarginStore, useTasksStore } from '../editor';
import { annotationActions, annotationsState, useSourcesStore } from '../sources';
import { searchCatalogue } from '../model';
import { createCompositeHandlers } from './composite';
import type { AnnotationsStoreHandle, BitsStoreHandle, BridgeDeps } from './deps';
import { createInstaller } from './install';
import { createResponders } from './responders';

export * from './responders';
export * from './composite';
export { createInstaller, type OperationHandlers } from './install';
export type { AnnotationsStoreHandle, BitsStoreHandle, BridgeDeps } from './deps';

const emptyBits: BitsStoreHandle = {
  getState: () => ({ bits: [], error: null, loadedForWorkspace: null, refreshBits: async () => {} }),
};

let bitsStore: BitsStoreHandle = emptyBits;
let annotationsStore: AnnotationsStoreHandle = annotationsState as unknown as AnnotationsStoreHandle;

/** The frame installs the bits and annotations stores the handlers read. */
export function configureBridge(hooks: { bits?: BitsStoreHandle; annotations?: AnnotationsStoreHandle }): void {
  if (hooks.bits) bitsStore = hooks.bits;
  if (hooks.annotations) annotationsStore = hooks.annotations;
}

/** Handlers of the ten operations over the given dependencies. */
export function createBridgeHandlers(deps: BridgeDeps) {
  const core = createResponders(deps);
  return { core, handlers: { ...core.handlers, ...createCompositeHandlers(deps, core) } };
}

const appDeps: BridgeDeps = {
  workspace: useWorkspaceStore,
  documents: useDocumentStore,
  margin: useMarginStore,
  tasks: useTasksStore,
  sources: useSourcesStore,
  bits: () => bitsStore,
  annotations: () => annotationsStore,
  appendAISourceAnnotations: (root, records) => annotationActions.appendAISourceAnnotations(root, records),
  storage: () => WorkspaceStorage,
  searchCatalogue,
  now: nowIso,
  makeId,
};

/** Subscribes the ten request events and starts publishing the served workspace; once per page. */
export const installBridgeResponders = createInstaller(appDeps, () => createBridgeHandlers(appDeps).handlers);
