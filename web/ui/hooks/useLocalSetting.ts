import { useCallback, useEffect, useRef, useState } from 'react';

import type { LocalSetting } from '../../core';

export interface UseLocalSettingOptions<T> {
  /** Two values that are equal under this keep the current one (and so skip a render). */
  equals?: (a: T, b: T) => boolean;
  /** Re-read the stored value whenever the window gains focus. */
  refreshOnWindowFocus?: boolean;
}

const identity = <T,>(a: T, b: T) => Object.is(a, b);

/**
 * A browser-storage setting as React state. Every mounted instance follows changes made in this
 * window (the setting's change event) and in other windows (the storage event for its key).
 */
export function useLocalSetting<T>(
  setting: LocalSetting<T>,
  { equals = identity, refreshOnWindowFocus = false }: UseLocalSettingOptions<T> = {},
): { value: T; setValue: (value: T) => void } {
  const [value, setState] = useState<T>(() => setting.read());
  const equalsRef = useRef(equals);
  equalsRef.current = equals;

  const replace = useCallback((next: T) => {
    setState((current) => (equalsRef.current(current, next) ? current : next));
  }, []);

  useEffect(() => {
    const reread = () => replace(setting.read());
    const onStorage = (event: StorageEvent) => {
      if (event.key === setting.STORAGE_KEY) reread();
    };
    // The setting may have changed between the first render and this effect.
    reread();
    window.addEventListener('storage', onStorage);
    window.addEventListener(setting.CHANGED_EVENT, reread);
    if (refreshOnWindowFocus) window.addEventListener('focus', reread);
    return () => {
      window.removeEventListener('storage', onStorage);
      window.removeEventListener(setting.CHANGED_EVENT, reread);
      if (refreshOnWindowFocus) window.removeEventListener('focus', reread);
    };
  }, [setting, refreshOnWindowFocus, replace]);

  const setValue = useCallback(
    (next: T) => {
      replace(next);
      setting.write(next);
      setting.emitChanged();
    },
    [setting, replace],
  );

  return { value, setValue };
}
