// Runs the re-attach candidate search off the page's script thread: on a long body it takes a
// while, and the comment list must stay responsive meanwhile.
import { findReattachCandidates } from '../../workspace/reanchor';

interface Request {
  id: number;
  body: string;
  snapshot: string;
}

self.onmessage = (event: MessageEvent<Request>) => {
  const { id, body, snapshot } = event.data;
  let candidates: ReturnType<typeof findReattachCandidates> = [];
  try {
    candidates = findReattachCandidates(body, snapshot);
  } catch {
    candidates = [];
  }
  (self as unknown as Worker).postMessage({ id, candidates });
};
