// The main window's key bindings, listened on the document. They stay quiet while the focus is
// in a form field but work inside the editor's editable content.
import { useEffect, useRef } from 'react';

import { isFormFieldTarget, matchesHotkey } from './hotkeys';

export interface ShortcutBinding {
  hotkey: string;
  /** Checked at key time; a binding whose condition fails lets the key through. */
  when: () => boolean;
  run: () => void;
}

export function useAppShortcuts(bindings: ShortcutBinding[]): void {
  const latest = useRef(bindings);
  latest.current = bindings;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      // A key the view it was typed in already acted on (the editor's link shortcut) is not the app's.
      if (event.defaultPrevented || isFormFieldTarget(event.target)) return;
      for (const binding of latest.current) {
        if (!matchesHotkey(binding.hotkey, event) || !binding.when()) continue;
        event.preventDefault();
        binding.run();
        return;
      }
    };
    document.documentElement.addEventListener('keydown', onKeyDown);
    return () => document.documentElement.removeEventListener('keydown', onKeyDown);
  }, []);
}
