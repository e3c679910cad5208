import { afterEach, describe, expect, it } from 'vitest';

import {
  createSelectionPayload,
  forgetSelectionPayload,
  pastedSelectionBlocks,
  readSelectionTransfer,
  SELECTION_MIME,
  selectionChip,
  selectionChipLabel,
  selectionChipText,
  writeSelectionTransfer,
  type SelectionDataTransfer,
} from './selection';
import type { ContextChip } from './threads';

const origin = { kind: 'source' as const, id: 'src-1', title: 'Paper' };

function transfer(initial: Record<string, string> = {}, refuse = false): SelectionDataTransfer & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    getData: (type) => data[type] ?? '',
    setData: (type, value) => {
      if (refuse && type === SELECTION_MIME) throw new Error('refused');
      data[type] = value;
    },
    clearData: () => {
      for (const key of Object.keys(data)) delete data[key];
    },
  };
}

afterEach(() => forgetSelectionPayload());

describe('selection payload', () => {
  it('cuts a long selection and notes the cut in its pasted block', () => {
    const payload = createSelectionPayload({ text: 'a'.repeat(12_001), origin, copiedAt: '2024-01-01T00:00:00.000Z' })!;
    expect(payload.text.length).toBe(12_000);
    expect(payload).toMatchObject({ truncated: true, original_char_count: 12_001, version: 1 });
    const [block] = pastedSelectionBlocks([selectionChip(payload)]);
    expect(block.split('\n').slice(0, 4)).toEqual([
      '# Pasted selection 1',
      'Origin: source "Paper" (id: src-1)',
      'Note: excerpt truncated to 12000 of 12001 characters.',
      'Text:',
    ]);
  });

  it('gives no payload for a blank selection', () => {
    expect(createSelectionPayload({ text: ' \n\t', origin })).toBeNull();
    expect(createSelectionPayload({ text: 'x', origin: { ...origin, id: '' } })).toBeNull();
  });

  it('labels a chip with at most 48 characters', () => {
    expect(selectionChipLabel('x'.repeat(60))).toBe(`${'x'.repeat(45)}...`);
    expect(selectionChipLabel('  two\n\nlines  ')).toBe('two lines');
  });

  it('reads the chip text from the first field that has one', () => {
    const chip = (ref: Record<string, unknown> | undefined, label = 'Selection: the label', kind: ContextChip['kind'] = 'selection'): ContextChip => ({ id: 'c', kind, label, ref });
    const cases: Array<[ContextChip, string | null]> = [
      [chip({ text: '  own  ', text_snapshot: 'snap' }), 'own'],
      [chip({ text: ' ', text_snapshot: 'snap' }), 'snap'],
      [chip({ selectionText: 'legacy' }), 'legacy'],
      [chip({ selection: { text_snapshot: 'nested' } }), 'nested'],
      [chip(undefined), 'the label'],
      [chip(undefined, 'SELECTION:   '), null],
      [chip({ text: 'doc' }, 'Doc', 'document'), null],
    ];
    for (const [c, text] of cases) expect(selectionChipText(c)).toBe(text);
  });

  it('names the origin only from what it has', () => {
    const block = (o: Record<string, unknown>) => pastedSelectionBlocks([{ id: 'c', kind: 'selection', label: 'l', ref: { text: 'T', origin: o } }])[0].split('\n')[1];
    expect(block({ path: 'sources/a.md' })).toBe('Text:');
    expect(block({ kind: 'document', title: 'Draft' })).toBe('Origin: document "Draft"');
    expect(block({ id: 'doc-1', path: 'documents/a.md' })).toBe('Origin: item (id: doc-1, path: documents/a.md)');
  });

  it('round-trips through a data transfer and falls back to the remembered copy', () => {
    const payload = createSelectionPayload({ text: 'Quoted', origin })!;
    const full = transfer();
    expect(writeSelectionTransfer(full, payload, { clear: true, plainText: 'Quoted' })).toBe(true);
    expect(readSelectionTransfer(full)).toEqual(payload);

    const now = Date.now();
    // A clipboard that kept only the plain text.
    expect(readSelectionTransfer(transfer({ 'text/plain': 'Quoted' }), now + 1_000)).toEqual(payload);
    expect(readSelectionTransfer(transfer({ 'text/plain': 'Other' }), now + 1_000)).toBeNull();
    // A payload of another version is refused; the remembered copy still decides.
    const v2 = JSON.stringify({ ...payload, version: 2 });
    expect(readSelectionTransfer(transfer({ [SELECTION_MIME]: v2, 'text/plain': 'Quoted' }), now + 1_000)).toEqual(payload);
    expect(readSelectionTransfer(transfer({ [SELECTION_MIME]: v2, 'text/plain': 'x' }), now + 1_000)).toBeNull();
    expect(readSelectionTransfer(transfer({ 'text/plain': 'Quoted' }), now + 121_000)).toBeNull();
    expect(readSelectionTransfer(transfer({ 'text/plain': 'Quoted' }), now + 1_000)).toBeNull();
  });

  it('reports a data transfer that refuses the payload', () => {
    const payload = createSelectionPayload({ text: 'Quoted', origin })!;
    expect(writeSelectionTransfer(transfer({}, true), payload)).toBe(false);
    expect(writeSelectionTransfer(null, payload)).toBe(false);
  });
});
