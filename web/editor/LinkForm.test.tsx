import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { cleanupUi, click, fire, keyDown, renderUi } from '../ui/testing/render';
import { configureEditor, editorHooks, type MentionCandidateGroup } from './hooks';
import { LinkForm } from './LinkForm';

const GROUPS: MentionCandidateGroup[] = [
  {
    kind: 'document',
    label: 'Documents',
    icon: 'document',
    items: [
      { target_kind: 'document', target_id: 'doc-2', label: 'Harbour notes' },
      { target_kind: 'document', target_id: 'doc 3', label: 'Harbour plan' },
    ],
  },
  { kind: 'source', label: 'Sources', icon: 'book', items: [{ target_kind: 'source', target_id: 'src-1', label: 'Harbour survey', detail: 'pdf' }] },
];

const original = { ...editorHooks() };
let search: ReturnType<typeof vi.fn>;
beforeEach(() => {
  search = vi.fn((query: string) => (query.startsWith('harb') ? GROUPS : []));
  configureEditor({ mentionCandidates: search as never });
});
afterEach(() => {
  cleanupUi();
  configureEditor(original);
});

function mount(props: { initialUrl?: string; initialTitle?: string } = {}) {
  const onSubmit = vi.fn();
  renderUi(<LinkForm initialUrl={props.initialUrl ?? ''} initialTitle={props.initialTitle} excludeDocumentId="doc-1" onSubmit={onSubmit} />);
  return { onSubmit, url: () => document.querySelector('input[aria-label="URL"]') as HTMLInputElement };
}

function type(input: HTMLInputElement, value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set?.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const highlighted = () => document.querySelector('[role="option"][aria-selected="true"]')?.textContent;

describe('link form', () => {
  it.each([
    ['example.org', 'https://example.org'],
    ['  https://example.org/a  ', 'https://example.org/a'],
    ['mailto:me@example.org', 'mailto:me@example.org'],
    ['javascript:alert(1)', 'https://javascript:alert(1)'],
  ])('Enter submits the typed URL %j as %j', (typed, expected) => {
    const { onSubmit, url } = mount();
    type(url(), typed);
    keyDown(url(), { key: 'Enter' });
    expect(onSubmit).toHaveBeenCalledWith(expected, undefined);
  });

  it('a blank URL submits nothing', () => {
    const { onSubmit, url } = mount();
    type(url(), '   ');
    keyDown(url(), { key: 'Enter' });
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('"@" searches workspace items (the open document left out) and lists them grouped', () => {
    const { url } = mount();
    type(url(), '@harb');
    expect(search).toHaveBeenLastCalledWith('harb', 'doc-1');
    const groups = [...document.querySelectorAll('[role="group"]')].map((g) => g.getAttribute('aria-label'));
    expect(groups).toEqual(['Documents', 'Sources']);
    expect(highlighted()).toBe('Harbour notes');
    type(url(), '@zzz');
    expect(document.querySelector('[role="listbox"]')?.textContent).toBe('No matches');
  });

  it('arrows move the highlight round the list; Enter and Tab pick it as an internal link', () => {
    const { onSubmit, url } = mount();
    type(url(), '@harb');
    keyDown(url(), { key: 'ArrowUp' });
    expect(highlighted()).toContain('Harbour survey');
    keyDown(url(), { key: 'ArrowDown' });
    expect(highlighted()).toBe('Harbour notes');
    keyDown(url(), { key: 'ArrowDown' });
    expect(highlighted()).toBe('Harbour plan');
    keyDown(url(), { key: 'Enter', ctrlKey: true });
    expect(onSubmit).not.toHaveBeenCalled();
    keyDown(url(), { key: 'Tab' });
    expect(onSubmit).toHaveBeenLastCalledWith('morva://document/doc%203', undefined);
    keyDown(url(), { key: 'ArrowDown' });
    keyDown(url(), { key: 'Enter' });
    expect(onSubmit).toHaveBeenLastCalledWith('morva://source/src-1', undefined);
  });

  it('keys are ignored while the input method composes', () => {
    const { onSubmit, url } = mount();
    type(url(), '@harb');
    keyDown(url(), { key: 'ArrowDown', isComposing: true });
    keyDown(url(), { key: 'Enter', isComposing: true });
    expect(highlighted()).toBe('Harbour notes');
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('a click picks a candidate, and pressing in the list keeps the focus in the field', () => {
    const { onSubmit, url } = mount();
    type(url(), '@harb');
    const list = document.querySelector('[role="listbox"]') as HTMLElement;
    expect(fire(list, new MouseEvent('mousedown', { bubbles: true, cancelable: true }))).toBe(false);
    click([...document.querySelectorAll('[role="option"]')][1]);
    expect(onSubmit).toHaveBeenCalledWith('morva://document/doc%203', undefined);
  });

  it('editing a link shows its title and submits both', () => {
    const { onSubmit, url } = mount({ initialUrl: 'https://old.example', initialTitle: 'Old' });
    const title = document.querySelector('input[aria-label="Title"]') as HTMLInputElement;
    expect([url().value, title.value]).toEqual(['https://old.example', 'Old']);
    type(title, 'New title');
    type(url(), 'new.example');
    keyDown(title, { key: 'Enter' });
    expect(onSubmit).toHaveBeenCalledWith('https://new.example', 'New title');
  });
});
