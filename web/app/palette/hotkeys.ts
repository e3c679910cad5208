// Hotkeys of the main window: lower-case parts joined by "+". "mod" is Ctrl (or the Super key);
// the other modifiers must match exactly; the key is compared case-insensitively.
export interface HotkeyEvent {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export function matchesHotkey(hotkey: string, event: HotkeyEvent): boolean {
  const parts = hotkey.toLowerCase().split('+');
  // "mod+\" style hotkeys end in the key itself; an empty last part means the key was "+".
  const key = parts.pop() ?? '';
  const wants = new Set(parts);
  if (wants.has('mod')) {
    if (!event.ctrlKey && !event.metaKey) return false;
  } else {
    if (wants.has('ctrl') !== event.ctrlKey) return false;
    if (wants.has('meta') !== event.metaKey) return false;
  }
  if (wants.has('alt') !== event.altKey) return false;
  if (wants.has('shift') !== event.shiftKey) return false;
  const pressed = event.key.toLowerCase();
  if (pressed === key) return true;
  if (key === '\\') return event.code === 'Backslash';
  // A layout without Latin letters (Cyrillic, Greek) names the key by its own letter: the
  // key's place on the keyboard stands for it then.
  return /^[a-z]$/u.test(key) && !/^[a-z]$/u.test(pressed) && event.code === `Key${key.toUpperCase()}`;
}

// Two modifiers with the action's letter, clear of the block editor's own keys: Ctrl alone is
// copy and bold, Ctrl+Alt+C makes a code block (Ctrl+Alt with a digit a heading, with Q a quote)
// and Ctrl+Shift+B is bold again; the Super key belongs to the desktop.
export const APP_SHORTCUTS = {
  'add-comment': { hotkey: 'ctrl+shift+c', label: 'Ctrl+Shift+C' },
  'extract-bit': { hotkey: 'ctrl+alt+b', label: 'Ctrl+Alt+B' },
  'move-margin': { hotkey: 'ctrl+alt+m', label: 'Ctrl+Alt+M' },
} as const;

export type AppShortcutId = keyof typeof APP_SHORTCUTS;

export const shortcutLabel = (id: AppShortcutId): string => APP_SHORTCUTS[id].label;
export const shortcutHotkey = (id: AppShortcutId): string => APP_SHORTCUTS[id].hotkey;

/** Every key binding of the main window; none may be a key the block editor acts on itself. */
export const MAIN_WINDOW_HOTKEYS = {
  'open-chat': 'mod+k',
  'toggle-source-split': 'mod+\\',
  'open-palette': 'mod+shift+p',
  'open-find': 'mod+f',
  'add-comment': shortcutHotkey('add-comment'),
  'extract-bit': shortcutHotkey('extract-bit'),
  'move-margin': shortcutHotkey('move-margin'),
  save: 'mod+s',
  snapshot: 'mod+shift+s',
  'show-capture': 'mod+shift+n',
} as const;

/** True while the focus is in a form field, where the palette and selection shortcuts stay quiet. */
export function isFormFieldTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const tag = target.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select';
}
