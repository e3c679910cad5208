import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { renderHook } from '../../core/testing/renderHook';
import {
  markCodeBlocks,
  textAssistanceAttributes,
  useAiProvenanceAttribute,
  useApplyTextAssistance,
  useEscapeKey,
  useTextAssistanceSettings,
} from './editorSettings';

afterEach(() => localStorage.clear());

describe('text assistance', () => {
  it.each([
    [{ spellcheck: true, autocorrect: true }, { spellcheck: 'true', autocorrect: 'on', autocapitalize: 'sentences', writingsuggestions: 'true' }],
    [{ spellcheck: false, autocorrect: true }, { spellcheck: 'false', autocorrect: 'on', autocapitalize: 'sentences', writingsuggestions: 'true' }],
    [{ spellcheck: true, autocorrect: false }, { spellcheck: 'true', autocorrect: 'off', autocapitalize: 'off', writingsuggestions: 'false' }],
  ])('gives the editor element the attributes of %o', (settings, attributes) => {
    expect(textAssistanceAttributes(settings)).toEqual(attributes);
  });

  it('keeps code blocks free of spell checking and autocorrection whatever the settings', () => {
    document.body.innerHTML =
      '<div data-content-type="codeBlock"><pre><code spellcheck="true">x</code><div class="bn-inline-content">y</div></pre></div><p class="bn-inline-content">z</p>';
    markCodeBlocks(document.body);
    const [code, inline] = document.querySelectorAll('[data-content-type="codeBlock"] code, [data-content-type="codeBlock"] .bn-inline-content');
    for (const element of [code, inline]) {
      expect(element.getAttribute('spellcheck')).toBe('false');
      expect(element.getAttribute('autocorrect')).toBe('off');
    }
    expect(document.querySelector('p')?.hasAttribute('spellcheck')).toBe(false);
  });

  it('applies a settings change made through another hook to the mounted editor element', () => {
    const element = document.createElement('div');
    const editor = { domElement: element };
    const first = renderHook(() => {
      const { settings, setSettings } = useTextAssistanceSettings();
      useApplyTextAssistance(editor, settings);
      return setSettings;
    }, undefined);
    const other = renderHook(() => useTextAssistanceSettings(), undefined);
    expect(element.getAttribute('spellcheck')).toBe('true');
    act(() => other.result.current.setSettings({ spellcheck: false, autocorrect: false }));
    expect(element.getAttribute('spellcheck')).toBe('false');
    expect(element.getAttribute('autocapitalize')).toBe('off');
    first.unmount();
    other.unmount();
  });

  it('marks the provenance cue on the editor element', () => {
    const element = document.createElement('div');
    const hook = renderHook(({ shown }: { shown: boolean }) => useAiProvenanceAttribute({ domElement: element }, shown), { shown: true });
    expect(element.dataset.aiProvenance).toBe('on');
    hook.rerender({ shown: false });
    expect(element.dataset.aiProvenance).toBe('off');
    hook.unmount();
  });
});

describe('useEscapeKey', () => {
  it('calls the newest handler while enabled, and nothing once disabled', () => {
    const first = vi.fn();
    const second = vi.fn();
    const hook = renderHook(({ handler, enabled }: { handler: () => void; enabled: boolean }) => useEscapeKey(handler, { enabled }), {
      handler: first,
      enabled: true,
    });
    hook.rerender({ handler: second, enabled: true });
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    hook.rerender({ handler: second, enabled: false });
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(second).toHaveBeenCalledTimes(1);
    hook.unmount();
  });
});
