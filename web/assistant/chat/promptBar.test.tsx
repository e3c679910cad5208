import { forwardRef, useImperativeHandle } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { cleanupUi, fire, findBy, renderUi } from '../../ui/testing/render';
import type { ComposerEditorHandle, ComposerEditorProps } from './ComposerEditor';
import { EMPTY_COMPOSER_VALUE } from './mentions';
import type { ChatController } from './useChatController';

// The composer's editor, recorded: when its code is loaded, what it is mounted with and which
// of its operations are called.
const editor = vi.hoisted(() => ({ loaded: false, calls: [] as string[], props: null as unknown }));
vi.mock('./ComposerEditor', () => {
  editor.loaded = true;
  const ComposerEditor = forwardRef<ComposerEditorHandle, ComposerEditorProps>(function ComposerEditor(props, ref) {
    editor.props = props;
    useImperativeHandle(ref, () => ({
      focus: () => void editor.calls.push('focus'),
      getValue: () => EMPTY_COMPOSER_VALUE,
      clear: () => void editor.calls.push('clear'),
      setBody: (body) => void editor.calls.push(`setBody ${body}`),
      insertSourceMention: (source) => void editor.calls.push(`source ${source.id}`),
      insertSkillMention: (skill) => void editor.calls.push(`skill ${skill.skill_id}`),
    }));
    return <div data-testid="composer-editor" aria-label={props.ariaLabel} />;
  });
  return { ComposerEditor };
});

const { PromptBar } = await import('./PromptBar');

function chatController(overrides: Partial<ChatController> = {}): ChatController {
  return {
    composerValue: EMPTY_COMPOSER_VALUE,
    pendingSuggestionToFill: null,
    busy: false,
    streamStatus: 'idle',
    oneShotSkillCandidates: [],
    lens: { kind: 'workspace' },
    document: null,
    documentSourceRows: [],
    attaching: false,
    backendMode: 'anthropic_api_key',
    model: 'claude-sonnet-4-5',
    effort: 'medium',
    effortChoices: [],
    activeContext: null,
    skillTriggerContext: undefined,
    contextMeter: { used: 0, limit: 200_000, percent: 0, tone: 'normal' },
    setComposerValue: () => undefined,
    ...overrides,
  } as unknown as ChatController;
}

const realEditor = () => document.querySelector('[data-testid="composer-editor"]');

afterEach(() => {
  cleanupUi();
  editor.calls = [];
  editor.props = null;
});

describe('the prompt bar loads the composer editor on first use', () => {
  it('shows an empty field of the editor look and loads no editor until the writer reaches for it', async () => {
    renderUi(<PromptBar chat={chatController()} autoFocus={false} ariaLabel="Chat composer" placeholder="Ask Claude…" />);
    expect(editor.loaded).toBe(false);
    const field = document.querySelector<HTMLElement>('[role="textbox"][aria-label="Chat composer"]')!;
    expect(field.querySelector('p.is-editor-empty')?.getAttribute('data-placeholder')).toBe('Ask Claude…');

    fire(field, new FocusEvent('focusin', { bubbles: true }));
    await findBy('the composer editor', realEditor);
    expect(editor.loaded).toBe(true);
    expect((editor.props as ComposerEditorProps).ariaLabel).toBe('Chat composer');
    expect(document.querySelector('[aria-label="Chat composer"][role="textbox"]')).toBeNull();
  });

  it.each([
    ['a suggestion filled into the field', { pendingSuggestionToFill: { text: 'Find a counter to the hook' } }, 0, ['setBody Find a counter to the hook', 'focus']],
    ['a focus request', {}, 1, ['focus']],
  ] as const)('hands %s before the editor has loaded to the editor once it has', async (_, overrides, focusRequest, expected) => {
    const chat = chatController(overrides as Partial<ChatController>);
    const view = renderUi(<PromptBar chat={chat} autoFocus={false} focusRequest={0} />);
    view.rerender(<PromptBar chat={chat} autoFocus={false} focusRequest={focusRequest} />);
    await findBy('the composer editor', realEditor);
    await findBy('the calls handed over', () => editor.calls.length >= expected.length);
    expect(editor.calls).toEqual(expected);
  });

  it('mounts the editor at once for a field that takes the focus', async () => {
    renderUi(<PromptBar chat={chatController()} autoFocus ariaLabel="Dialogue composer" />);
    await findBy('the composer editor', realEditor);
    expect((editor.props as ComposerEditorProps).autoFocus).toBe(true);
  });
});
