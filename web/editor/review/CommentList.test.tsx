import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { CONDITION_WAIT_MS } from '../../core/testing/waits';
import { cleanupUi, queryByText, renderUi } from '../../ui/testing/render';
import { useWorkspaceStore } from '../../workspace';
import { useAnnotationsStore } from '../stores';
import { CommentList } from './CommentList';
import { documentComment } from './testing';

const lost = documentComment('c1', { anchor: { state: 'attached', text_snapshot: 'quick  brown fox', prefix: '', suffix: '' }, body: 'Check this' });

const waitUntil = async (probe: () => boolean, ms = CONDITION_WAIT_MS) => {
  const end = Date.now() + ms;
  while (!probe()) {
    if (Date.now() > end) throw new Error('timed out');
    await act(() => new Promise((r) => setTimeout(r, 20)));
  }
};

describe('comment list', () => {
  beforeEach(() => {
    useWorkspaceStore.setState({ workspace: { rootPath: '/ws', folders: [], settings: {} as never } });
    useAnnotationsStore.setState({ annotations: [lost], loaded: true });
  });
  afterEach(() => {
    cleanupUi();
    useWorkspaceStore.setState({ workspace: null });
    useAnnotationsStore.getState().reset();
  });

  it('a comment whose text vanished asks for re-attaching, suggests places, and follows the selection', async () => {
    renderUi(
      <>
        <p id="elsewhere">some words to select</p>
        <CommentList
          document={{ id: 'd1', folder_id: 'f1', body: 'Intro.\n\nThe quick brown fox leaps.' }}
          statuses={{ c1: 'unresolved' }}
          activeCommentId={null}
          onSelectComment={() => {}}
        />
      </>,
    );
    expect(queryByText('Needs reattach')).not.toBeNull();
    expect(queryByText('Select replacement text in the editor, then click to reattach')).not.toBeNull();
    await waitUntil(() => document.querySelector('[aria-label="Suggested match 1"]') !== null);
    expect(document.querySelector('[aria-label="Suggested match 1"]')?.textContent).toContain('quick brown fox');

    const range = document.createRange();
    range.selectNodeContents(document.getElementById('elsewhere') as Node);
    act(() => {
      window.getSelection()?.addRange(range);
      document.dispatchEvent(new Event('selectionchange'));
    });
    expect(queryByText('Reattach selected text')).not.toBeNull();
    expect(document.querySelector('[data-comment-list-id="c1"]')?.getAttribute('title')).toBe('Click to reattach to selected text · Right-click for actions');
    // The press of the click leaves the selection it will re-attach to where it is.
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 });
    document.querySelector('[data-comment-list-id="c1"]')!.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
  });
});
