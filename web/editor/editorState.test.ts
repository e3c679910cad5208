import * as Y from 'yjs';
import { describe, expect, it } from 'vitest';

import type { DocumentRecord } from '../workspace';
import { closeYDoc, initialYDoc, rememberEncodedState, sameBytes, stateBody, stateMatchesBody } from './editorState';

const record = (body: string): DocumentRecord => ({
  id: 'd1',
  title: 'Draft',
  folder_id: 'f1',
  created_at: '2024-01-01T00:00:00.000Z',
  updated_at: '2024-01-01T00:00:00.000Z',
  last_opened_at: '2024-01-01T00:00:00.000Z',
  body,
  commentAnchorRanges: [{ commentId: 'c1', blockIndex: 0, startInBlock: 5, endInBlock: 10, markedText: 'words' }],
});

describe('stored editor state', () => {
  it('a state built from a body shows that body and keeps its comment marks', () => {
    const document = record('Some words here.\n\n* a list\n');
    const state = Y.encodeStateAsUpdate(initialYDoc(document, null));
    expect(stateBody(state).trim()).toBe('Some words here.\n\n* a list');
    expect(stateMatchesBody(state, document)).toBe(true);
    expect(JSON.stringify(initialYDoc(null, state).getXmlFragment('prosemirror').toJSON())).toContain('c1');
  });

  it('a body edited outside no longer matches the stored state', () => {
    const state = Y.encodeStateAsUpdate(initialYDoc(record('Some words here.\n'), null));
    expect(stateMatchesBody(state, record('Some words here, edited elsewhere.\n'))).toBe(false);
  });

  it('the stored state wins over the body when present', () => {
    const state = Y.encodeStateAsUpdate(initialYDoc(record('From the state.\n'), null));
    const ydoc = initialYDoc(record('From the body.\n'), state);
    expect(JSON.stringify(ydoc.getXmlFragment('prosemirror').toJSON())).toContain('From the state.');
  });

  it('a state this session encoded is known by its bytes, without decoding it', () => {
    const bytes = Uint8Array.from([1, 2, 3]); // not a Yjs update: decoding it would throw
    rememberEncodedState('d1', bytes, 'Known body.\n');
    expect(stateMatchesBody(Uint8Array.from([1, 2, 3]), record('Known body.'))).toBe(true);
    expect(stateMatchesBody(bytes, record('Edited outside.\n'))).toBe(false);
    const other = Y.encodeStateAsUpdate(initialYDoc(record('Another state.\n'), null));
    expect(stateMatchesBody(other, record('Another state.\n'))).toBe(true);
  });

  it('a state is known by its bytes wherever they start in their buffer', () => {
    const bytes = Uint8Array.from({ length: 23 }, (_, i) => i * 7);
    const at = (offset: number, source = bytes) => {
      const buffer = new Uint8Array(source.length + offset);
      buffer.set(source, offset);
      return buffer.subarray(offset);
    };
    const changed = (i: number) => Uint8Array.from(bytes, (b, k) => (k === i ? b ^ 1 : b));
    const cases: Array<[string, Uint8Array, Uint8Array, boolean]> = [
      ['the same bytes, both aligned', at(0), at(4), true],
      ['the same bytes, one not aligned', at(0), at(3), true],
      ['the same bytes, neither aligned', at(1), at(3), true],
      ['a byte in the first word differs', at(0), at(0, changed(0)), false],
      ['a byte in a middle word differs', at(4), at(0, changed(13)), false],
      ['the last byte differs', at(0), at(0, changed(22)), false],
      ['a byte differs, not aligned', at(1), at(2, changed(9)), false],
      ['one byte more', at(0), at(0, Uint8Array.from([...bytes, 0])), false],
      ['both empty', new Uint8Array(0), new Uint8Array(0), true],
    ];
    for (const [name, a, b, same] of cases) expect([name, sameBytes(a, b)]).toEqual([name, same]);
  });

  it('a document reopened with the bytes its closed editor last encoded takes up that Yjs document', () => {
    const fragmentText = (ydoc: Y.Doc) => ydoc.getXmlFragment('prosemirror').toString();
    // An editor of document `id` closes: its state encoded (and remembered) then, `after` run on it.
    const close = (id: string, text: string, after?: (ydoc: Y.Doc) => void) => {
      const ydoc = initialYDoc({ ...record(text), id }, null);
      const state = Y.encodeStateAsUpdate(ydoc);
      rememberEncodedState(id, state, text);
      let encoded: Uint8Array | null = state;
      ydoc.on('update', () => (encoded = null));
      after?.(ydoc);
      closeYDoc(id, ydoc, encoded);
      return { ydoc, state: Uint8Array.from(state), clientID: ydoc.clientID };
    };
    const open = (id: string, state: Uint8Array) => initialYDoc({ ...record('The body.\n'), id }, state);
    const edit = (ydoc: Y.Doc) => ydoc.getXmlFragment('prosemirror').insert(0, [new Y.XmlText('Late edit.')]);
    const cases: Array<[string, () => { closed: ReturnType<typeof close>; state: Uint8Array; id?: string }, boolean]> = [
      ['the same bytes read back', () => { const closed = close('k1', 'Kept text.\n'); return { closed, state: closed.state }; }, true],
      ['other bytes stored since', () => ({ closed: close('k1', 'Kept text.\n'), state: Y.encodeStateAsUpdate(initialYDoc(record('Stored elsewhere.\n'), null)) }), false],
      ['a change after the last encoding', () => { const closed = close('k1', 'Kept text.\n', edit); return { closed, state: closed.state }; }, false],
      ['another document with the same bytes', () => { const closed = close('k1', 'Kept text.\n'); return { closed, state: closed.state, id: 'k2' }; }, false],
      ['another editor closed since', () => { const closed = close('k1', 'Kept text.\n'); close('k2', 'Other text.\n'); return { closed, state: closed.state }; }, false],
    ];
    for (const [name, setUp, taken] of cases) {
      const { closed, state, id } = setUp();
      const fresh = new Y.Doc();
      Y.applyUpdate(fresh, state);
      const opened = open(id ?? 'k1', state);
      // Taken up or not, the document opened shows exactly what the stored bytes hold.
      expect([name, opened === closed.ydoc, fragmentText(opened)]).toEqual([name, taken, fragmentText(fresh)]);
      // One taken up writes as a new client; one let go is destroyed.
      expect([name, taken ? opened.clientID !== closed.clientID && !opened.isDestroyed : closed.ydoc.isDestroyed]).toEqual([name, true]);
      closeYDoc('none', new Y.Doc(), null);
    }
  });
});
