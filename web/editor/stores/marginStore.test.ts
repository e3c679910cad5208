import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createMarginStore, type MarginStorage } from './marginStore';
import { appendMarginText, insertMarginEntry, parseMarginEntries, serializeMarginEntries } from './marginText';
import type { FileChange } from './documentStore';

const ROOT = '/ws';
const DOC = 'documents/A.md';
const MARGIN = 'documents/A.margin.md';
const date = new Date(2024, 2, 5, 9, 4);

describe('Margin text', () => {
  it.each([
    ['empty text', '', []],
    ['an untimestamped entry', 'just a note\n', [{ body: 'just a note', metadata: null }]],
    [
      'timestamped entries',
      '---\n_2024-03-05 09:04_\n\nfirst\n\n---\n*2024-03-06 10:00*\n\nsecond\nline',
      [
        { body: 'first', metadata: { timestamp: '2024-03-05 09:04' } },
        { body: 'second\nline', metadata: { timestamp: '2024-03-06 10:00' } },
      ],
    ],
    ['a rule without a timestamp stays in the entry', 'intro\n---\nnot a header', [{ body: 'intro\n---\nnot a header', metadata: null }]],
    ['windows line ends', 'loose\r\n---\r\n_2024-03-05 09:04_\r\n\r\nbody', [{ body: 'loose', metadata: null }, { body: 'body', metadata: { timestamp: '2024-03-05 09:04' } }]],
  ])('parses %s', (_name, text, expected) => {
    expect(parseMarginEntries(text).map(({ body, metadata }) => ({ body, metadata }))).toEqual(expected);
  });

  it('numbers entries and serialises them back', () => {
    const text = 'loose\n\n---\n_2024-03-05 09:04_\n\nbody';
    const entries = parseMarginEntries(text);
    expect(entries.map((e) => e.id)).toEqual(['margin-item-1', 'margin-item-2']);
    expect(serializeMarginEntries(entries)).toBe(text);
  });

  it.each([
    ['', '---\n_2024-03-05 09:04_\n\nnew'],
    ['old\n\n\n  \n', 'old\n\n---\n_2024-03-05 09:04_\n\nnew'],
  ])('appends to %j with exactly one blank line', (text, expected) => {
    expect(appendMarginText(text, { markdown: ' new ', date })).toBe(expected);
    expect(appendMarginText(text, { markdown: '  ', date })).toBe(text);
  });

  it('inserts an entry once, at a clamped index', () => {
    const [a, b] = parseMarginEntries('a\n\n---\n_2024-03-05 09:04_\n\nb');
    expect(insertMarginEntry([a], b, 99)).toEqual([a, b]);
    expect(insertMarginEntry([a, b], { ...b, id: 'other' }, 0)).toEqual([a, b]);
  });
});

function fakeStorage() {
  const files = new Map<string, string>();
  return {
    files,
    loadMargin: vi.fn(async (_root: string, doc: string) => files.get(doc) ?? ''),
    saveMargin: vi.fn(async (_root: string, doc: string, text: string) => void files.set(doc, text)),
  } satisfies MarginStorage & { files: Map<string, string> };
}

