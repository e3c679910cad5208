// The files a PDF source's reader reads beside its Markdown: the PDF's bytes and the provenance
// sidecar that maps each block to its page.
import { useEffect, useState } from 'react';

import { createLogger, errorMessage, isNotFoundError } from '../../core';
import { sourceFormat, WorkspaceStorage, type ProvSidecar, type SourceRecord } from '../../workspace';
import { MarkdownReader, preloadPdfReader } from './lazyReaders';

const log = createLogger('sources.pdf');

export type PdfBytesState = { status: 'loading' } | { status: 'ready'; bytes: Uint8Array } | { status: 'missing' } | { status: 'error'; message: string };

/** How long bytes read ahead wait for their reader before they are let go. */
export const PREFETCH_KEEP_MS = 10_000;

let prefetched: { key: string; bytes: Promise<Uint8Array> } | null = null;
const prefetchKey = (workspacePath: string, sourcePath: string) => `${workspacePath}\n${sourcePath}`;

/**
 * Starts what opening a PDF source needs while its text is still being read: the PDF's bytes,
 * the reader's code and pdf.js's worker. The reader that opens next takes the bytes; read ahead
 * and never taken, they are dropped after a while. For any other source only the Markdown
 * reader's code is loaded.
 */
export function prefetchSourcePdf(workspacePath: string, source: SourceRecord): void {
  if (sourceFormat(source) !== 'pdf') {
    // The view loads it again and reports what fails.
    MarkdownReader.preload().catch(() => undefined);
    return;
  }
  preloadPdfReader({ startWorker: true });
  const key = prefetchKey(workspacePath, source.path);
  if (prefetched?.key === key) return;
  const entry = { key, bytes: WorkspaceStorage.readSourcePdfBytes(workspacePath, source.path) };
  // A failure is reported by the reader that takes the bytes.
  entry.bytes.catch(() => undefined);
  prefetched = entry;
  setTimeout(() => {
    if (prefetched === entry) prefetched = null;
  }, PREFETCH_KEEP_MS);
}

function readPdfBytes(workspacePath: string, sourcePath: string): Promise<Uint8Array> {
  const key = prefetchKey(workspacePath, sourcePath);
  if (prefetched?.key !== key) return WorkspaceStorage.readSourcePdfBytes(workspacePath, sourcePath);
  const { bytes } = prefetched;
  prefetched = null;
  return bytes;
}

export function useSourcePdfBytes(workspacePath: string | null, source: SourceRecord): PdfBytesState {
  const [state, setState] = useState<PdfBytesState>({ status: 'loading' });
  useEffect(() => {
    if (!workspacePath) {
      setState({ status: 'missing' });
      return;
    }
    let cancelled = false;
    setState({ status: 'loading' });
    readPdfBytes(workspacePath, source.path).then(
      (bytes) => !cancelled && setState({ status: 'ready', bytes }),
      (error: unknown) => {
        if (cancelled) return;
        if (isNotFoundError(error)) return setState({ status: 'missing' });
        log.error('readSourcePdfBytes failed', { path: source.path, error: errorMessage(error) });
        setState({ status: 'error', message: errorMessage(error) });
      },
    );
    return () => {
      cancelled = true;
    };
  }, [workspacePath, source.path]);
  return state;
}

export function useSourceProv(workspacePath: string | null, source: SourceRecord | null): ProvSidecar | null {
  const [prov, setProv] = useState<ProvSidecar | null>(null);
  const isPdf = source !== null && sourceFormat(source) === 'pdf';
  const path = source?.path ?? null;
  useEffect(() => {
    setProv(null);
    if (!workspacePath || !path || !isPdf) return;
    let cancelled = false;
    WorkspaceStorage.readSourceProv(workspacePath, path).then(
      (value) => !cancelled && setProv(value),
      (error: unknown) => {
        if (!cancelled && !isNotFoundError(error)) log.warn('readSourceProv failed', { path, error: errorMessage(error) });
      },
    );
    return () => {
      cancelled = true;
    };
  }, [workspacePath, path, isPdf]);
  return prov;
}

