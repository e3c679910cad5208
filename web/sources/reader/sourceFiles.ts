// The files a PDF source's reader reads beside its Markdown: the PDF's bytes and the provenance
// sidecar that maps each block to its page.
import { useEffect, useState } from 'react';

import { createLogger, errorMessage, isNotFoundError } from '../../app';
import { sourceFormat, WorkspaceStorage, type ProvSidecar, type SourceRecord } from '../../workspace';

const log = createLogger('sources.pdf');

export type PdfBytesState = { status: 'loading' } | { status: 'ready'; bytes: Uint8Array } | { status: 'missing' } | { status: 'error'; message: string };

export function useSourcePdfBytes(workspacePath: string | null, source: SourceRecord): PdfBytesState {
  const [state, setState] = useState<PdfBytesState>({ status: 'loading' });
  useEffect(() => {
    if (!workspacePath) {
      setState({ status: 'missing' });
      return;
    }
    let cancelled = false;
    setState({ status: 'loading' });
    WorkspaceStorage.readSourcePdfBytes(workspacePath, source.path).then(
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

