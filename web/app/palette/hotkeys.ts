// Hotkeys of the main window: lower-case parts joined by "+". "mod" is Command or Control;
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

export const APP_SHORTCUTS = {
  'add-comment': { hotkey: 'ctrl+meta+c', label: '⌃⌘C' },
  'extract-bit': { hotkey: 'ctrl+meta+b', label: '⌃⌘B' },
  'move-margin': { hotkey: 'ctrl+meta+m', label: '⌃⌘M' },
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
