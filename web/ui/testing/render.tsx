// Component test helpers on react-dom directly: render inside the app theme, fire DOM events
// inside act, and look elements up by text with a bounded wait.
import { MantineProvider } from '@mantine/core';
import { act, type ReactElement, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';

import '../../core/testing/renderHook';
import { CONDITION_WAIT_MS } from '../../core/testing/waits';
import { appTheme } from '../theme';

export function ThemeWrapper({ children }: { children: ReactNode }) {
  return (
    <MantineProvider theme={appTheme} forceColorScheme="dark">
      {children}
    </MantineProvider>
  );
}

export interface Rendered {
  container: HTMLElement;
  rerender(element: ReactElement): void;
  unmount(): void;
}

const mounted = new Set<Rendered>();

export function renderUi(element: ReactElement): Rendered {
  const container = document.createElement('div');
  document.body.appendChild(container);
  const root: Root = createRoot(container);
  act(() => root.render(<ThemeWrapper>{element}</ThemeWrapper>));
  const handle: Rendered = {
    container,
    rerender: (next) => act(() => root.render(<ThemeWrapper>{next}</ThemeWrapper>)),
    unmount: () => {
      if (!mounted.delete(handle)) return;
      act(() => root.unmount());
      container.remove();
    },
  };
  mounted.add(handle);
  return handle;
}

/** Unmounts everything `renderUi` mounted; call after each test. */
export function cleanupUi(): void {
  for (const handle of [...mounted]) handle.unmount();
  document.body.innerHTML = '';
}

/** Dispatches an event inside act; returns false when a handler prevented the default. */
export function fire(target: Element | Window, event: Event): boolean {
  let result = true;
  act(() => {
    result = target.dispatchEvent(event);
  });
  return result;
}

export const keyDown = (target: Element, init: KeyboardEventInit) =>
  fire(target, new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));

export const click = (target: Element, init: MouseEventInit = {}) =>
  fire(target, new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));

export const contextMenu = (target: Element, init: MouseEventInit = {}) =>
  fire(target, new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, ...init }));

/** The innermost element whose own text is `text`, or null. */
export function queryByText(text: string, root: ParentNode = document.body): HTMLElement | null {
  const all = Array.from(root.querySelectorAll<HTMLElement>('*'));
  return all.find((element) => Array.from(element.childNodes).some((node) => node.nodeType === 3 && node.textContent?.trim() === text)) ?? null;
}

export function getByText(text: string, root?: ParentNode): HTMLElement {
  const found = queryByText(text, root);
  if (!found) throw new Error(`no element with text "${text}"`);
  return found;
}

/** Waits (at most `timeoutMs`), letting timers run inside act, until `probe` gives a value. */
export async function findBy<T>(what: string, probe: () => T | null | undefined | false, timeoutMs = CONDITION_WAIT_MS): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = probe();
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`no ${what} within ${timeoutMs} ms`);
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 10));
    });
  }
}

/** Waits (at most `timeoutMs`) for an element with the text to appear. */
export function findByText(text: string, timeoutMs = CONDITION_WAIT_MS): Promise<HTMLElement> {
  return findBy(`element with text "${text}"`, () => queryByText(text), timeoutMs);
}

/** Lets timers and animation frames up to `ms` run inside act (real time, so keep it short). */
export async function settle(ms = 0): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, ms));
  });
}
