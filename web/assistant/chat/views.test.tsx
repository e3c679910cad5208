import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { renderHook } from '../../core/testing/renderHook';
import { cleanupUi, click, keyDown, queryByText, renderUi } from '../../ui/testing/render';
import { useDocumentStore } from '../../editor';
import { useSearchIndexStore, useWorkspaceStore } from '../../workspace';
import { configureAssistant, resetAssistantConfiguration } from '../hooks';
import { useChatStore } from '../stores';
import { streamDisplayBuffer } from '../streamBuffer';
import type { ChatMessage } from '../threads';
import { MessageList } from './MessageList';
import { EMPTY_COMPOSER_VALUE } from './mentions';
import { QuestionCard, ToggleReview } from './ReviewCards';
import { ErrorRow, type ListMessage } from './Rows';
import { useChatController } from './useChatController';

afterEach(() => {
  cleanupUi();
  useChatStore.getState().reset();
});

const at = '2024-01-01T00:00:00.000Z';
const thread: ChatMessage[] = Array.from({ length: 40 }, (_, i) =>
  i % 2 === 0 ? { kind: 'user', id: `u${i}`, text: `Question ${i}`, created_at: at } : { kind: 'assistant', id: `a${i}`, text: `Answer **${i}**`, created_at: at },
);

describe('message list', () => {
  it('shows streamed text in the streaming row alone, never a hidden fence, without rendering the list again', () => {
    const extra = vi.fn(() => null);
    const messages: ListMessage[] = [...thread, { kind: 'streaming', id: 'msg-live', created_at: at }];
    renderUi(<MessageList messages={messages} renderMessageExtra={extra} />);
    const live = () => document.querySelector('[data-streaming="true"]')!;
    expect(live().querySelector('[aria-label="Claude is responding"]')).not.toBeNull();
    const rendered = extra.mock.calls.length;
    expect(rendered).toBeGreaterThan(0);

    act(() => {
      streamDisplayBuffer.appendText('msg-live', 'The tides answer it.\n\n```tavlin-task-');
      streamDisplayBuffer.flushSync();
    });
    expect(live().textContent).toContain('The tides answer it.');
    expect(live().textContent).not.toContain('tavlin');
    expect(live().textContent).not.toContain('`');
    act(() => {
      streamDisplayBuffer.appendText('msg-live', 'suggestions\n[{"description":"x"}]\n```');
      streamDisplayBuffer.flushSync();
    });
    expect(live().textContent).not.toContain('description');
    expect(extra.mock.calls.length).toBe(rendered);
    act(() => streamDisplayBuffer.clear('msg-live'));
  });

  it("insets an answer's text from the panel's edges, as the chat's messages are", () => {
    renderUi(<MessageList messages={thread.slice(0, 2)} />);
    const answer = document.querySelector('[data-chat-role="assistant"] [data-text-inset]');
    expect(answer?.getAttribute('data-text-inset')).toBe('true');
    expect(answer?.textContent).toContain('Answer 1');
  });

  it('mounts only part of a long thread and shows the empty state with suggestions', () => {
    const long: ChatMessage[] = Array.from({ length: 500 }, (_, i) => ({ kind: 'user', id: `m${i}`, text: `Message ${i}`, created_at: at }));
    const { unmount } = renderUi(<MessageList messages={long} />);
    const mounted = document.querySelectorAll('[data-row-id]').length;
    expect(mounted).toBeGreaterThan(0);
    expect(mounted).toBeLessThan(100);
    expect(document.querySelector('[data-row-id="m499"]')).not.toBeNull();
    unmount();
    const chosen = vi.fn();
    renderUi(<MessageList messages={[]} headline="Ask of this source" suggestions={['Pull the strongest quote']} onSuggestionClick={chosen} />);
    expect(queryByText('Ask of this source')).not.toBeNull();
    click(queryByText('Pull the strongest quote')!.closest('button')!);
    expect(chosen).toHaveBeenCalledWith('Pull the strongest quote');
  });

  it.each([
    ['auth', undefined, false, false],
    ['network', 'Half an answer', true, true],
    ['rate_limit', undefined, true, false],
  ])('an error of kind %s with partial text %j: retry %s, continue %s', (kind, partial, retry, resume) => {
    renderUi(
      <ErrorRow
        message={{ kind: 'error', id: 'e1', reason: 'boom', error_kind: kind, ...(partial ? { partial_text: partial } : {}), created_at: at }}
      />,
    );
    expect(document.body.textContent).toContain("Couldn't reach Claude — boom");
    expect(queryByText('Retry') !== null).toBe(retry);
    expect(queryByText('Continue') !== null).toBe(resume);
  });
});

