// Turning key presses into the capture hotkey's accelerator while the hotkey field records.
import { formatAccelerator, isValidAccelerator } from '../../editor';

export interface HotkeyPress {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'OS', 'AltGraph']);

/** The keys pressed so far with this press added (each key once, in the order first pressed). */
export function addHotkeyPress(keys: readonly string[], press: HotkeyPress): string[] {
  const next = [...keys];
  const add = (key: string) => {
    if (!next.includes(key)) next.push(key);
  };
  if (press.metaKey || press.ctrlKey) add('CmdOrCtrl');
  if (press.altKey) add('Alt');
  if (press.shiftKey) add('Shift');
  if (!MODIFIER_KEYS.has(press.key)) add(press.code.replace(/^(Key|Digit)/u, ''));
  return next;
}

/** The accelerator the keys form, or null while they do not form a valid one yet. */
export function completedAccelerator(keys: readonly string[]): string | null {
  const accelerator = formatAccelerator(keys);
  return isValidAccelerator(accelerator) ? accelerator : null;
}

const LINUX_KEY_NAMES: Record<string, string> = { CmdOrCtrl: 'Ctrl' };

/** One key cap of an accelerator as this platform names it. */
export function keyCapText(part: string): string {
  return LINUX_KEY_NAMES[part] ?? part;
}
