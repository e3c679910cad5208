// Minimal hook renderer for unit tests, on react-dom directly.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

export interface HookHandle<P, R> {
  readonly result: { current: R };
  rerender(props: P): void;
  unmount(): void;
}

export function renderHook<P, R>(
  hook: (props: P) => R,
  initialProps: P,
  wrapper?: (children: ReactNode) => ReactNode,
): HookHandle<P, R> {
  const result = { current: undefined as R };
  const container = document.createElement('div');
  document.body.appendChild(container);
  const root: Root = createRoot(container);

  function Probe({ props }: { props: P }) {
    result.current = hook(props);
    return null;
  }
  const render = (props: P) => {
    const element = <Probe props={props} />;
    act(() => root.render(wrapper ? wrapper(element) : element));
  };
  render(initialProps);

  return {
    result,
    rerender: render,
    unmount: () => {
      act(() => root.unmount());
      container.remove();
    },
  };
}

/** Lets pending promise callbacks run inside act. */
export async function flush(): Promise<void> {
  await act(async () => {
    await Promise.resolve();
    await Promise.resolve();
  });
}
