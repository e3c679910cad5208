import { MantineProvider } from '@mantine/core';
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setWorkspaceStorageImpl, useWorkspaceStore, type DocumentRecord, type WorkspaceStorageImpl } from '../workspace';
import { EditorPane, DOCUMENT_SAVE_DEBOUNCE_MS } from './EditorPane';
import { activeEditorHandle } from './handle';
import { useDocumentStore } from './stores';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const ROOT = '/ws';
const PATH = 'documents/Drafts/Draft.md';
const record: DocumentRecord = {
  id: 'd1',
  title: 'Draft',
  folder_id: 'f1',
  created_at: '2024-01-01T00:00:00.000Z',
  updated_at: '2024-01-01T00:00:00.000Z',
  last_opened_at: '2024-01-01T00:00:00.000Z',
  body: 'First paragraph here.\n',
};

let root: Root;
let container: HTMLDivElement;
const saved: DocumentRecord[] = [];
const states: Uint8Array[] = [];
let failSaves = false;

function render(node: ReactNode) {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  act(() => root.render(<MantineProvider env="test">{node}</MantineProvider>));
}

beforeEach(async () => {
  saved.length = 0;
  states.length = 0;
  failSaves = false;
  setWorkspaceStorageImpl({
    loadDocument: async () => record,
    loadDocumentState: async () => null,
    saveDocument: async (_root: string, _path: string, document: DocumentRecord) => {
      if (failSaves) throw new Error('disk full');
      saved.push(document);
    },
    saveDocumentState: async (_root: string, _id: string, bytes: Uint8Array) => void states.push(bytes),
  } as unknown as WorkspaceStorageImpl);
  useWorkspaceStore.setState({ workspace: { rootPath: ROOT, folders: [], settings: {} as never } });
  await useDocumentStore.getState().openDocument(ROOT, PATH);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  useDocumentStore.getState().closeDocument();
  setWorkspaceStorageImpl(null);
  vi.useRealTimers();
});

const pane = () => <EditorPane leftPanelOpened rightPanelOpened={false} findOpen={false} onOpenFind={() => {}} onCloseFind={() => {}} />;

describe('editor pane', () => {
  it('shows the document, registers its handle and saves an edit after the pause', async () => {
    render(pane());
    await vi.waitFor(() => expect(activeEditorHandle()).not.toBeNull());
    expect(container.textContent).toContain('First paragraph here.');
    vi.useFakeTimers();
    act(() => {
      activeEditorHandle()?.appendBitBlocks('Added by a bit.');
    });
    act(() => void vi.advanceTimersByTime(0));
    expect(useDocumentStore.getState().dirty).toBe(true);
    expect(useDocumentStore.getState().document?.body).toContain('Added by a bit.');
    expect(saved).toHaveLength(0);
    await act(async () => void (await vi.advanceTimersByTimeAsync(DOCUMENT_SAVE_DEBOUNCE_MS)));
    expect(saved.at(-1)?.body).toContain('Added by a bit.');
    expect(states.length).toBeGreaterThan(0);
    expect(useDocumentStore.getState().dirty).toBe(false);
  });

  it('a failed save keeps the text, says so, and the next edit saves again', async () => {
    render(pane());
    await vi.waitFor(() => expect(activeEditorHandle()).not.toBeNull());
    vi.useFakeTimers();
    failSaves = true;
    act(() => void activeEditorHandle()?.appendBitBlocks('Kept despite the failure.'));
    await act(async () => void (await vi.advanceTimersByTimeAsync(DOCUMENT_SAVE_DEBOUNCE_MS + 10)));
    expect(container.querySelector('[data-testid="editor-save-error"]')?.textContent).toContain('Failed to save documents/Drafts/Draft.md: disk full');
    expect(useDocumentStore.getState().dirty).toBe(true);
    failSaves = false;
    act(() => void activeEditorHandle()?.appendBitBlocks('One more.'));
    await act(async () => void (await vi.advanceTimersByTimeAsync(DOCUMENT_SAVE_DEBOUNCE_MS + 10)));
    expect(saved.at(-1)?.body).toContain('Kept despite the failure.');
    expect(saved.at(-1)?.body).toContain('One more.');
    expect(container.querySelector('[data-testid="editor-save-error"]')).toBeNull();
  });

  it('shows the empty states', async () => {
    useDocumentStore.getState().closeDocument();
    render(pane());
    expect(container.textContent).toContain('Select a document from the sidebar');
    act(() => useWorkspaceStore.setState({ workspace: null }));
    expect(container.textContent).toContain('Open a workspace to begin');
  });
});
