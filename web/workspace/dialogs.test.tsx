import { MantineProvider } from '@mantine/core';
import { act, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';

import '../core/testing/renderHook';
import { NewDocumentDialog, NewProjectDialog } from './dialogs';
import { ExportDialog } from './exportDialog';
import { CONDITION_WAIT } from '../core/testing/waits';

const cleanups: Array<() => void> = [];
afterEach(() => cleanups.splice(0).forEach((c) => c()));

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
      const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value')?.set;
      setter?.call(input, value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  return { button, type };
}

describe('the new-document and new-project dialogs', () => {
  it('create stays disabled while the title is blank and passes trimmed values', async () => {
    const onCreate = vi.fn(async () => true);
    const onClose = vi.fn();
    const ui = mount(<NewDocumentDialog opened onClose={onClose} onCreate={onCreate} />);
    expect(ui.button('Create').disabled).toBe(true);
    ui.type('Document title', '  Plan  ');
    ui.type('Initial inquiry', '   ');
    await act(async () => ui.button('Create').click());
    expect(onCreate).toHaveBeenCalledWith({ title: 'Plan', inquiry: null });
    expect(onClose).toHaveBeenCalled();
  });

  it('a failed creation keeps the dialog open', async () => {
    const onClose = vi.fn();
    const ui = mount(<NewProjectDialog opened onClose={onClose} onCreate={async () => null} />);
    ui.type('Folder name', ' Research ');
    await act(async () => ui.button('Create').click());
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('the export dialog', () => {
  it("copies the export from a button drawn with the kit's copy icon", async () => {
    const exporter = {
      buildArtifact: vi.fn(async () => ({ artifact: 'The exported text.', fileName: 'notes.md' })),
      copyArtifact: vi.fn(async () => true),
      saveArtifact: vi.fn(async () => true),
    };
    mount(<ExportDialog opened onClose={() => {}} targetPath="documents/notes.md" mode="agent" onModeChange={() => {}} exporter={exporter as never} />);
    await vi.waitFor(() => expect(document.querySelector('[aria-label="Copy export"]')).not.toBeNull(), CONDITION_WAIT);
    const button = document.querySelector<HTMLButtonElement>('[aria-label="Copy export"]')!;
    // An icon, not a character the interface font may lack.
    expect(button.textContent?.trim()).toBe('');
    expect(button.querySelector('svg')).not.toBeNull();
    await act(async () => button.click());
    expect(exporter.copyArtifact).toHaveBeenCalledWith('The exported text.');
  });
});
