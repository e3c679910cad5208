import { act, type PointerEvent as ReactPointerEvent } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { cleanupUi, click, getByText, keyDown, queryByText, renderUi } from '../testing/render';
import { rightPanelWidthSetting } from '../../core/localSetting';
import { flush, renderHook } from '../../core/testing/renderHook';
import { EditorSplitLayout } from './EditorSplitLayout';
import { SelectableList, useListFilter, type ListFilterOption } from './lists';
import { APP_MODAL_OPENED_EVENT, AppModal, ModalForm, useSubmission, type ModalAction } from './modals';
import { PanelSection } from './panels';
import {
  clampRightPanelWidth,
  clampSplitSourceWidth,
  fitRightPanelWidth,
  fitSplitSourceWidth,
  isTooNarrowForSplit,
} from './sizes';
import { RIGHT_PANEL_RESIZE, useResizeHandle } from './useResizeHandle';

afterEach(() => {
  cleanupUi();
  localStorage.clear();
  document.documentElement.removeAttribute('style');
  vi.unstubAllGlobals();
});

describe('width clamps', () => {
  it.each([
    ['right panel, 1000 px window, stored 480', fitRightPanelWidth(480, 1000), 372],
    ['right panel, 887 px window keeps the minimum', fitRightPanelWidth(480, 887), 260],
    ['right panel, 600 px window keeps the minimum', fitRightPanelWidth(300, 600), 260],
    ['right panel, wide window caps at the maximum', fitRightPanelWidth(900, 2000), 480],
    ['source pane, room after the seam', fitSplitSourceWidth(720, 1200), 562],
    ['source pane, no room keeps the minimum', fitSplitSourceWidth(500, 800), 280],
    ['static right clamp', clampRightPanelWidth(100), 260],
    ['static source clamp', clampSplitSourceWidth(1000), 720],
  ])('%s', (_name, actual, expected) => {
    expect(actual).toBe(expected);
  });

  it.each([
    [1177, true, true],
    [1178, true, false],
    [949, false, true],
    [950, false, false],
  ])('a %i px window with the sidebar open=%s is too narrow for the split: %s', (width, left, expected) => {
    expect(isTooNarrowForSplit(width, left)).toBe(expected);
  });
});

describe('useResizeHandle', () => {
  beforeEach(() => {
    vi.stubGlobal('innerWidth', 1400);
  });

  const press = (props: ReturnType<typeof useResizeHandle>, clientX: number) => {
    const handle = document.createElement('div');
    act(() =>
      props.onPointerDown({
        button: 0,
        clientX,
        pointerId: 1,
        preventDefault: () => {},
        currentTarget: handle,
      } as unknown as ReactPointerEvent<HTMLElement>),
    );
  };
  const pointer = (type: string, clientX: number) =>
    act(() => {
      window.dispatchEvent(new MouseEvent(type, { clientX }));
    });
  const cssWidth = () => document.documentElement.style.getPropertyValue('--right-panel-desired-width');

  it('steps by 16 with the arrow keys, widening to the left, within the static range', () => {
    rightPanelWidthSetting.write(470);
    const hook = renderHook(() => useResizeHandle(RIGHT_PANEL_RESIZE), undefined);
    const key = (k: string) => {
      let prevented = false;
      act(() => hook.result.current.onKeyDown({ key: k, preventDefault: () => (prevented = true) } as never));
      return prevented;
    };
    expect(key('ArrowLeft')).toBe(true);
    expect(localStorage.getItem('tavlin:rightPanelWidth')).toBe('480');
    key('ArrowLeft');
    expect(localStorage.getItem('tavlin:rightPanelWidth')).toBe('480');
    key('ArrowRight');
    expect(localStorage.getItem('tavlin:rightPanelWidth')).toBe('464');
    expect(cssWidth()).toBe('464px');
    expect(key('Tab')).toBe(false);
    hook.unmount();
  });

  it('reports the window-aware width and its range to assistive technology', () => {
    rightPanelWidthSetting.write(480);
    vi.stubGlobal('innerWidth', 1000);
    const hook = renderHook(() => useResizeHandle(RIGHT_PANEL_RESIZE), undefined);
    const props = hook.result.current;
    expect([props.role, props['aria-valuenow'], props['aria-valuemin'], props['aria-valuemax'], props['aria-label']]).toEqual([
      'separator',
      372,
      260,
      480,
      'Resize panel',
    ]);
    hook.unmount();
  });

  it('ignores a press that moves less than the threshold', () => {
    const hook = renderHook(() => useResizeHandle(RIGHT_PANEL_RESIZE), undefined);
    press(hook.result.current, 500);
    pointer('pointermove', 498);
    pointer('pointerup', 498);
    expect(localStorage.getItem('tavlin:rightPanelWidth')).toBeNull();
    expect(cssWidth()).toBe('316px');
    expect(document.body.style.userSelect).toBe('');
    hook.unmount();
  });

  it('shows a drag at once, stores it only on release and restores the page', () => {
    const hook = renderHook(() => useResizeHandle(RIGHT_PANEL_RESIZE), undefined);
    press(hook.result.current, 500);
    expect(document.body.style.userSelect).toBe('none');
    pointer('pointermove', 450);
    expect(cssWidth()).toBe('366px');
    expect(document.body.style.cursor).toBe('col-resize');
    pointer('pointermove', 100);
    expect(cssWidth()).toBe('480px');
    expect(localStorage.getItem('tavlin:rightPanelWidth')).toBeNull();
    pointer('pointerup', 100);
    expect(localStorage.getItem('tavlin:rightPanelWidth')).toBe('480');
    expect(document.body.style.cursor).toBe('');
    expect(document.body.style.userSelect).toBe('');
    // Listeners are gone: a later move changes nothing.
    pointer('pointermove', 700);
    expect(cssWidth()).toBe('480px');
    hook.unmount();
  });
});

