import { describe, expect, it } from 'vitest';

import { MEMORY_CAP } from '../core';
import type { Memory } from '../workspace';
import { createMemoryStore, MemoryCapError, type MemoryStorage } from './memoryStore';

function fakeStorage(initial: Memory[] = []) {
  let records = initial;
  let fail = false;
  const writes: Memory[][] = [];
  const storage: MemoryStorage = {
    loadMemory: async () => structuredClone(records),
    saveMemory: async (_root, next) => {
      if (fail) throw new Error('write failed');
      writes.push(structuredClone([...next]));
      records = [...next];
    },
  };
  return { storage, writes, failWrites: (on: boolean) => (fail = on) };
}

const memory = (i: number, extra: Partial<Memory> = {}): Memory => ({
  id: `mem-${String(i).padStart(8, '0')}`,
  text: `Fact ${i}`,
  author: 'writer',
  created_at: `2024-01-01T00:00:${String(i).padStart(2, '0')}.000Z`,
  updated_at: `2024-01-01T00:00:${String(i).padStart(2, '0')}.000Z`,
  ...extra,
});

async function loaded(initial: Memory[] = []) {
  const fake = fakeStorage(initial);
  const store = createMemoryStore(() => fake.storage);
  await store.getState().loadMemory('/ws');
  return { store, ...fake };
}

describe('memory store', () => {
  it('returns the live memory that differs only in case and white space, writing nothing', async () => {
    const { store, writes } = await loaded([memory(1, { text: 'I write British English' })]);
    const again = await store.getState().createMemory({ text: '  i   WRITE british\nenglish ' });
    expect(again.id).toBe('mem-00000001');
    expect(writes).toHaveLength(0);
  });

  it('a deleted memory with the same text is no duplicate', async () => {
    const { store } = await loaded([memory(1, { text: 'Same', deleted_at: '2024-02-01T00:00:00.000Z' })]);
    const created = await store.getState().createMemory({ text: 'Same', kind: 'semantic', author: 'ai', provenance: { thread_id: 'th-1' } });
    expect(created).toMatchObject({ text: 'Same', kind: 'semantic', author: 'ai', provenance: { thread_id: 'th-1' } });
    expect(created.id).toMatch(/^mem-[0-9a-f]{8}$/u);
    expect(store.getState().memories.map((m) => m.text)).toEqual(['Same']);
  });

  it('refuses a memory past the cap until one is deleted, though the file keeps the deleted one', async () => {
    const full = Array.from({ length: MEMORY_CAP }, (_, i) => memory(i));
    const { store, writes } = await loaded(full);
    const refused = store.getState().createMemory({ text: 'One more' });
    await expect(refused).rejects.toBeInstanceOf(MemoryCapError);
    await expect(refused).rejects.toThrow('Memory is full (30). Remove an entry in Settings to add more.');
    await expect(refused).rejects.toMatchObject({ name: 'MemoryCapError', cap: 30 });

    await store.getState().deleteMemory('mem-00000003');
    await store.getState().createMemory({ text: 'One more' });
    expect(store.getState().memories).toHaveLength(MEMORY_CAP);
    expect(writes.at(-1)).toHaveLength(MEMORY_CAP + 1);
    expect(writes.at(-1)!.find((m) => m.id === 'mem-00000003')?.deleted_at).toBeDefined();
  });

  it('refuses blank text before touching the file, and refuses before a workspace is loaded', async () => {
    const fake = fakeStorage();
    const store = createMemoryStore(() => fake.storage);
    await expect(store.getState().createMemory({ text: '  ' })).rejects.toThrow('Memory text cannot be empty');
    await expect(store.getState().updateMemory('mem-1', '\n')).rejects.toThrow('Memory text cannot be empty');
    await expect(store.getState().createMemory({ text: 'x' })).rejects.toThrow('No workspace memory is loaded');
    expect(fake.writes).toHaveLength(0);
  });

  it('a failed write shows the list from before the change and keeps the error', async () => {
    const { store, failWrites } = await loaded([memory(1)]);
    failWrites(true);
    await expect(store.getState().createMemory({ text: 'New' })).rejects.toThrow('write failed');
    expect(store.getState().memories.map((m) => m.text)).toEqual(['Fact 1']);
    expect(store.getState().error).toBe('write failed');
    await expect(store.getState().updateMemory('mem-00000001', 'Changed')).rejects.toThrow('write failed');
    expect(store.getState().memories[0].text).toBe('Fact 1');
  });

  it('lists live memories by creation time and edits them in place', async () => {
    const { store } = await loaded([memory(5), memory(2), memory(9, { deleted_at: 'x' })]);
    expect(store.getState().memories.map((m) => m.id)).toEqual(['mem-00000002', 'mem-00000005']);
    expect(await store.getState().updateMemory('mem-00000005', '  Edited ')).toBe(true);
    expect(store.getState().memories[1].text).toBe('Edited');
    store.getState().reset();
    expect(store.getState()).toMatchObject({ rootPath: null, memories: [] });
  });

  it('a failed load leaves the error and no root', async () => {
    const store = createMemoryStore(() => ({ loadMemory: () => Promise.reject(new Error('unreadable')), saveMemory: async () => {} }));
    await store.getState().loadMemory('/ws');
    expect(store.getState()).toMatchObject({ error: 'unreadable', loading: false, rootPath: null });
  });
});
