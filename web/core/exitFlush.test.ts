import { afterEach, describe, expect, it } from 'vitest';

import { installExitFlush, onExitFlush, runExitFlush } from './exitFlush';

const removers: Array<() => void> = [];
function register(handler: () => Promise<void>): () => void {
  const remove = onExitFlush(handler);
  removers.push(remove);
  return remove;
}

afterEach(() => {
  while (removers.length) removers.pop()!();
  globalThis.__TAVLIN_EXIT_FLUSH__ = undefined;
});

describe('exit flush', () => {
  it('waits for every registered handler, slow ones included', async () => {
    const done: string[] = [];
    register(async () => {
      await new Promise((r) => setTimeout(r, 20));
      done.push('document');
    });
    register(async () => {
      done.push('margin');
    });
    expect(await runExitFlush()).toBe(0);
    expect(done.sort()).toEqual(['document', 'margin']);
  });

  it('runs the others when one rejects or throws, and counts the failures', async () => {
    const done: string[] = [];
    register(() => Promise.reject(new Error('disk full')));
    register(() => {
      throw new Error('sync throw');
    });
    register(async () => {
      done.push('margin');
    });
    expect(await runExitFlush()).toBe(2);
    expect(done).toEqual(['margin']);
  });

  it('no longer runs a handler once it is removed', async () => {
    let runs = 0;
    const remove = register(async () => {
      runs += 1;
    });
    await runExitFlush();
    remove();
    remove();
    await runExitFlush();
    expect(runs).toBe(1);
  });

  it('puts run and register on the global object the native shell calls', async () => {
    installExitFlush();
    let ran = false;
    const remove = globalThis.__TAVLIN_EXIT_FLUSH__!.register(async () => {
      ran = true;
    });
    removers.push(remove);
    expect(await globalThis.__TAVLIN_EXIT_FLUSH__!.run()).toBe(0);
    expect(ran).toBe(true);
  });
});
