// Suggested places to re-attach a comment whose text is gone. The search compares the stored
// snapshot with the whole body, which on a long document takes long enough to freeze the page:
// it runs in a worker, one request at a time per comment, and without workers (tests, an old web
// view) only on bodies short enough to search at once.
import { createLogger } from '../../core';
import { ANCHOR_CONTEXT_CHARS, findReattachCandidates, paragraphPlainTexts, type CommentAnchor, type ReattachCandidate } from '../../workspace';

const log = createLogger('reattach');

/** The longest body searched on the page's own thread when no worker can be started. */
export const INLINE_REATTACH_BODY_LIMIT = 20_000;

export interface Suggestion {
  candidate: ReattachCandidate;
  /** The stored anchor re-attaching to this place gives: the text and its surroundings. */
  anchor: Extract<CommentAnchor, { state: 'attached' }>;
}

type Search = (body: string, snapshot: string) => Promise<ReattachCandidate[]>;

let worker: Worker | null | undefined;
let nextId = 0;
const waiting = new Map<number, (candidates: ReattachCandidate[]) => void>();

function startWorker(): Worker | null {
  if (worker !== undefined) return worker;
  worker = null;
  if (typeof Worker === 'undefined') return worker;
  try {
    worker = new Worker(new URL('./reattachWorker.ts', import.meta.url), { type: 'module' });
    worker.onmessage = (event: MessageEvent<{ id: number; candidates: ReattachCandidate[] }>) => {
      waiting.get(event.data.id)?.(event.data.candidates);
      waiting.delete(event.data.id);
    };
    worker.onerror = (event) => {
      log.warn('reattach_worker_failed', { error: String(event.message ?? event) });
      for (const done of waiting.values()) done([]);
      waiting.clear();
      worker?.terminate();
      worker = null;
    };
  } catch (error) {
    log.warn('reattach_worker_unavailable', { error: String(error) });
    worker = null;
  }
  return worker;
}

const inWorker: Search = (body, snapshot) => {
  const w = startWorker();
  if (!w) return Promise.resolve(body.length <= INLINE_REATTACH_BODY_LIMIT ? findReattachCandidates(body, snapshot) : []);
  const id = ++nextId;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    w.postMessage({ id, body, snapshot });
  });
};

let search: Search = inWorker;

/** Tests replace the search (a worker needs a built page). */
export function setReattachSearch(replacement: Search | null): void {
  search = replacement ?? inWorker;
}

// The last answer per snapshot, so a list re-rendering does not search the same body again.
const cache = new Map<string, { body: string; suggestions: Suggestion[] }>();
const CACHE_LIMIT = 32;

/** The suggestions for a snapshot in a body, with the stored anchor each would give. */
export async function reattachSuggestions(body: string, snapshot: string): Promise<Suggestion[]> {
  const known = cache.get(snapshot);
  if (known && known.body === body) return known.suggestions;
  const candidates = await search(body, snapshot);
  const haystack = candidates.length > 0 ? paragraphPlainTexts(body).join('\n') : '';
  const suggestions = candidates.map((candidate) => {
    const start = candidate.anchor.start.offset;
    const end = candidate.anchor.end.offset;
    return {
      candidate,
      anchor: {
        state: 'attached' as const,
        text_snapshot: candidate.anchor.text_snapshot,
        prefix: haystack.slice(Math.max(0, start - ANCHOR_CONTEXT_CHARS), start).split('\n').pop() ?? '',
        suffix: haystack.slice(end, end + ANCHOR_CONTEXT_CHARS).split('\n')[0] ?? '',
      },
    };
  });
  cache.delete(snapshot);
  if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
  cache.set(snapshot, { body, suggestions });
  return suggestions;
}
