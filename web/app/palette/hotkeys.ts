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
  return event.key.toLowerCase() === key || (key === '\\' && event.code === 'Backslash');
}

// Ctrl with Alt: Ctrl alone would take copy, bold and the editor's own keys, and the Super key
// belongs to the desktop.
export const APP_SHORTCUTS = {
  'add-comment': { hotkey: 'ctrl+alt+c', label: 'Ctrl+Alt+C' },
  'extract-bit': { hotkey: 'ctrl+alt+b', label: 'Ctrl+Alt+B' },
  'move-margin': { hotkey: 'ctrl+alt+m', label: 'Ctrl+Alt+M' },
} as const;

export type AppShortcutId = keyof typeof APP_SHORTCUTS;

export const shortcutLabel = (id: AppShortcutId): string => APP_SHORTCUTS[id].label;
export const shortcutHotkey = (id: AppShortcutId): string => APP_SHORTCUTS[id].hotkey;

/** True while the focus is in a form field, where the palette and selection shortcuts stay quiet. */
export function isFormFieldTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const tag = target.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select';
}
