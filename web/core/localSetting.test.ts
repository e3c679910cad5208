import { afterEach, describe, expect, it, vi } from 'vitest';

import {
  aiProvenanceCueSetting,
  editorFontSizeSetting,
  localSetting,
  rightPanelWidthSetting,
  splitSourceWidthSetting,
  textAssistanceSetting,
} from './localSetting';

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('the five settings read stored text through their normalisers', () => {
  it.each<[string, { read(): unknown; STORAGE_KEY: string }, string | null, unknown]>([
    ['font size text', editorFontSizeSetting, '"18.6"', 19],
    ['font size not a number', editorFontSizeSetting, '"abc"', 16],
    ['font size too large', editorFontSizeSetting, '40', 24],
    ['font size blank text', editorFontSizeSetting, '"  "', 16],
    ['font size missing', editorFontSizeSetting, null, 16],
    ['text assistance partial', textAssistanceSetting, '{"spellcheck": false}', { spellcheck: false, autocorrect: true }],
    ['text assistance wrong types', textAssistanceSetting, '{"spellcheck": "no", "autocorrect": false}', { spellcheck: true, autocorrect: false }],
    ['text assistance not an object', textAssistanceSetting, '[false]', { spellcheck: true, autocorrect: true }],
    ['provenance cue not JSON', aiProvenanceCueSetting, 'no', true],
    ['provenance cue bare false', aiProvenanceCueSetting, 'false', false],
    ['provenance cue text false', aiProvenanceCueSetting, '"false"', false],
    ['provenance cue number', aiProvenanceCueSetting, '0', true],
    ['right panel too wide', rightPanelWidthSetting, '1000', 480],
    ['right panel null', rightPanelWidthSetting, 'null', 316],
    ['right panel garbage', rightPanelWidthSetting, '{x', 316],
    ['right panel fraction', rightPanelWidthSetting, '300.4', 300],
    ['split too narrow', splitSourceWidthSetting, '10', 280],
    ['split empty text', splitSourceWidthSetting, '', 360],
  ])('%s', (_label, setting, stored, expected) => {
    if (stored !== null) localStorage.setItem(setting.STORAGE_KEY, stored);
    expect(setting.read()).toEqual(expected);
  });
});

describe('localSetting', () => {
  it('normalises before writing and stores JSON text', () => {
    expect(rightPanelWidthSetting.write(200)).toBe(true);
    expect(localStorage.getItem('tavlin:rightPanelWidth')).toBe('260');
    expect(textAssistanceSetting.write({ spellcheck: false, autocorrect: true })).toBe(true);
    expect(localStorage.getItem('tavlin:textAssistance')).toBe('{"spellcheck":false,"autocorrect":true}');
  });

  it('without a normaliser returns parsed JSON and the default for text that is not JSON', () => {
    const plain = localSetting<string[]>({ storageKey: 'tavlin:test', changedEvent: 'x', defaultValue: [] });
    localStorage.setItem('tavlin:test', '["a"]');
    expect(plain.read()).toEqual(['a']);
    localStorage.setItem('tavlin:test', 'not json');
    expect(plain.read()).toEqual([]);
  });

  it('gives the default and false when storage fails', () => {
    vi.stubGlobal('localStorage', {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
    });
    try {
      expect(editorFontSizeSetting.read()).toBe(16);
      expect(editorFontSizeSetting.write(20)).toBe(false);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('announces a change with a plain window event of its own name', () => {
    const seen: string[] = [];
    const listener = (event: Event) => seen.push(event.type);
    window.addEventListener('tavlin:split-source-width-changed', listener);
    splitSourceWidthSetting.emitChanged();
    window.removeEventListener('tavlin:split-source-width-changed', listener);
    expect(seen).toEqual(['tavlin:split-source-width-changed']);
  });
});
