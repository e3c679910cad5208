import { describe, expect, it, vi } from 'vitest';

import type { DocumentListEntry, DocumentRecord } from './files';
import { Annotation } from './schemas';
import { appEvents } from '../core';
import { BUILD_CHUNK_DOCUMENTS, createSearchIndexStore, followDocumentList, subscribeSearchIndex } from './searchIndex';
import { CONDITION_WAIT } from '../core/testing/waits';

const listed = (id: string): DocumentListEntry => ({ id, title: id, folder_id: 'f', relativePath: `documents/${id}.md`, updated_at: 't' });
const record = (id: string, inquiry?: string): DocumentRecord => ({
  id,
  title: `Title ${id}`,
  folder_id: 'f',
  created_at: 't',
  updated_at: 't',
  last_opened_at: 't',
  body: '',
  ...(inquiry ? { inquiry } : {}),
});
const comment = (id: string, body: string, over: object = {}) =>
  Annotation.parse({
    id,
    target_kind: 'document',
    target: { kind: 'document', document_id: 'doc-a' },
    anchor: { state: 'doc-level', scope: 'document' },
    body,
    created_at: 't',
    updated_at: 't',
    ...over,
  });

function setup(annotations: Annotation[] = []) {
  const docs = [listed('doc-a'), listed('doc-b')];
  const loadDocument = vi.fn(async (_root: string, path: string) => {
    if (path.includes('doc-b')) throw new Error('broken');
    return record('doc-a', ' Why? ');
  });
  const store = createSearchIndexStore({ loadDocument, documents: () => docs, annotations: () => annotations, debounceMs: 10 });
  return { store, loadDocument };
}

