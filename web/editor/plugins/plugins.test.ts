import { EditorState, TextSelection } from '@tiptap/pm/state';
import { EditorView } from '@tiptap/pm/view';
import { describe, expect, it, vi } from 'vitest';

import { closeMarker as C, openMarker as O, splitCommentAnchors } from '../../workspace';
import { documentText, offsetToPos } from '../comments/editorText';
import { createFindHighlightPlugin, findHighlightKey, findMatches } from '../find/findHighlight';
import { headlessEditor, markdownToDoc } from '../markdown';
import { assignLanes, commentAnchorsFromState, commentHighlightKey, commentPresence, createCommentHighlightPlugin, railLaneOffset, trimAndWiden, type CommentData } from './commentHighlight';
import { aiProvenanceKey, createAiProvenancePlugin, createTypedTextScrollPlugin } from './editPlugins';

const docOf = (file: string) => {
  const { body, commentAnchorRanges } = splitCommentAnchors(file);
  return markdownToDoc(headlessEditor(), body, commentAnchorRanges);
};
const posOf = (doc: ReturnType<typeof docOf>, text: string) => offsetToPos(doc, documentText(doc).indexOf(text), 'start') as number;

const data = (ids: string[]): CommentData => ({
  comments: ids.map((id) => ({ id, author: 'writer', body: 'note', anchor: { state: 'attached', text_snapshot: 'x', prefix: '', suffix: '' } })),
  colorScheme: 'dark',
  activeCommentId: null,
  railActiveCommentId: null,
  pendingCreateAnchor: null,
  isStreamingActiveDoc: false,
  onCommentClick: () => {},
  onCommentRailClick: () => {},
});

describe('comment highlight', () => {
  it('a deleted comment turns missing and recoverable, then orphaned with a time on the next change', () => {
    const doc = docOf(`Before ${O('c1')}gone${C('c1')} after.\n`);
    const plugin = createCommentHighlightPlugin({ getData: () => data(['c1']), onCommentAnchorCommit: () => {}, now: () => '2024-05-01T00:00:00.000Z' });
    let state = EditorState.create({ doc, plugins: [plugin] });
    expect(commentPresence(state)).toEqual({ c1: 'attached' });
    const at = posOf(state.doc, 'gone');
    state = state.apply(state.tr.delete(at, at + 4));
    const [range] = commentHighlightKey.getState(state)?.ranges ?? [];
    expect(range).toMatchObject({ state: 'missing', recoverable: true, anchor: { text_snapshot: 'gone' } });
    expect(commentAnchorsFromState(state)).toEqual([]);
    state = state.apply(state.tr.insertText('!', 1));
    expect(commentHighlightKey.getState(state)?.ranges[0]).toMatchObject({ recoverable: false, orphaned_at: '2024-05-01T00:00:00.000Z' });
    expect(commentAnchorsFromState(state)).toEqual([
      { id: 'c1', anchor: { state: 'orphaned', text_snapshot: 'gone', prefix: '', suffix: '', orphaned_at: '2024-05-01T00:00:00.000Z' } },
    ]);
  });

  it('gives overlapping rails separate lanes and reuses a free one', () => {
    const lanes = assignLanes([
      { top: 0, height: 40 },
      { top: 10, height: 20 },
      { top: 50, height: 10 },
    ]);
    expect(lanes).toEqual([0, 1, 0]);
    expect(lanes.map(railLaneOffset)).toEqual([4, 7, 4]);
  });

  it('a dragged range is trimmed to non-space text and widened to whole words', () => {
    const doc = docOf('one two three four\n');
    const from = posOf(doc, 'wo three');
    const to = posOf(doc, 'hree four') + 1;
    const widened = trimAndWiden(doc, from - 1, to);
    expect(widened && documentText(doc).slice(0, 0) + doc.textBetween(widened.from, widened.to)).toBe('two three');
    const space = posOf(doc, ' three');
    expect(trimAndWiden(doc, space, space + 1)).toBeNull();
  });
});