describe('review cards', () => {
  it('needs a selected item or other text, and commits only the other text when all are deselected', async () => {
    const onCommit = vi.fn(async () => ({ clearOther: true }));
    renderUi(
      <ToggleReview
        heading="Suggested tasks"
        closeLabel="Dismiss suggested tasks"
        primaryLabel="Add selected"
        otherInputLabel="Other task"
        otherPlaceholder="Other task"
        items={[{ id: '0', body: 'Check the tide tables' }]}
        onCommit={onCommit}
        onDismissAll={async () => {}}
      />,
    );
    const primary = () => queryByText('Add selected')!.closest('button')!;
    expect(primary().disabled).toBe(false);
    click(document.querySelector('[aria-label="Toggle task: Check the tide tables"]')!);
    expect(primary().disabled).toBe(true);
    const other = document.querySelector<HTMLTextAreaElement>('textarea[aria-label="Other task"]')!;
    act(() => {
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
      setter.call(other, '  Read the harbour log  ');
      other.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(primary().disabled).toBe(false);
    await act(async () => {
      primary().click();
    });
    expect(onCommit).toHaveBeenCalledWith({ selections: [false], otherText: 'Read the harbour log' });
  });

  it('Escape on the question card cancels it; a row answers with its option body', () => {
    const onCancel = vi.fn();
    const onAnswer = vi.fn();
    renderUi(
      <QuestionCard
        question={{ toolUseId: 't', threadId: null, questions: [{ question: 'Which estuary?', header: 'Place', options: [{ body: 'Severn' }, { body: 'Thames' }] }] }}
        onAnswer={onAnswer}
        onCancel={onCancel}
      />,
    );
    click(queryByText('Thames')!.closest('button')!);
    expect(onAnswer).toHaveBeenCalledWith({ 'Which estuary?': 'Thames' });
    keyDown(document.querySelector('[role="group"]')!, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalled();
  });
});

describe('chat controller', () => {
  it('gives the writer their words back when the message is refused', async () => {
    useWorkspaceStore.setState({ workspace: { rootPath: '/nowhere', folders: [], settings: {} } as never });
    const save = vi.spyOn(useChatStore.getState(), 'appendUserMessage').mockResolvedValue(null);
    useChatStore.setState({ appendUserMessage: save as never, loadThreads: async () => {} });
    const hook = renderHook(() => useChatController({ lens: { kind: 'workspace' } }), {});
    const chips = [{ id: 'chip-1', kind: 'selection' as const, label: 'The log', ref: { text: 'The log of the harbour.' } }];
    const mentions = [{ id: 'mn-1', target_kind: 'document' as const, target_document_id: 'd1' }];
    const value = { ...EMPTY_COMPOSER_VALUE, body: 'Where is the harbour log?', mentions, chips: chips as never, isEmpty: false };
    act(() => hook.result.current.setComposerValue(value));
    await act(async () => {
      await hook.result.current.handleSubmit();
    });
    expect(save).toHaveBeenCalled();
    expect(hook.result.current.composerValue.body).toBe('Where is the harbour log?');
    expect(hook.result.current.pendingSuggestionToFill).toMatchObject({ text: 'Where is the harbour log?', mentions, chips });
    hook.unmount();
    useWorkspaceStore.setState({ workspace: null });
  });
});

describe('chat requests about a document', () => {
  it('carry no document comments, and the dialogue\'s opening turn waits for the workspace index', async () => {
    useWorkspaceStore.setState({ workspace: { rootPath: '/ws', folders: [], settings: {} } as never });
    useDocumentStore.setState({ document: { id: 'd-1', title: 'Tides', body: 'Body', folder_id: 'f-1', inquiry: null } as never, selectedRelativePath: 'documents/Drafts/t.md' });
    const comment = { id: 'c-1', target_kind: 'document', target: { document_id: 'd-1' }, author: 'writer', body: 'Check this', links: [], mentions: [], anchor: { state: 'doc-level', scope: 'document' } };
    configureAssistant({ annotations: () => [comment as never] });
    const order: string[] = [];
    const build = vi.spyOn(useSearchIndexStore.getState(), 'buildIndex').mockImplementation(async () => void order.push('index'));
    useSearchIndexStore.setState({ buildIndex: build as never });
    const stream = vi.fn(async (_root: string, request: Record<string, unknown>) => void order.push(`stream:${JSON.stringify(request.documentComments)}`));
    const open = vi.fn(async (_root: string, _id: string, request: Record<string, unknown>) => (order.push(`open:${JSON.stringify(request.documentComments)}`), true));
    const thread = { id: 'th-1', title: 'T', messages: [], created_at: 'x', updated_at: 'x', focus: { kind: 'document', id: 'd-1' } };
    useChatStore.setState({ threads: [thread as never], activeThreadId: 'th-1', streamAssistant: stream as never, openDialogue: open as never, loadThreads: async () => {} });
    const hook = renderHook(() => useChatController({ lens: { kind: 'document' } }), {});
    await act(async () => {
      await hook.result.current.handleOpenDialogue();
    });
    expect(order).toEqual(['index', 'open:[]']);
    // A retry and a continuation wait for the index as well.
    order.length = 0;
    const retry = vi.fn(async () => void order.push('retry'));
    const resume = vi.fn(async () => void order.push('continue'));
    useChatStore.setState({ retryErrorMessage: retry as never, continueErrorMessage: resume as never });
    await act(async () => {
      await hook.result.current.handleRetryError('m-1');
      await hook.result.current.handleContinueError('m-1');
    });
    expect(order).toEqual(['index', 'retry', 'index', 'continue']);
    hook.unmount();
    resetAssistantConfiguration();
    useDocumentStore.setState({ document: null, selectedRelativePath: null });
    useWorkspaceStore.setState({ workspace: null });
  });
});

describe('assistant text selection', () => {
  it('offers the text only when the selection lies inside one assistant message', async () => {
    const { assistantSelectionText } = await import('./ChatPanel');
    document.body.innerHTML =
      '<div data-chat-role="assistant" id="a"><p>First answer text.</p></div><div data-chat-role="user" id="u"><p>A question</p></div><div data-chat-role="assistant" id="b"><p>Second answer.</p></div>';
    const select = (from: Node, fromOffset: number, to: Node, toOffset: number) => {
      const selection = window.getSelection()!;
      selection.removeAllRanges();
      const range = document.createRange();
      range.setStart(from, fromOffset);
      range.setEnd(to, toOffset);
      selection.addRange(range);
      return selection;
    };
    const text = (id: string) => document.querySelector(`#${id} p`)!.firstChild!;
    expect(assistantSelectionText(select(text('a'), 6, text('a'), 12))).toBe('answer');
    expect(assistantSelectionText(select(text('a'), 0, text('b'), 3))).toBeNull();
    expect(assistantSelectionText(select(text('u'), 0, text('u'), 5))).toBeNull();
    expect(assistantSelectionText(select(text('a'), 5, text('a'), 6))).toBeNull();
  });
});
