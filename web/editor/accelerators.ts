// Accelerator texts of the capture shortcut: modifiers and one key joined with "+", in the
// global-shortcut facility's syntax ("CmdOrCtrl+Shift+Space").

export const DEFAULT_CAPTURE_HOTKEY = 'CmdOrCtrl+Shift+Space';

/** Modifiers in the order an accelerator names them. */
const MODIFIERS = ['CmdOrCtrl', 'Alt', 'Shift'] as const;
const isModifier = (key: string): boolean => (MODIFIERS as readonly string[]).includes(key);

// Key names as this desktop's keyboards label them.
const KEY_NAMES: Record<string, string> = { CmdOrCtrl: 'Ctrl' };

/** The pressed keys as an accelerator: modifiers first in their fixed order, then the other keys as pressed; "" without a non-modifier key. */
export function formatAccelerator(keys: readonly string[]): string {
  const others = keys.filter((k) => !isModifier(k));
  if (others.length === 0) return '';
  const modifiers = MODIFIERS.filter((m) => keys.includes(m));
  return [...modifiers, ...others].join('+');
}

/** An accelerator for display: the keys' names joined with "+" ("Ctrl+Shift+Space"). */
export function displayAccelerator(accelerator: string): string {
  if (!accelerator) return '';
  return accelerator
    .split('+')
    .map((p) => KEY_NAMES[p] ?? p)
    .join('+');
}

/** Non-empty, at least one modifier and exactly one other key. */
export function isValidAccelerator(accelerator: string): boolean {
  if (!accelerator) return false;
  const parts = accelerator.split('+');
  const modifiers = parts.filter(isModifier).length;
  return modifiers >= 1 && parts.length - modifiers === 1;
}