describe('EditorSplitLayout', () => {
  const stubReducedMotion = (reduce: boolean) =>
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: reduce && query.includes('reduce'), media: query, addEventListener() {}, removeEventListener() {} }));

  it('keeps the closing pane for the transition, and removes it in the same turn with reduced motion', async () => {
    stubReducedMotion(false);
    vi.useFakeTimers();
    try {
      const view = renderUi(<EditorSplitLayout editor={<p>Editor</p>} source={<p>Paper</p>} />);
      view.rerender(<EditorSplitLayout editor={<p>Editor</p>} source={null} />);
      const pane = document.querySelector('[data-pane="source"]') as HTMLElement;
      expect(pane.dataset.splitState).toBe('closed');
      expect(pane.getAttribute('aria-hidden')).toBe('true');
      expect(getByText('Paper')).toBeTruthy();
      await act(() => vi.advanceTimersByTimeAsync(240));
      expect(document.querySelector('[data-pane="source"]')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
    cleanupUi();
    stubReducedMotion(true);
    const view = renderUi(<EditorSplitLayout editor={<p>Editor</p>} source={<p>Paper</p>} />);
    view.rerender(<EditorSplitLayout editor={<p>Editor</p>} source={null} />);
    expect(document.querySelector('[data-pane="source"]')).toBeNull();
  });

  it('reports the editor pane only while a source is shown', () => {
    stubReducedMotion(true);
    const focused: string[] = [];
    const view = renderUi(<EditorSplitLayout editor={<button>Edit</button>} source={null} onPaneFocus={(pane) => focused.push(pane)} />);
    act(() => getByText('Edit').focus());
    expect(focused).toEqual([]);
    view.rerender(
      <EditorSplitLayout editor={<button>Edit</button>} source={<button>Read</button>} focusedPane="source" onPaneFocus={(pane) => focused.push(pane)} />,
    );
    act(() => getByText('Read').focus());
    act(() => getByText('Edit').focus());
    expect(focused).toEqual(['source', 'editor']);
    expect((document.querySelector('[data-pane="source"]') as HTMLElement).dataset.paneFocused).toBe('true');
  });
});

