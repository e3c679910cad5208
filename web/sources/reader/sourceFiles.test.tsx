import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { renderHook } from '../../core/testing/renderHook';
import { setWorkspaceStorageImpl, type SourceRecord, type WorkspaceStorageImpl } from '../../workspace';
import { prefetchSourcePdf, useSourcePdfBytes } from './sourceFiles';

vi.mock('./PdfReader', () => ({ warmPdfWorker: vi.fn() }));

const pdf = (id: string) => ({ id, title: id, path: `sources/${id}.md`, format: 'pdf' }) as SourceRecord;

afterEach(() => setWorkspaceStorageImpl(null));

function storageReading(read: (root: string, path: string) => Promise<Uint8Array>) {
  const spy = vi.fn(read);
  setWorkspaceStorageImpl({ readSourcePdfBytes: spy } as unknown as WorkspaceStorageImpl);
  return spy;
}

async function bytesOf(source: SourceRecord) {
  const hook = renderHook(() => useSourcePdfBytes('/ws', source), undefined);
  await act(async () => {});
  const state = hook.result.current;
  hook.unmount();
  return state;
}

describe('reading a PDF source ahead of its reader', () => {
  it('the next reader of that source takes the bytes read ahead, once; other sources read their own', async () => {
    let reads = 0;
    const read = storageReading(async () => new Uint8Array([++reads]));
    prefetchSourcePdf('/ws', pdf('a'));
    prefetchSourcePdf('/ws', pdf('a'));
    expect(read).toHaveBeenCalledTimes(1);
    expect(await bytesOf(pdf('b'))).toEqual({ status: 'ready', bytes: new Uint8Array([2]) });
    expect(await bytesOf(pdf('a'))).toEqual({ status: 'ready', bytes: new Uint8Array([1]) });
    expect(await bytesOf(pdf('a'))).toEqual({ status: 'ready', bytes: new Uint8Array([3]) });
  });

  it('a failed read ahead is reported by the reader, and a Markdown source reads nothing', async () => {
    const read = storageReading(async () => {
      throw new Error('No such file or directory (os error 2)');
    });
    prefetchSourcePdf('/ws', { ...pdf('md'), format: 'markdown' });
    expect(read).not.toHaveBeenCalled();
    prefetchSourcePdf('/ws', pdf('gone'));
    expect(await bytesOf(pdf('gone'))).toEqual({ status: 'missing' });
    expect(read).toHaveBeenCalledTimes(1);
  });
});
