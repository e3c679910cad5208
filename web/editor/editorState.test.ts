import * as Y from 'yjs';
import { describe, expect, it } from 'vitest';

import type { DocumentRecord } from '../workspace';
import { initialYDoc, rememberEncodedState, stateBody, stateMatchesBody } from './editorState';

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
});
