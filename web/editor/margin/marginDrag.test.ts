import { describe, expect, it } from 'vitest';

import { DRAG_SOURCE_DOCUMENT_MIME, dragCameFromOpenDocument, installDragSourceTag } from './marginDrag';

describe('drags out of the editor', () => {
  it('carry the id of the document they started in, written after the editor cleared the transfer', () => {
    installDragSourceTag();
    document.body.innerHTML = '<div data-testid="document-editor" data-document-id="doc-a"><p id="text">words</p></div><p id="outside">x</p>';
    // The editor's own drag start empties the transfer before writing its data.
    document.getElementById('text')?.addEventListener('dragstart', (event) => (event as DragEvent).dataTransfer?.clearData());
    const tags: Record<string, string> = {};
    for (const id of ['text', 'outside']) {
      const data = new Map<string, string>();
      const event = new Event('dragstart', { bubbles: true });
      Object.defineProperty(event, 'dataTransfer', { value: { setData: (t: string, v: string) => data.set(t, v), clearData: () => data.clear() } });
      document.getElementById(id)?.dispatchEvent(event);
      tags[id] = data.get(DRAG_SOURCE_DOCUMENT_MIME) ?? '';
    }
    expect(tags).toEqual({ text: 'doc-a', outside: '' });
  });

  it.each([
    ['the open document', 'doc-a', 'doc-a', true],
    ['another document', 'doc-b', 'doc-a', false],
    ['no tag (another window or program)', '', 'doc-a', false],
    ['no open document', 'doc-a', null, false],
  ])('a drop from %s deletes the selection: %s', (_name, source, open, expected) => {
    expect(dragCameFromOpenDocument(source, open)).toBe(expected);
  });
});
