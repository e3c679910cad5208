import { MantineProvider } from '@mantine/core';
import { act, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';

import '../core/testing/renderHook';
import { notifications } from '../core';
import { installFakeShell, type FakeShell } from '../core/testing/fakeShell';
import type { MenuEntry } from '../ui';
import type { SourceRecord } from '../workspace';
import { DoiImportDialog, PasteSourceDialog, SourceImportPanel, ZoteroImportDialog } from './ImportPanel';
import { preloadPdfReader } from './reader/lazyReaders';
import { useSourcesStore } from './store';

vi.mock('./reader/lazyReaders', async (original) => ({ ...(await original<typeof import('./reader/lazyReaders')>()), preloadPdfReader: vi.fn(() => Promise.resolve()) }));

const cleanups: Array<() => void> = [];
afterEach(() => {
  cleanups.splice(0).forEach((c) => c());
  vi.restoreAllMocks();
});

function shell(): FakeShell {
  const fake = installFakeShell();
  cleanups.push(() => fake.uninstall());
  return fake;
}

function mount(node: ReactNode) {
  const container = document.createElement('div');
  document.body.appendChild(container);
  const root = createRoot(container);
  act(() => root.render(<MantineProvider env="test">{node}</MantineProvider>));
  cleanups.push(() => {
    act(() => root.unmount());
    container.remove();
  });
  const byLabel = (label: string) => {
    const el = [...document.querySelectorAll('label')].find((l) => l.textContent === label);
    return document.getElementById(el?.htmlFor ?? '') as HTMLInputElement | HTMLTextAreaElement;
  };
  const button = (name: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === name) as HTMLButtonElement;
  const type = (label: string, value: string) =>
    act(() => {
      const input = byLabel(label);
      Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value')?.set?.call(input, value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));
  return { button, type, settle };
}

describe('the import dialogs', () => {
  it('"Create" waits for both a title and a body', () => {
    const ui = mount(<PasteSourceDialog opened workspacePath="/ws" onClose={() => {}} />);
    expect(ui.button('Create').disabled).toBe(true);
    ui.type('Title', 'Notes');
    expect(ui.button('Create').disabled).toBe(true);
    ui.type('Body', '   ');
    expect(ui.button('Create').disabled).toBe(true);
    ui.type('Body', 'Some text');
    expect(ui.button('Create').disabled).toBe(false);
  });

  it('a DOI that Crossref does not know warns and leaves the dialog open', async () => {
    const fake = shell();
    fake.handle('crossref_resolve', () => {
      throw 'Crossref: no work for DOI 10.1/none';
    });
    const notify = vi.spyOn(notifications, 'notify').mockReturnValue('n');
    const onClose = vi.fn();
    const ui = mount(<DoiImportDialog opened workspacePath="/ws" onClose={onClose} />);
    expect(ui.button('Import').disabled).toBe(true);
    ui.type('DOI', ' 10.1/none ');
    await act(async () => ui.button('Import').click());
    await ui.settle();
    expect(fake.calls.find((c) => c.cmd === 'crossref_resolve')?.args).toEqual({ doi: '10.1/none' });
    expect(notify).toHaveBeenCalledWith('warning', 'Crossref: no work for DOI 10.1/none', 5000);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('selects the DOI kept from the last import when the field takes the focus, so typing replaces it', () => {
    mount(<DoiImportDialog opened workspacePath="/ws" onClose={() => {}} />);
    const input = document.querySelector<HTMLInputElement>('input[placeholder="10.1371/journal.pone.0000308"]')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set?.call(input, '10.1000/kept');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() => {
      input.blur();
      input.focus();
    });
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, '10.1000/kept'.length]);
  });

  it('the Zotero dialog explains a library list it cannot get, and lists the libraries it gets', async () => {
    const fake = shell();
    fake.handle('zotero_list_libraries', () => {
      throw 'Zotero API key not configured. Set TAVLIN_ZOTERO_API_KEY (dev) or add it in Settings.';
    });
    const ui = mount(<ZoteroImportDialog opened workspacePath="/ws" onClose={() => {}} />);
    await ui.settle();
    expect(document.body.textContent).toContain(
      "Couldn't reach Zotero. Add your API key and user ID in Settings → Reference managers. (Zotero API key not configured. Set TAVLIN_ZOTERO_API_KEY (dev) or add it in Settings.)",
    );
    expect(ui.button('Import').disabled).toBe(true);

    cleanups.splice(0).forEach((c) => c());
    const again = shell();
    again.handle('zotero_list_libraries', () => [
      { kind: 'user', id: '1', name: 'My Library' },
      { kind: 'group', id: '7', name: 'Lab' },
    ]);
    const ui2 = mount(<ZoteroImportDialog opened workspacePath="/ws" onClose={() => {}} />);
    await ui2.settle();
    expect(document.body.textContent).toContain('Your library');
    expect(document.body.textContent).toContain('Group library');
    expect((document.querySelector('input[value="user:1"]') as HTMLInputElement).checked).toBe(true);
    expect(ui2.button('Import').disabled).toBe(false);
  });
});

describe('a file import', () => {
  // Idle callbacks are run when the test says so.
  function idleQueue() {
    const queued: Array<() => void> = [];
    const target = globalThis as { requestIdleCallback?: unknown };
    const before = target.requestIdleCallback;
    target.requestIdleCallback = (fn: () => void) => queued.push(fn);
    cleanups.push(() => void (target.requestIdleCallback = before));
    return { runAll: () => queued.splice(0).forEach((fn) => fn()), size: () => queued.length };
  }

  it.each([
    { what: 'of a PDF gets the PDF reader ready in a quiet moment while it runs', label: 'Import PDF...', store: 'importPdfSource', warmed: true },
    { what: 'of a Markdown file leaves the PDF reader alone', label: 'Import file...', store: 'importMarkdownSource', warmed: false },
  ] as const)('$what', async ({ label, store, warmed }) => {
    const fake = shell();
    fake.handle('plugin:dialog|open', () => '/home/writer/paper.file');
    const idle = idleQueue();
    vi.mocked(preloadPdfReader).mockClear();
    let finish: (source: SourceRecord | null) => void = () => {};
    const imported = vi.spyOn(useSourcesStore.getState(), store).mockImplementation(() => new Promise<SourceRecord | null>((resolve) => (finish = resolve)));
    // The caller's own code comes in when the test says so.
    let viewIn: () => void = () => {};
    const started = vi.fn(() => new Promise<void>((resolve) => (viewIn = resolve)));
    let items: MenuEntry[] = [];
    function Menu() {
      const panel = SourceImportPanel({ workspacePath: '/ws', onPdfImportStarted: started });
      items = panel.menuItems;
      return <>{panel.modal}</>;
    }
    mount(<Menu />);
    const item = items.find((entry): entry is MenuEntry & { onSelect: () => void } => 'label' in entry && entry.label === label);
    await act(async () => item?.onSelect());
    await vi.waitFor(() => expect(imported).toHaveBeenCalled());
    // Nothing before the page is quiet; then, with the import still running, whatever the caller
    // has to get ready, the reader's code, and pdf.js's worker and its first parse, each in a
    // quiet moment of its own once the one before is done: two chunks loaded together are
    // compiled in one long task.
    expect(preloadPdfReader).not.toHaveBeenCalled();
    await act(async () => idle.runAll());
    if (warmed) {
      expect(started).toHaveBeenCalledTimes(1);
      expect(preloadPdfReader).not.toHaveBeenCalled();
      expect(idle.size()).toBe(0);
      await act(async () => viewIn());
      await vi.waitFor(() => expect(idle.size()).toBe(1));
      expect(preloadPdfReader).not.toHaveBeenCalled();
      idle.runAll();
      await vi.waitFor(() => expect(vi.mocked(preloadPdfReader).mock.calls).toEqual([[]]));
      await vi.waitFor(() => expect(idle.size()).toBe(1));
      idle.runAll();
      await vi.waitFor(() => expect(vi.mocked(preloadPdfReader).mock.calls).toEqual([[], [{ startWorker: true, warmPages: true }]]));
    } else {
      expect(preloadPdfReader).not.toHaveBeenCalled();
      expect(started).not.toHaveBeenCalled();
    }
    await act(async () => finish(null));
    expect(document.querySelector('[data-testid="source-import-progress"]')).toBeNull();
  });
});