describe('dialogs', () => {
  const quick = { duration: 0 };
  const closeButton = () => document.querySelector('.mantine-Modal-close');

  it('shows a close button for a titled modal, but not for a form with its default cancel action', () => {
    renderUi(
      <AppModal opened onClose={() => {}} title="Rename" transitionProps={quick}>
        body
      </AppModal>,
    );
    expect(closeButton()?.getAttribute('aria-label')).toBe('Close dialog');
    cleanupUi();
    renderUi(
      <ModalForm opened onClose={() => {}} title="Rename" transitionProps={quick} primaryAction={{ label: 'Save' }}>
        body
      </ModalForm>,
    );
    expect(closeButton()).toBeNull();
    expect(getByText('Cancel')).toBeTruthy();
  });

  it('announces each opening once', () => {
    const seen = vi.fn();
    window.addEventListener(APP_MODAL_OPENED_EVENT, seen);
    const modal = (opened: boolean, title: string) => (
      <AppModal opened={opened} onClose={() => {}} title={title} transitionProps={quick}>
        body
      </AppModal>
    );
    const view = renderUi(modal(true, 'One'));
    view.rerender(modal(true, 'Two'));
    expect(seen).toHaveBeenCalledTimes(1);
    view.rerender(modal(false, 'Two'));
    view.rerender(modal(true, 'Two'));
    expect(seen).toHaveBeenCalledTimes(2);
    window.removeEventListener(APP_MODAL_OPENED_EVENT, seen);
  });

  it('presses the primary action on Command or Control + Enter, unless busy or repeating, and always consumes the key', () => {
    const onClick = vi.fn();
    const form = (primary: ModalAction) => (
      <ModalForm opened onClose={() => {}} title="Note" transitionProps={quick} primaryAction={primary}>
        <input aria-label="text" />
      </ModalForm>
    );
    const view = renderUi(form({ label: 'Save', onClick }));
    const input = () => document.querySelector('input[aria-label="text"]') as HTMLElement;
    expect(keyDown(input(), { key: 'Enter', metaKey: true })).toBe(false);
    expect(onClick).toHaveBeenCalledTimes(1);
    keyDown(input(), { key: 'Enter', ctrlKey: true, repeat: true });
    expect(keyDown(input(), { key: 'Enter', ctrlKey: true, shiftKey: true })).toBe(true);
    expect(keyDown(input(), { key: 'Enter' })).toBe(true);
    expect(onClick).toHaveBeenCalledTimes(1);
    view.rerender(form({ label: 'Save', onClick, loading: true }));
    expect(keyDown(input(), { key: 'Enter', metaKey: true })).toBe(false);
    view.rerender(form({ label: 'Save', onClick, disabled: true }));
    expect(keyDown(input(), { key: 'Enter', metaKey: true })).toBe(false);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it('lets the caller handle the key first, and submits a form through its primary button', () => {
    const onSubmit = vi.fn();
    const view = renderUi(
      <ModalForm
        opened
        onClose={() => {}}
        title="Note"
        transitionProps={quick}
        onSubmit={onSubmit}
        onKeyDown={(event) => event.preventDefault()}
        primaryAction={{ label: 'Save' }}
      >
        <input aria-label="text" />
      </ModalForm>,
    );
    const input = document.querySelector('input[aria-label="text"]') as HTMLElement;
    keyDown(input, { key: 'Enter', metaKey: true });
    expect(onSubmit).not.toHaveBeenCalled();
    view.rerender(
      <ModalForm opened onClose={() => {}} title="Note" transitionProps={quick} onSubmit={onSubmit} primaryAction={{ label: 'Save' }}>
        <input aria-label="text" />
      </ModalForm>,
    );
    keyDown(document.querySelector('input[aria-label="text"]') as HTMLElement, { key: 'Enter', metaKey: true });
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });

  it('clears the submission flag however the action ends', async () => {
    const hook = renderHook(() => useSubmission(), undefined);
    let release: (value: string) => void = () => {};
    let pending: Promise<string> = Promise.resolve('');
    act(() => {
      pending = hook.result.current.runSubmission(() => new Promise<string>((resolve) => (release = resolve)));
    });
    expect(hook.result.current.submitting).toBe(true);
    release('saved');
    await act(async () => {
      await expect(pending).resolves.toBe('saved');
    });
    expect(hook.result.current.submitting).toBe(false);
    await act(async () => {
      await expect(hook.result.current.runSubmission(() => Promise.reject(new Error('disk full')))).rejects.toThrow('disk full');
    });
    expect(hook.result.current.submitting).toBe(false);
    await flush();
    hook.unmount();
  });
});

describe('panels and lists', () => {
  it('a controlled PanelSection ignores its own toggles until the caller changes the value', () => {
    const changes: boolean[] = [];
    const section = (collapsed: boolean) => (
      <PanelSection title="Pinned" collapsible collapsed={collapsed} onCollapsedChange={(next) => changes.push(next)}>
        <p>Row</p>
      </PanelSection>
    );
    const view = renderUi(section(false));
    const toggle = () => document.querySelector('[aria-label$="Pinned section"]') as HTMLElement;
    click(toggle());
    click(toggle());
    expect(changes).toEqual([true, true]);
    expect(toggle().getAttribute('aria-label')).toBe('Collapse Pinned section');
    view.rerender(section(true));
    expect(toggle().getAttribute('aria-label')).toBe('Expand Pinned section');
    expect(toggle().getAttribute('aria-expanded')).toBe('false');
  });

  it('SelectableList shows rows when there is an error but no error renderer, and marks the selected row', () => {
    const rows = (extra: Record<string, unknown>) => (
      <SelectableList
        items={['a', 'b']}
        keyOf={(item) => item}
        renderRow={(item, { selected }) => <span>{`${item}${selected ? '*' : ''}`}</span>}
        selectedId="b"
        emptyState={<span>Nothing</span>}
        {...extra}
      />
    );
    const view = renderUi(rows({ error: 'failed' }));
    expect(getByText('a')).toBeTruthy();
    expect(getByText('b*')).toBeTruthy();
    view.rerender(rows({ error: 'failed', errorState: (error: string) => <span>{`Error: ${error}`}</span> }));
    expect(getByText('Error: failed')).toBeTruthy();
    view.rerender(rows({ items: [], loading: true, loadingState: <span>Loading</span> }));
    expect(getByText('Loading')).toBeTruthy();
    view.rerender(rows({ items: [] }));
    expect(getByText('Nothing')).toBeTruthy();
    expect(queryByText('a')).toBeNull();
  });

  it('useListFilter falls back to the first option for an unknown value', () => {
    const options: ListFilterOption<number>[] = [
      { value: 'all', label: 'All', apply: (items) => items },
      { value: 'even', label: 'Even', apply: (items) => items.filter((n) => n % 2 === 0) },
    ];
    const hook = renderHook((initial: string) => useListFilter([1, 2, 3, 4], options, initial), 'missing');
    expect(hook.result.current.activeOption.value).toBe('all');
    act(() => hook.result.current.setValue('even'));
    expect(hook.result.current.items).toEqual([2, 4]);
    hook.unmount();
  });
});