describe('the search index', () => {
  it('indexes documents and open comments, sharing one build per root', async () => {
    const { store, loadDocument } = setup([
      comment('cm-1', 'First line\nmore'),
      comment('cm-2', ''),
      comment('cm-3', 'resolved', { lifecycle: 'resolved' }),
    ]);
    await Promise.all([store.getState().buildIndex('/ws'), store.getState().buildIndex('/ws')]);
    expect(loadDocument).toHaveBeenCalledTimes(2);
    expect(store.getState().status).toBe('ready');
    expect(store.getState().entries).toEqual([
      { kind: 'document', id: 'doc-doc-a', docId: 'doc-a', docRelativePath: 'documents/doc-a.md', docTitle: 'Title doc-a', preview: 'Why?', searchText: 'Title doc-a Why?' },
      expect.objectContaining({ id: 'comment-doc-a-cm-1', preview: 'First line', searchText: 'First line\nmore' }),
      expect.objectContaining({ id: 'comment-doc-a-cm-2', preview: '(empty comment in Title doc-a)', searchText: '' }),
    ]);
  });

  it('a reset during a build discards its results', async () => {
    const { store } = setup();
    const build = store.getState().buildIndex('/ws');
    store.getState().reset();
    await build;
    expect(store.getState()).toMatchObject({ status: 'idle', entries: [], rootPath: null });
  });

  it('a large workspace is built from bulk loads, chunk by chunk, with the same entries and skips', async () => {
    const docs = Array.from({ length: BUILD_CHUNK_DOCUMENTS + 3 }, (_, i) => listed(`doc-${i}`));
    const loadDocument = vi.fn(async () => record('never'));
    const loadDocuments = vi.fn(async (_root: string, paths: readonly string[]) =>
      paths.map((path) => (path.endsWith('doc-1.md') ? new Error('broken') : record(path.slice('documents/'.length, -3), 'Why?'))),
    );
    const store = createSearchIndexStore({ loadDocument, loadDocuments, documents: () => docs, annotations: () => [] });
    await store.getState().buildIndex('/ws');
    expect(loadDocument).not.toHaveBeenCalled();
    expect(loadDocuments.mock.calls.map(([, paths]) => paths.length)).toEqual([BUILD_CHUNK_DOCUMENTS, 3]);
    const entries = store.getState().entries;
    expect(entries).toHaveLength(docs.length - 1);
    expect(entries[0]).toEqual({ kind: 'document', id: 'doc-doc-0', docId: 'doc-0', docRelativePath: 'documents/doc-0.md', docTitle: 'Title doc-0', preview: 'Why?', searchText: 'Title doc-0 Why?' });
    expect(entries.some((e) => e.docId === 'doc-1')).toBe(false);

    // A reset while a chunk loads ends the build with nothing stored.
    const again = createSearchIndexStore({ loadDocument, loadDocuments, documents: () => docs, annotations: () => [] });
    const build = again.getState().buildIndex('/ws');
    again.getState().reset();
    await build;
    expect(again.getState()).toMatchObject({ status: 'idle', entries: [] });
  });

  it('a burst of invalidations for one path loads the document once', async () => {
    const { store, loadDocument } = setup();
    await store.getState().buildIndex('/ws');
    loadDocument.mockClear();
    await Promise.all([1, 2, 3].map(() => store.getState().invalidatePath('/ws', 'documents/doc-a.md')));
    expect(loadDocument).toHaveBeenCalledTimes(1);
  });

  it('many documents changed at once are read again in one bulk load, the unreadable and the unlisted losing their entries', async () => {
    const docs = Array.from({ length: 40 }, (_, i) => listed(`doc-${i}`));
    let inquiry = 'Why?';
    const loadDocument = vi.fn(async () => record('never'));
    const loadDocuments = vi.fn(async (_root: string, paths: readonly string[]) =>
      paths.map((path) => (path.endsWith('doc-1.md') ? new Error('broken') : record(path.slice('documents/'.length, -3), inquiry))),
    );
    const store = createSearchIndexStore({ loadDocument, loadDocuments, documents: () => docs, annotations: () => [], debounceMs: 10 });
    await store.getState().buildIndex('/ws');
    loadDocuments.mockClear();
    const updates = vi.fn();
    const off = store.subscribe(updates);
    inquiry = 'How?';
    docs.pop(); // doc-39 left the list meanwhile
    await Promise.all(Array.from({ length: 40 }, (_, i) => store.getState().invalidatePath('/ws', `documents/doc-${i}.md`)));
    off();
    expect(loadDocument).not.toHaveBeenCalled();
    expect(loadDocuments.mock.calls.map(([, paths]) => paths.length)).toEqual([39]);
    expect(updates).toHaveBeenCalledTimes(1);
    const entries = store.getState().entries;
    expect(entries).toHaveLength(38);
    expect(entries.every((e) => e.preview === 'How?')).toBe(true);
    expect(entries.some((e) => e.docId === 'doc-1' || e.docId === 'doc-39')).toBe(false);
  });

  // A document changed again while an earlier reading of it (a bulk reading again, or the build)
  // is still under way: the later reading, which saw the change, is what the index keeps.
  it.each(['a reading again of many documents', 'the build'])('a change read while %s is under way is not undone by it', async (during) => {
    vi.useFakeTimers();
    try {
      const docs = [listed('doc-a'), listed('doc-b')];
      const inquiries = new Map([['doc-a', 'Before?'], ['doc-b', 'Other?']]);
      const read = (path: string) => record(path.slice('documents/'.length, -3), inquiries.get(path.slice('documents/'.length, -3)));
      let hold = during === 'the build';
      let release = () => {};
      const loadDocument = vi.fn(async (_root: string, path: string) => read(path));
      // What the files say when the bulk read starts, handed over only once released.
      const loadDocuments = vi.fn((_root: string, paths: readonly string[]) => {
        const texts = paths.map(read);
        if (!hold) return Promise.resolve(texts);
        return new Promise<DocumentRecord[]>((resolve) => (release = () => resolve(texts)));
      });
      const store = createSearchIndexStore({ loadDocument, loadDocuments, documents: () => docs, annotations: () => [], debounceMs: 10 });
      const built = store.getState().buildIndex('/ws');
      let first: Promise<unknown> = built;
      if (during !== 'the build') {
        await built;
        hold = true;
        first = Promise.all(docs.map((d) => store.getState().invalidatePath('/ws', d.relativePath)));
        await vi.advanceTimersByTimeAsync(10);
      }
      await vi.waitFor(() => expect(loadDocuments).toHaveBeenCalledTimes(during === 'the build' ? 1 : 2), CONDITION_WAIT);
      hold = false;
      inquiries.set('doc-a', 'After?');
      const second = store.getState().invalidatePath('/ws', 'documents/doc-a.md');
      await vi.advanceTimersByTimeAsync(10);
      release();
      await Promise.all([first, second]);
      expect(store.getState().entries.map((e) => [e.docId, e.preview])).toEqual(expect.arrayContaining([['doc-a', 'After?'], ['doc-b', 'Other?']]));
      expect(store.getState().entries).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('rename and remove act only while an index exists', () => {
    const { store } = setup();
    store.getState().renamePath('documents/doc-a.md', 'documents/x.md');
    expect(store.getState().entries).toEqual([]);
  });

  it('a file renamed over an indexed document replaces its entries', async () => {
    const { store } = setup([comment('cm-1', 'Note')]);
    await store.getState().buildIndex('/ws');
    store.setState({ entries: [...store.getState().entries, { ...store.getState().entries[0], id: 'doc-tmp', docId: 'tmp', docRelativePath: 'documents/.tmp.md' }] });
    store.getState().renamePath('documents/.tmp.md', 'documents/doc-a.md');
    expect(store.getState().entries.map((e) => [e.id, e.docRelativePath])).toEqual([['doc-tmp', 'documents/doc-a.md']]);
  });

  it('a ready index follows the document list: a new document, a new title and a removed one', async () => {
    const docs = [listed('doc-a')];
    const titles: Record<string, string> = { 'doc-a': 'Field notes', 'doc-c': 'Harbour survey' };
    const loadDocument = vi.fn(async (_root: string, path: string) => {
      const id = path.slice('documents/'.length, -'.md'.length);
      return { ...record(id), title: titles[id] };
    });
    const store = createSearchIndexStore({ loadDocument, documents: () => docs, annotations: () => [], debounceMs: 10 });
    await store.getState().buildIndex('/ws');
    const shown = () => store.getState().entries.map((e) => e.docTitle).sort();
    expect(shown()).toEqual(['Field notes']);
    // Made in the program: the list has it, no watcher reports it.
    docs.push({ ...listed('doc-c'), title: 'Harbour survey' });
    followDocumentList(store, [...docs]);
    await vi.waitFor(() => expect(shown()).toEqual(['Field notes', 'Harbour survey']), CONDITION_WAIT);
    // Retitled by a save of the open document.
    titles['doc-a'] = 'Tide tables';
    docs[0] = { ...docs[0], title: 'Tide tables' };
    followDocumentList(store, [...docs]);
    await vi.waitFor(() => expect(shown()).toEqual(['Harbour survey', 'Tide tables']), CONDITION_WAIT);
    loadDocument.mockClear();
    followDocumentList(store, [docs[1]]);
    expect(shown()).toEqual(['Harbour survey']);
    expect(loadDocument).not.toHaveBeenCalled();
  });

  it('a renamed document is found by its new title', async () => {
    const docs = [listed('doc-a')];
    let title = 'Field notes';
    const loadDocument = vi.fn(async () => ({ ...record('doc-a'), title }));
    const store = createSearchIndexStore({ loadDocument, documents: () => docs, annotations: () => [], debounceMs: 10 });
    const off = subscribeSearchIndex(store, () => docs);
    await store.getState().buildIndex('/ws');
    // The workspace store lists the document under its new path before it announces the rename.
    title = 'Harbour survey';
    docs[0] = { ...docs[0], title, relativePath: 'documents/harbour.md' };
    await appEvents.emit('documentPathRewritten', { oldPath: 'documents/doc-a.md', newPath: 'documents/harbour.md' });
    await vi.waitFor(() => expect(store.getState().entries).toEqual([expect.objectContaining({ docRelativePath: 'documents/harbour.md', docTitle: 'Harbour survey' })]), CONDITION_WAIT);
    expect(loadDocument).toHaveBeenLastCalledWith('/ws', 'documents/harbour.md');
    off();
  });
});
