import { act, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';

import { lazyWithPreload } from './lazyPreload';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const Greeting = ({ name }: { name: string }) => <p>hello {name}</p>;

function mount(node: React.ReactNode) {
  const container = document.createElement('div');
  document.body.appendChild(container);
  const root = createRoot(container);
  act(() => root.render(<Suspense fallback={<p>loading</p>}>{node}</Suspense>));
  return { container, unmount: () => act(() => root.unmount()) };
}

let mounted: Array<() => void> = [];
afterEach(() => {
  for (const unmount of mounted) unmount();
  mounted = [];
  document.body.innerHTML = '';
});

describe('lazyWithPreload', () => {
  it('renders at once, without the fallback, once its code is preloaded', async () => {
    let loads = 0;
    const View = lazyWithPreload(async () => {
      loads++;
      return Greeting;
    });
    await View.preload();
    await View.preload();
    const { container, unmount } = mount(<View name="pdf" />);
    mounted.push(unmount);
    expect(container.textContent).toBe('hello pdf');
    expect(loads).toBe(1);
  });

  it('suspends until its code is there when it renders first', async () => {
    let release: (component: typeof Greeting) => void = () => {};
    const View = lazyWithPreload(() => new Promise<typeof Greeting>((resolve) => (release = resolve)));
    const { container, unmount } = mount(<View name="md" />);
    mounted.push(unmount);
    expect(container.textContent).toBe('loading');
    await act(async () => release(Greeting));
    expect(container.textContent).toBe('hello md');
  });

  it('lets a later preload try again after a failed load', async () => {
    let attempt = 0;
    const View = lazyWithPreload(async () => {
      if (++attempt === 1) throw new Error('offline');
      return Greeting;
    });
    await expect(View.preload()).rejects.toThrow('offline');
    await expect(View.preload()).resolves.toBe(Greeting);
    const { container, unmount } = mount(<View name="again" />);
    mounted.push(unmount);
    expect(container.textContent).toBe('hello again');
  });
});