describe('Margin store', () => {
  let storage: ReturnType<typeof fakeStorage>;
  let store: ReturnType<typeof createMarginStore>;
  beforeEach(() => {
    storage = fakeStorage();
    storage.files.set(DOC, 'held');
    store = createMarginStore({ storage: () => storage });
  });
  afterEach(() => store.dispose());

  it('ignores a load for a path it has left', async () => {
    let release!: (text: string) => void;
    storage.loadMargin.mockImplementationOnce(() => new Promise((r) => (release = r)));
    const first = store.getState().openMargin(ROOT, DOC);
    await store.getState().openMargin(ROOT, 'documents/B.md');
    release('late');
    await first;
    expect(store.getState()).toMatchObject({ documentPath: 'documents/B.md', body: '' });
  });

  it("a Margin that cannot be read shows none of the last one's notes and is never written", async () => {
    await store.getState().openMargin(ROOT, DOC);
    storage.files.set('documents/B.md', 'b notes');
    let unreadable = true;
    storage.loadMargin.mockImplementation(async (_root, doc) => {
      if (doc === 'documents/B.md' && unreadable) throw new Error('invalid UTF-8');
      return storage.files.get(doc) ?? '';
    });
    await store.getState().openMargin(ROOT, 'documents/B.md');
    expect(store.getState()).toMatchObject({ documentPath: 'documents/B.md', body: '', loading: false, loadError: 'invalid UTF-8' });
    const writes = [
      store.getState().appendMarginEntry(ROOT, 'documents/B.md', { markdown: 'new', date }),
      store.getState().appendMarginEntryToDocument(ROOT, 'documents/B.md', { markdown: 'new' }),
      store.getState().saveMarginSnapshot(ROOT, 'documents/B.md', 'typed'),
    ];
    expect(await Promise.all(writes)).toEqual([false, false, false]);
    expect(storage.saveMargin).not.toHaveBeenCalled();
    // Once it reads again, its text is taken in before anything is added to it.
    unreadable = false;
    expect(await store.getState().appendMarginEntry(ROOT, 'documents/B.md', { markdown: 'new', date })).toBe(true);
    expect(storage.files.get('documents/B.md')).toBe('b notes\n\n---\n_2024-03-05 09:04_\n\nnew');
  });

  it('a note added while the Margin is still loading waits for its text', async () => {
    await store.getState().openMargin(ROOT, DOC);
    let release!: (text: string) => void;
    storage.loadMargin.mockImplementationOnce(() => new Promise((r) => (release = r)));
    const opening = store.getState().openMargin(ROOT, 'documents/B.md');
    expect(store.getState()).toMatchObject({ documentPath: 'documents/B.md', body: '', loading: true });
    const added = store.getState().appendMarginEntry(ROOT, 'documents/B.md', { markdown: 'new', date });
    expect(await store.getState().saveMarginSnapshot(ROOT, 'documents/B.md', 'held')).toBe(false);
    release('b notes');
    await opening;
    expect(await added).toBe(true);
    expect(storage.files.get('documents/B.md')).toBe('b notes\n\n---\n_2024-03-05 09:04_\n\nnew');
    expect(storage.files.get(DOC)).toBe('held');
  });

  it('a failed save keeps the text, reports it and stays unsaved', async () => {
    await store.getState().openMargin(ROOT, DOC);
    store.getState().updateMargin('typed');
    storage.saveMargin.mockRejectedValueOnce(new Error('disk full'));
    expect(await store.getState().saveMarginSnapshot(ROOT, DOC, 'typed')).toBe(false);
    expect(store.getState()).toMatchObject({ body: 'typed', dirty: true, error: `Failed to save ${MARGIN}: disk full` });
  });

  it('refuses to append to a Margin it does not hold; appends to the held one', async () => {
    await store.getState().openMargin(ROOT, DOC);
    expect(await store.getState().appendMarginEntry(ROOT, 'documents/B.md', { markdown: 'x' })).toBe(false);
    expect(await store.getState().appendMarginEntry(ROOT, DOC, { markdown: 'x', date })).toBe(true);
    expect(storage.files.get(DOC)).toBe('held\n\n---\n_2024-03-05 09:04_\n\nx');
    expect(store.getState().dirty).toBe(false);
  });

  it('edits a Margin that is not open without touching the store', async () => {
    storage.files.set('documents/B.md', 'b1');
    expect(await store.getState().appendMarginEntryToDocument(ROOT, 'documents/B.md', { markdown: 'b2' })).toBe(true);
    const [first, second] = parseMarginEntries(storage.files.get('documents/B.md') as string);
    expect(second.body).toBe('b2');
    expect(await store.getState().removeMarginEntryFromDocument(ROOT, 'documents/B.md', second)).toBe(true);
    expect(storage.files.get('documents/B.md')).toBe(first.body);
    expect(await store.getState().removeMarginEntryFromDocument(ROOT, 'documents/B.md', second)).toBe(false);
    expect(store.getState().documentPath).toBeNull();
  });

  it('two quick edits of a Margin that is not open both land', async () => {
    storage.files.set('documents/B.md', 'b1');
    // A slow read: without one edit waiting for the other, both would start from "b1".
    storage.loadMargin.mockImplementation(async (_root, doc) => {
      await new Promise((r) => setTimeout(r, 5));
      return storage.files.get(doc) ?? '';
    });
    const results = await Promise.all([
      store.getState().appendMarginEntryToDocument(ROOT, 'documents/B.md', { markdown: 'b2' }),
      store.getState().appendMarginEntryToDocument(ROOT, 'documents/B.md', { markdown: 'b3' }),
    ]);
    expect(results).toEqual([true, true]);
    expect(parseMarginEntries(storage.files.get('documents/B.md') as string).map((e) => e.body)).toEqual(['b1', 'b2', 'b3']);
  });

  type Case = [string, FileChange, boolean, Record<string, unknown>];
  const cases: Case[] = [
    ['rename of the held clean Margin', { kind: 'rename', from_path: MARGIN, to_path: 'x.margin.md' }, false, { branch: 'rename-current', fromPath: MARGIN, toPath: 'x.margin.md' }],
    ['rename of the held dirty Margin', { kind: 'rename', from_path: MARGIN, to_path: 'x.margin.md' }, true, { branch: 'rename-current-conflict', fromPath: MARGIN, toPath: 'x.margin.md' }],
    ['another Margin', { kind: 'modify', relative_path: 'documents/B.margin.md' }, true, { branch: 'other-margin' }],
    ['removal', { kind: 'remove', relative_path: MARGIN }, true, { branch: 'remove-current', marginPath: MARGIN }],
    ['modify while dirty', { kind: 'modify', relative_path: MARGIN }, true, { branch: 'dirty-refuse', marginPath: MARGIN }],
    ['modify while clean', { kind: 'modify', relative_path: MARGIN }, false, { branch: 'clean-reload', marginPath: MARGIN }],
  ];
  it.each(cases)('outside change: %s', async (_name, change, dirty, outcome) => {
    await store.getState().openMargin(ROOT, DOC);
    if (dirty) store.getState().updateMargin('mine');
    storage.files.set(DOC, 'outside');
    expect(await store.getState().handleExternalMarginChange(ROOT, change)).toEqual(outcome);
    const s = store.getState();
    const expected: Record<string, Partial<typeof s>> = {
      'rename-current': { documentPath: null, body: '' },
      'rename-current-conflict': { conflicted: true, body: 'mine' },
      'other-margin': { body: 'mine', conflicted: false },
      'remove-current': { body: '', dirty: false, conflicted: false },
      'dirty-refuse': { conflicted: true, body: 'mine' },
      'clean-reload': { body: 'outside', dirty: false },
    };
    expect(s).toMatchObject(expected[outcome.branch as string]);
  });

  it('with no Margin held every change is another Margin', async () => {
    expect(await store.getState().handleExternalMarginChange(ROOT, { kind: 'modify', relative_path: MARGIN })).toEqual({ branch: 'other-margin' });
  });
});
