// The writer's editor preferences as hooks: font size, text assistance (spell checking and
// autocorrection) and the AI provenance cue, with the editor extension and element attributes
// that apply them. Code blocks never get spell checking or autocorrection.
import { createExtension } from '@blocknote/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { useEffect, useMemo, useRef } from 'react';

import {
  aiProvenanceCueSetting,
  createLogger,
  editorFontSizeSetting,
  textAssistanceSetting,
  type TextAssistanceSettings,
} from '../../core';
import { useLocalSetting } from './useLocalSetting';

const log = createLogger('text-assistance');
// Logs input, composition and transaction details while chasing an input-method fault.
const TEXT_ASSISTANCE_DIAGNOSTICS = false;

export type EditorAttributes = Record<string, string>;

export const CODE_BLOCK_ATTRIBUTES: Readonly<EditorAttributes> = {
  spellcheck: 'false',
  autocorrect: 'off',
  autocapitalize: 'off',
  writingsuggestions: 'false',
};

const CODE_BLOCK_SELECTORS = '[data-content-type="codeBlock"] code, [data-content-type="codeBlock"] .bn-inline-content';

/** The editor element's attributes for these settings. */
export function textAssistanceAttributes(settings: TextAssistanceSettings): EditorAttributes {
  return {
    spellcheck: settings.spellcheck ? 'true' : 'false',
    autocorrect: settings.autocorrect ? 'on' : 'off',
    autocapitalize: settings.autocorrect ? 'sentences' : 'off',
    writingsuggestions: settings.autocorrect ? 'true' : 'false',
  };
}

function setAttributes(element: Element, attributes: Readonly<EditorAttributes>): void {
  for (const [name, value] of Object.entries(attributes)) if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

/** Marks every code block's code and inline content in the view with the code-block attributes. */
export function markCodeBlocks(root: ParentNode): void {
  for (const element of root.querySelectorAll(CODE_BLOCK_SELECTORS)) setAttributes(element, CODE_BLOCK_ATTRIBUTES);
}

function createTextAssistanceExtension() {
  return createExtension({
    key: 'textAssistance',
    prosemirrorPlugins: [
      new Plugin({
        key: new PluginKey('textAssistanceCodeBlock'),
        view(view: EditorView) {
          markCodeBlocks(view.dom);
          return {
            update(next, previous) {
              if (next.state.doc !== previous.doc) markCodeBlocks(next.dom);
            },
          };
        },
        props: TEXT_ASSISTANCE_DIAGNOSTICS
          ? {
              handleDOMEvents: {
                beforeinput: (_view, event) => {
                  log.debug('input', { inputType: (event as InputEvent).inputType, data: (event as InputEvent).data });
                  return false;
                },
                compositionstart: () => (log.debug('composition.start'), false),
                compositionend: () => (log.debug('composition.end'), false),
              },
            }
          : {},
        ...(TEXT_ASSISTANCE_DIAGNOSTICS
          ? { filterTransaction: (tr) => (log.debug('transaction', { steps: tr.steps.length, docChanged: tr.docChanged }), true) }
          : {}),
      }),
    ],
  });
}

export function useEditorFontSize(): { fontSize: number; setFontSize: (size: number) => void } {
  const { value, setValue } = useLocalSetting(editorFontSizeSetting);
  return { fontSize: value, setFontSize: setValue };
}

const sameAssistance = (a: TextAssistanceSettings, b: TextAssistanceSettings) => a.spellcheck === b.spellcheck && a.autocorrect === b.autocorrect;

export function useTextAssistanceSettings({ refreshOnWindowFocus = false }: { refreshOnWindowFocus?: boolean } = {}): {
  settings: TextAssistanceSettings;
  setSettings: (settings: TextAssistanceSettings) => void;
} {
  const { value, setValue } = useLocalSetting(textAssistanceSetting, { equals: sameAssistance, refreshOnWindowFocus });
  return { settings: value, setSettings: setValue };
}

/**
 * The extension to give the editor at creation, and the attributes of its element for the
 * current settings. The extension is made once per calling view.
 */
export function useTextAssistanceExtension(options: { refreshOnWindowFocus?: boolean } = {}) {
  const { settings } = useTextAssistanceSettings(options);
  const extension = useMemo(() => createTextAssistanceExtension(), []);
  const domAttributes = useMemo(() => ({ editor: textAssistanceAttributes(settings) }), [settings]);
  return { settings, extension, domAttributes };
}

/** The editor's element, once it is mounted. */
interface EditorWithElement {
  domElement?: Element | null;
}

/** Keeps the editor element's attributes in step with the settings. */
export function useApplyTextAssistance(editor: EditorWithElement | null | undefined, settings: TextAssistanceSettings): void {
  useEffect(() => {
    const element = editor?.domElement;
    if (element) setAttributes(element, textAssistanceAttributes(settings));
  }, [editor, editor?.domElement, settings]);
}

export function useAiProvenanceCue(): { showProvenanceCue: boolean; setShowProvenanceCue: (shown: boolean) => void } {
  const { value, setValue } = useLocalSetting(aiProvenanceCueSetting);
  return { showProvenanceCue: value, setShowProvenanceCue: setValue };
}

export function useAiProvenanceAttribute(editor: EditorWithElement | null | undefined, shown: boolean): void {
  useEffect(() => {
    editor?.domElement?.setAttribute('data-ai-provenance', shown ? 'on' : 'off');
  }, [editor, editor?.domElement, shown]);
}

/** Calls the newest handler for every Escape key-down on the window while enabled. */
export function useEscapeKey(handler: (event: KeyboardEvent) => void, { enabled = true, capture = false }: { enabled?: boolean; capture?: boolean } = {}): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') latest.current(event);
    };
    window.addEventListener('keydown', onKeyDown, { capture });
    return () => window.removeEventListener('keydown', onKeyDown, { capture });
  }, [enabled, capture]);
}
