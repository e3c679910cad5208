// How the frame carries out queued navigation requests, in order.
import { useEffect, useRef } from 'react';

import { drainQueue, useNavigationQueue, type NavigationRequest } from '../core/navigation';

export type MainView = 'editor' | 'recent' | 'bits' | 'sources' | 'tasks' | 'dialogues' | 'settings' | 'project';

export interface NavigationTargets {
  findDocumentPath(id: string): string | null;
  openDocument(path: string): Promise<void>;
  setMainView(view: MainView): void;
  selectSource(id: string): Promise<void> | void;
  revealComment(commentId: string): void;
  focusSourceAnnotation(sourceId: string, annotationId: string): void;
}

export async function handleNavigationRequests(requests: readonly NavigationRequest[], to: NavigationTargets): Promise<void> {
  for (const request of requests) {
    switch (request.kind) {
      case 'document': {
        const path = to.findDocumentPath(request.id);
        if (!path) break;
        to.setMainView('editor');
        await to.openDocument(path);
        break;
      }
      case 'source':
        to.setMainView('sources');
        await to.selectSource(request.id);
        break;
      case 'bit':
        to.setMainView('bits');
        break;
      case 'annotation': {
        const ownerId = request.annotation_owner_id;
        if (!request.annotation_owner_kind || !ownerId) break;
        if (request.annotation_owner_kind === 'document') {
          const path = to.findDocumentPath(ownerId);
          if (!path) break;
          to.setMainView('editor');
          await to.openDocument(path);
          to.revealComment(request.id);
        } else {
          to.focusSourceAnnotation(ownerId, request.id);
          to.setMainView('sources');
          await to.selectSource(ownerId);
        }
        break;
      }
    }
  }
}

/**
 * Drains the navigation queue whenever it holds requests and `active` (a workspace is open)
 * holds; requests that arrive earlier stay queued until then.
 */
export function useNavigationQueueConsumer(active: boolean, targets: NavigationTargets): void {
  const queue = useNavigationQueue((s) => s.queue);
  const latest = useRef(targets);
  latest.current = targets;
  useEffect(() => {
    if (!active || queue.length === 0) return;
    void handleNavigationRequests(drainQueue(), latest.current);
  }, [active, queue]);
}
