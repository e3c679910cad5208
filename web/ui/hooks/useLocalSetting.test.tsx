import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';

import { localSetting, rightPanelWidthSetting } from '../../core';
import { renderHook } from '../../core/testing/renderHook';
import { useLocalSetting } from './useLocalSetting';

afterEach(() => localStorage.clear());

describe('useLocalSetting', () => {
  it('writes normalised values and keeps every instance in step through the change event', () => {
    const a = renderHook(() => useLocalSetting(rightPanelWidthSetting), undefined);
    const b = renderHook(() => useLocalSetting(rightPanelWidthSetting), undefined);
    expect(a.result.current.value).toBe(316);
    act(() => a.result.current.setValue(1000));
    expect(localStorage.getItem('tavlin:rightPanelWidth')).toBe('480');
    expect(a.result.current.value).toBe(480);
    expect(b.result.current.value).toBe(480);
    a.unmount();
    b.unmount();
  });

  it('follows another window through the storage event for its own key only', () => {
    const hook = renderHook(() => useLocalSetting(rightPanelWidthSetting), undefined);
    localStorage.setItem('tavlin:rightPanelWidth', '300');
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'tavlin:other' }));
    });
    expect(hook.result.current.value).toBe(316);
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'tavlin:rightPanelWidth' }));
    });
    expect(hook.result.current.value).toBe(300);
    hook.unmount();
  });

  it('re-reads on focus only when asked, and keeps the old value when equal under equals', () => {
    const setting = localSetting<{ n: number }>({ storageKey: 'tavlin:test', changedEvent: 'tavlin:test-changed', defaultValue: { n: 1 } });
    const equals = (x: { n: number }, y: { n: number }) => x.n === y.n;
    const focused = renderHook(() => useLocalSetting(setting, { equals, refreshOnWindowFocus: true }), undefined);
    const plain = renderHook(() => useLocalSetting(setting), undefined);
    const first = focused.result.current.value;
    localStorage.setItem('tavlin:test', '{"n":1}');
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect(focused.result.current.value).toBe(first);
    localStorage.setItem('tavlin:test', '{"n":2}');
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect(focused.result.current.value).toEqual({ n: 2 });
    expect(plain.result.current.value).toEqual({ n: 1 });
    focused.unmount();
    plain.unmount();
  });
});
