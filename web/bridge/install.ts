// Installation of the ten listeners and the publishing of the served workspace.
import { isShell, listen } from '../core';
import type { BridgeDeps } from './deps';
import { effectiveBridgePath, makeBridgeResponder, publishBridgeReadiness, type Handler, type Payload } from './responders';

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
    deps.workspace.subscribe((state) => {
      const next = effectiveBridgePath(state.workspace);
      if (next === published) return;
      published = next;
      void publishBridgeReadiness(next);
    });
  };
}