describe('find highlight', () => {
  it('matches case-insensitively inside one text node only', () => {
    const doc = docOf('AB here, and a**b** there.\n');
    expect(findMatches(doc, 'ab').map((m) => doc.textBetween(m.from, m.to))).toEqual(['AB']);
  });

  it('keeps its matches on their words after a letter whose lower case is longer', () => {
    const doc = docOf('İstanbul harbour, then the harbour wall.\n');
    expect(findMatches(doc, 'harbour').map((m) => doc.textBetween(m.from, m.to))).toEqual(['harbour', 'harbour']);
    expect(findMatches(doc, 'İstanbul').map((m) => doc.textBetween(m.from, m.to))).toEqual(['İstanbul']);
  });

  it('moves painted matches with an edit until new matches arrive', () => {
    const doc = docOf('find me later\n');
    let state = EditorState.create({ doc, plugins: [createFindHighlightPlugin(() => null)] });
    const matches = findMatches(state.doc, 'me');
    state = state.apply(state.tr.setMeta(findHighlightKey, { matches, currentIndex: 0 }));
    state = state.apply(state.tr.insertText('xx', posOf(state.doc, 'find')));
    const [deco] = findHighlightKey.getState(state)?.find() ?? [];
    expect(state.doc.textBetween(deco.from, deco.to)).toBe('me');
    expect(deco.from).toBe(matches[0].from + 2);
  });
});

describe('AI provenance', () => {
  const setup = () => {
    const doc = docOf('Intro text. Proposed sentence here. End.\n');
    let state = EditorState.create({ doc, plugins: [createAiProvenancePlugin()] });
    const from = posOf(state.doc, 'Proposed');
    state = state.apply(state.tr.setMeta(aiProvenanceKey, { type: 'mark', id: 'c1', from, to: from + 'Proposed sentence'.length }));
    return { state, from };
  };
  it('typing before the range shifts it', () => {
    const { state, from } = setup();
    const start = posOf(state.doc, 'Intro');
    const next = state.apply(state.tr.setSelection(TextSelection.create(state.doc, start)).insertText('More '));
    expect(aiProvenanceKey.getState(next)?.get('c1')).toEqual({ from: from + 5, to: from + 5 + 'Proposed sentence'.length });
  });
  it('typing inside the range removes the mark', () => {
    const { state, from } = setup();
    const next = state.apply(state.tr.insertText('X', from + 3));
    expect(aiProvenanceKey.getState(next)?.has('c1')).toBe(false);
  });
});

describe('typed text scroll', () => {
  const scrollHandled = (view: EditorView) => view.someProp('handleScrollToSelection', (f) => f(view)) ?? false;
  const input = (view: EditorView, type: string, inputType?: string, prevent = false) => {
    const event = type === 'keydown' ? new KeyboardEvent(type, { bubbles: true, cancelable: true }) : new InputEvent(type, { inputType, bubbles: true, cancelable: true });
    if (prevent) event.preventDefault();
    view.dom.dispatchEvent(event);
  };
  const viewWithCaretAt = (caret: { top: number }) => {
    const view = new EditorView(document.createElement('div'), {
      state: EditorState.create({ doc: docOf('Some text.\n'), plugins: [createTypedTextScrollPlugin()] }),
    });
    // The test DOM lays nothing out: the caret's text is where the case puts it, in a window-high view.
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(() => new DOMRect(0, caret.top, 100, 16));
    return view;
  };

  it('leaves the scroll to the web view only while its own typed text, with the caret in view, is read back', async () => {
    const caret = { top: 10 };
    const view = viewWithCaretAt(caret);
    const cases: Array<{ events: Array<[string, string?, boolean?]>; caretTop?: number; handled: boolean }> = [
      { events: [['beforeinput', 'insertText']], handled: true },
      { events: [['beforeinput', 'insertText'], ['input', 'insertText']], handled: false },
      { events: [['beforeinput', 'insertParagraph']], handled: false },
      // Typed text another handler took over never arrives: nothing is left for the next change.
      { events: [['beforeinput', 'insertText', true]], handled: false },
      { events: [['beforeinput', 'insertText'], ['keydown']], handled: false },
      // Typing with the caret scrolled away scrolls to it as any change does.
      { events: [['beforeinput', 'insertText']], caretTop: window.innerHeight + 500, handled: false },
    ];
    for (const { events, caretTop, handled } of cases) {
      caret.top = caretTop ?? 10;
      for (const [type, inputType, prevent] of events) input(view, type, inputType, prevent);
      expect(scrollHandled(view), JSON.stringify(events)).toBe(handled);
      input(view, 'input', 'insertText');
    }
    // An input that never comes: the mark ends with the task that typed.
    caret.top = 10;
    input(view, 'beforeinput', 'insertText');
    await new Promise((r) => setTimeout(r, 0));
    expect(scrollHandled(view)).toBe(false);
    view.destroy();
    vi.restoreAllMocks();
  });
});
