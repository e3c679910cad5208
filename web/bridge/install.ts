// Installation of the ten listeners and the publishing of the served workspace.
import { isShell, listen } from '../core';
import type { BridgeDeps } from './deps';
import {
  effectiveBridgePath,
  makeBridgeResponder,
  publishBridgeReadiness,
  reportBridgeDocumentsChanged,
  type Handler,
  type Payload,
} from './responders';

export interface OperationHandlers {
  createSource: Handler;
  listBits: Handler;
  listSources: Handler;
  getProjectContext: Handler;
  getResearchBrief: Handler;
  listDocuments: Handler;
  listTasks: Handler;
  findReferences: Handler;
  listResolvedAnnotations: Handler;
  findPapers: Handler;
}

// Operation name and its handler, in the order the listeners are subscribed.
const OPERATIONS: ReadonlyArray<[string, keyof OperationHandlers]> = [
  ['create-source', 'createSource'],
  ['list-bits', 'listBits'],
  ['list-sources', 'listSources'],
  ['get-project-context', 'getProjectContext'],
  ['get-research-brief', 'getResearchBrief'],
  ['list-documents', 'listDocuments'],
  ['list-tasks', 'listTasks'],
  ['find-references', 'findReferences'],
  ['list-resolved-annotations', 'listResolvedAnnotations'],
  ['find-papers', 'findPapers'],
];

export function createInstaller(deps: Pick<BridgeDeps, 'workspace'>, handlers: () => OperationHandlers) {
  let installed = false;
  let published: string | null = null;

  return function installBridgeResponders(): void {
    if (installed || !isShell) return;
    installed = true;
    const all = handlers();
    for (const [name, key] of OPERATIONS) {
      const snake = name.replace(/-/gu, '_');
      const respond = makeBridgeResponder(`bridge_respond_${snake}`, `respond_${snake}_failed`, all[key]);
      void listen<Payload>(`tavlin://bridge/${name}-request`, (event) => void respond(event.payload ?? {}));
    }
    published = effectiveBridgePath(deps.workspace.getState().workspace);
    void publishBridgeReadiness(published);
    // The bridge keeps the last documents listing it was given and answers agents from it until
    // told that the list changed. The report is sent at once, before any later answer, so the
    // bridge never hands out a listing older than the list.
    let listed = deps.workspace.getState().documents;
    deps.workspace.subscribe((state) => {
      if (state.documents !== listed) {
        listed = state.documents;
        void reportBridgeDocumentsChanged();
      }
      const next = effectiveBridgePath(state.workspace);
      if (next === published) return;
      published = next;
      void publishBridgeReadiness(next);
    });
  };
}
