import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';

import type { Presence } from './annotationView';
import { useCommentNavigation } from './useCommentNavigation';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const comments = [{ id: 'c1', anchor: { state: 'attached', text_snapshot: 'x', prefix: '', suffix: '' } }] as never;
let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

function mount(documentPresenceKey: string) {
  const seen: { renders: number; report: (map: Presence) => void; statuses: Record<string, string> } = { renders: 0, report: () => {}, statuses: {} };
  function Probe({ presenceKey }: { presenceKey: string }) {
    const nav = useCommentNavigation({
      hasDocument: true,
      selectedRelativePath: 'documents/A.md',
      documentComments: comments,
      documentPresenceKey: presenceKey,
      mainView: 'editor',
      setMainView: () => {},
    });
    seen.renders += 1;
    seen.report = nav.handleCommentRangePresenceChange;
    seen.statuses = nav.commentAnchorStatuses;
    return null;
  }
  const container = document.createElement('div');
  root = createRoot(container);
  act(() => root!.render(<Probe presenceKey={documentPresenceKey} />));
  return { seen, rerender: (key: string) => act(() => root!.render(<Probe presenceKey={key} />)) };
}

describe('comment navigation: range presence reports', () => {
  it('re-renders only for a report that changes the statuses', () => {
    const { seen, rerender } = mount('a#0');
    const report = (map: Presence) => act(() => seen.report(map));
    let renders = seen.renders;
    // No ranges, as before any report: nothing changes.
    report({});
    expect(seen.renders).toBe(renders);
    expect(seen.statuses.c1).toBe('pending');
    report({ c1: 'attached' });
    expect(seen.statuses.c1).toBe('attached');
    renders = seen.renders;
    report({ c1: 'attached' });
    expect(seen.renders).toBe(renders);
    // The same document without its range any more is a change.
    report({});
    expect(seen.statuses.c1).toBe('pending');
    report({ c1: 'missing' });
    expect(seen.statuses.c1).toBe('unresolved');
    // Another document: the earlier report no longer counts, and an empty one changes nothing.
    rerender('b#0');
    expect(seen.statuses.c1).toBe('pending');
    renders = seen.renders;
    report({});
    expect(seen.renders).toBe(renders);
  });
});

describe('comment navigation: a comment revealed once its document opens', () => {
  it('keeps the reveal through the document switch and makes the comment active', () => {
    const seen: { active: string | null; revealWhenOpen: (path: string, id: string) => void } = { active: null, revealWhenOpen: () => {} };
    function Probe({ path, ids }: { path: string; ids: string[] }) {
      const nav = useCommentNavigation({
        hasDocument: true,
        selectedRelativePath: path,
        documentComments: ids.map((id) => ({ id, anchor: { state: 'attached', text_snapshot: 'x', prefix: '', suffix: '' } })) as never,
        documentPresenceKey: path,
        mainView: 'editor',
        setMainView: () => {},
      });
      seen.active = nav.activeCommentId;
      seen.revealWhenOpen = nav.revealCommentWhenOpen;
      return null;
    }
    root = createRoot(document.createElement('div'));
    act(() => root!.render(<Probe path="documents/A.md" ids={['a1']} />));
    act(() => seen.revealWhenOpen('documents/B.md', 'b1'));
    expect(seen.active).toBeNull();
    // The citing document opens: its path and its comments arrive together.
    act(() => root!.render(<Probe path="documents/B.md" ids={['b1']} />));
    expect(seen.active).toBe('b1');
  });
});
