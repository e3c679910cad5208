// The main window's key bindings against the block editor's own keymap: the editor acts on its
// keys before the window sees them, so a binding the editor also claims never reaches the app.
import { BlockNoteEditor } from '@blocknote/core';
import { TextSelection } from 'prosemirror-state';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

import { APP_SHORTCUTS, MAIN_WINDOW_HOTKEYS, matchesHotkey } from './hotkeys';
import { listenForSaveKeys, registerSaveHandlers } from './saveShortcuts';

/** The key-down a Linux keyboard gives for a hotkey ("mod" is Ctrl here). */
function keyDownFor(hotkey: string): KeyboardEvent {
  const parts = hotkey.split('+');
  const key = parts.pop() ?? '';
  const mods = new Set(parts);
  const shift = mods.has('shift');
  const letter = /^[a-z]$/u.test(key);
  const init = {
    key: letter && shift ? key.toUpperCase() : key,
    code: letter ? `Key${key.toUpperCase()}` : key === '\\' ? 'Backslash' : `Digit${key}`,
    keyCode: letter ? key.toUpperCase().charCodeAt(0) : key === '\\' ? 220 : key.charCodeAt(0),
    ctrlKey: mods.has('mod') || mods.has('ctrl'),
    metaKey: mods.has('meta'),
    altKey: mods.has('alt'),
    shiftKey: shift,
    bubbles: true,
    cancelable: true,
  };
  return new KeyboardEvent('keydown', init);
}

describe('the main window bindings and the block editor', () => {
  let editor: BlockNoteEditor;
  const save = vi.fn();
  const snapshot = vi.fn();
  const stops: Array<() => void> = [];
  beforeAll(() => {
    editor = BlockNoteEditor.create({ initialContent: [{ type: 'paragraph', content: 'A paragraph the writer selected part of.' }] });
    const host = document.createElement('div');
    document.body.append(host);
    editor.mount(host);
    // The window-wide save and snapshot keys, as the frame installs them.
    stops.push(registerSaveHandlers(save, async () => true), listenForSaveKeys(() => snapshot));
  });
  afterAll(() => {
    for (const stop of stops) stop();
    editor.unmount();
  });

  /** Presses the keys over a selection in a paragraph; true when the editor acted on them. */
  const editorTakes = (hotkey: string): boolean => {
    editor.replaceBlocks(editor.document, [{ type: 'paragraph', content: 'A paragraph the writer selected part of.' }]);
    const view = editor.prosemirrorView!;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 4, 13)));
    const before = JSON.stringify(editor.document);
    const event = keyDownFor(hotkey);
    let editorSawIt = false;
    const seen = (e: Event) => (editorSawIt ||= e === event && e.defaultPrevented);
    view.dom.addEventListener('keydown', seen);
    view.dom.dispatchEvent(event);
    view.dom.removeEventListener('keydown', seen);
    return editorSawIt || JSON.stringify(editor.document) !== before;
  };

  it('sees a key the editor keeps for itself', () => {
    // Ctrl+Alt+C turns the paragraph into a code block.
    expect(editorTakes('ctrl+alt+c')).toBe(true);
    expect(editor.document[0]?.type).toBe('codeBlock');
  });

  it.each(Object.entries(MAIN_WINDOW_HOTKEYS))('%s (%s) reaches the window untouched by the editor', (_id, hotkey) => {
    expect(matchesHotkey(hotkey, keyDownFor(hotkey))).toBe(true);
    expect(editorTakes(hotkey)).toBe(false);
  });

  it('saves and snapshots from inside the editor', () => {
    save.mockClear();
    snapshot.mockClear();
    editorTakes(MAIN_WINDOW_HOTKEYS.save);
    editorTakes(MAIN_WINDOW_HOTKEYS.snapshot);
    expect(save).toHaveBeenCalledTimes(1);
    expect(snapshot).toHaveBeenCalledTimes(1);
  });

  it('labels each selection shortcut with the keys it is bound to', () => {
    for (const { hotkey, label } of Object.values(APP_SHORTCUTS))
      expect(label.toLowerCase()).toBe(hotkey);
  });
});
