// The queue through which any view asks the app frame to show a document, source, bit or
// annotation. The frame drains it whenever a workspace is open.
import { create } from 'zustand';

export interface NavigationRequest {
  kind: 'document' | 'source' | 'bit' | 'annotation';
  id: string;
  source_path?: string;
  annotation_owner_kind?: 'document' | 'source';
  annotation_owner_id?: string;
}

export const EMPTY_QUEUE: readonly NavigationRequest[] = Object.freeze([]);

export const useNavigationQueue = create<{ queue: readonly NavigationRequest[] }>(() => ({ queue: EMPTY_QUEUE }));

export function requestNavigation(request: NavigationRequest): void {
  useNavigationQueue.setState((state) => ({ queue: [...state.queue, request] }));
}

/** Takes every queued request, in order, and empties the queue. */
export function drainQueue(): readonly NavigationRequest[] {
  const { queue } = useNavigationQueue.getState();
  if (queue.length === 0) return EMPTY_QUEUE;
  useNavigationQueue.setState({ queue: EMPTY_QUEUE });
  return queue;
}
