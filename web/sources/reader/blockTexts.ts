// The blocks of a PDF source's text, as highlights, find and selections count them. Parsing a
// long source takes long enough to hold up its first page, so it runs in a worker started for
// the one parse (and ended with it) while the pages are drawn; without workers (tests, an old
// web view) it runs on the page's thread.
import { useEffect, useState } from 'react';

import { createLogger, errorMessage } from '../../core';
import { bodyBlockTexts } from '../../workspace';

const log = createLogger('sources.pdf');

type Split = (body: string) => Promise<string[]>;

function onPageThread(body: string): Promise<string[]> {
  return new Promise((resolve) =>
    setTimeout(() => {
      try {
        resolve(bodyBlockTexts(body));
      } catch (error) {
        log.error('block texts failed', { error: errorMessage(error) });
        resolve([]);
      }
    }, 0),
  );
}

const inWorker: Split = (body) => {
  if (typeof Worker === 'undefined') return onPageThread(body);
  let worker: Worker;
  try {
    worker = new Worker(new URL('./blockTextsWorker.ts', import.meta.url), { type: 'module' });
  } catch (error) {
    log.warn('block texts worker unavailable', { error: errorMessage(error) });
    return onPageThread(body);
  }
  return new Promise<string[]>((resolve) => {
    worker.onmessage = (event: MessageEvent<{ blocks: string[] } | { error: string }>) => {
      worker.terminate();
      if ('blocks' in event.data) return resolve(event.data.blocks);
      log.warn('block texts worker failed', { error: event.data.error });
      resolve(onPageThread(body));
    };
    worker.onerror = (event) => {
      worker.terminate();
      log.warn('block texts worker failed', { error: String(event.message ?? event) });
      resolve(onPageThread(body));
    };
    worker.postMessage(body);
  });
};

let split: Split = inWorker;

/** Tests replace the split (a worker needs a built page); null restores it. */
export function setBlockTextsSplit(replacement: Split | null): void {
  split = replacement ?? inWorker;
  known.clear();
}

// The last split per source, so the reader opened again, or its second pane, has them at once.
const known = new Map<string, { body: string; blocks: string[] | null; promise: Promise<string[]> }>();
const KNOWN_LIMIT = 4;

function entryFor(docId: string, body: string) {
  const current = known.get(docId);
  if (current && current.body === body) return current;
  const entry = { body, blocks: null as string[] | null, promise: split(body) };
  void entry.promise.then((blocks) => (entry.blocks = blocks));
  known.delete(docId);
  known.set(docId, entry);
  while (known.size > KNOWN_LIMIT) known.delete(known.keys().next().value as string);
  return entry;
}

/** The body's blocks, split once per source and text whoever asks first. */
export function sourceBlockTexts(docId: string, body: string): Promise<readonly string[]> {
  return entryFor(docId, body).promise;
}

const NO_BLOCKS: readonly string[] = [];

/** The body's blocks: none until they are known, then all of them. */
export function useSourceBlockTexts(docId: string | null, body: string): readonly string[] {
  const key = docId !== null && body.trim() !== '' ? docId : null;
  const [state, setState] = useState<{ docId: string | null; body: string; blocks: readonly string[] }>(() => ({
    docId: key,
    body,
    blocks: (key !== null && known.get(key)?.body === body ? known.get(key)?.blocks : null) ?? NO_BLOCKS,
  }));
  useEffect(() => {
    if (key === null) return;
    const entry = entryFor(key, body);
    if (entry.blocks) return setState((s) => (s.docId === key && s.body === body && s.blocks === entry.blocks ? s : { docId: key, body, blocks: entry.blocks as string[] }));
    let cancelled = false;
    void entry.promise.then((blocks) => !cancelled && setState({ docId: key, body, blocks }));
    return () => {
      cancelled = true;
    };
  }, [key, body]);
  return state.docId === key && state.body === body ? state.blocks : NO_BLOCKS;
}
