import { MantineProvider } from '@mantine/core';
import { notifications as mantineNotifications, type NotificationData } from '@mantine/notifications';
import { act, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { appEvents } from './events';
import { drainQueue } from './navigation';
import {
  notifications,
  notify,
  showCloudConflict,
  showInquiryDrift,
  useAppNotifications,
  useErrorNotification,
  type DriftSource,
} from './notifications';
import { flush, renderHook } from './testing/renderHook';

type Shown = NotificationData & { 'data-tone'?: string };
let shown: Shown[];
let hidden: string[];

beforeEach(() => {
  shown = [];
  hidden = [];
  vi.spyOn(mantineNotifications, 'show').mockImplementation((data) => {
    shown.push(data as Shown);
    return data.id ?? 'generated';
  });
  vi.spyOn(mantineNotifications, 'hide').mockImplementation((id) => {
    hidden.push(id);
    return id;
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  drainQueue();
});

/** Renders a notification body and returns its text and a way to press its button. */
function renderBody(body: ReactNode) {
  const container = document.createElement('div');
  document.body.appendChild(container);
  const root = createRoot(container);
  act(() =>
    root.render(
      <MantineProvider>
        <div data-body="">{body}</div>
      </MantineProvider>,
    ),
  );
  const text = container.querySelector('[data-body]')?.textContent ?? '';
  const button = container.querySelector('button');
  const press = () => act(() => button?.click());
  const done = () => {
    act(() => root.unmount());
    container.remove();
  };
  return { text, button, press, done };
}

describe('notification helpers', () => {
  it('show tone, message and timing', () => {
    notifications.notifyError('Couldn\'t save bit', new Error('disk full'));
    notifications.notifySuccess('Saved', 'All good');
    notifications.notifySuccess('Copied', { autoClose: 1000 });
    notifications.notify('warning', 'Careful');
    notify({ id: 'fixed', title: 'T', message: 'M', tone: 'info', autoClose: false, withCloseButton: true });

    expect(shown.map(({ title, message, autoClose, color, id, withCloseButton, ...rest }) => ({
      title,
      message,
      autoClose,
      color,
      tone: rest['data-tone'],
      id,
      withCloseButton,
    }))).toEqual([
      { title: 'Couldn\'t save bit', message: 'disk full', autoClose: 8000, color: 'var(--notification-error-color)', tone: 'error', id: undefined, withCloseButton: undefined },
      { title: 'Saved', message: 'All good', autoClose: 2800, color: 'var(--notification-success-color)', tone: 'success', id: undefined, withCloseButton: undefined },
      { title: 'Copied', message: '', autoClose: 1000, color: 'var(--notification-success-color)', tone: 'success', id: undefined, withCloseButton: undefined },
      { title: undefined, message: 'Careful', autoClose: undefined, color: 'var(--notification-warning-color)', tone: 'warning', id: undefined, withCloseButton: undefined },
      { title: 'T', message: 'M', autoClose: false, color: 'var(--notification-info-color)', tone: 'info', id: 'fixed', withCloseButton: true },
    ]);
  });

  it('an undoable success offers "Undo" that calls back and hides that notification', () => {
    const undo = vi.fn();
    notifications.notifyUndoableSuccess('Comment dismissed', undo);
    const [data] = shown;
    expect(data.autoClose).toBe(5000);
    expect(data.id).toMatch(/^success-[0-9a-f]{8}$/);
    const body = renderBody(data.message);
    expect(body.text).toBe('Undo');
    body.press();
    body.done();
    expect(undo).toHaveBeenCalledTimes(1);
    expect(hidden).toEqual([data.id]);
  });
});

describe('sync conflict notice', () => {
  const conflict = {
    workspacePath: '/w',
    path: 'documents/Thesis/chapter.md',
    conflict_copy_path: '',
    source: 'pull',
    winning_hash: 'a',
    losing_hash: 'b',
  };

  it('without a conflict copy says the local version was kept and offers no action', () => {
    showCloudConflict(conflict, vi.fn());
    const [data] = shown;
    expect(data.title).toBe('Sync conflict in chapter.md');
    expect(data.message).toBe('kept your version locally');
    expect(data.autoClose).toBe(12000);
    expect(data['data-tone']).toBe('info');
    expect(data.id).toMatch(/^cloud-conflict-[0-9a-f]{8}$/);
  });

  it('with a conflict copy names it and opens it from the action', () => {
    const open = vi.fn();
    showCloudConflict({ ...conflict, conflict_copy_path: 'documents/Thesis/chapter (conflict).md' }, open);
    const body = renderBody(shown[0].message);
    expect(body.text).toBe(
      'incoming version is now in chapter.md; your version saved as chapter (conflict).mdShow conflict copy',
    );
    body.press();
    body.done();
    expect(open).toHaveBeenCalledWith('documents/Thesis/chapter (conflict).md');
  });
});

describe('inquiry drift notice', () => {
  const sources: Record<string, DriftSource> = Object.fromEntries(
    ['s1', 's2', 's3', 's4', 's5'].map((id) => [id, { id, title: `Title ${id}`, path: `sources/${id}.md` }]),
  );
  const retreat = (driftedSourceIds?: string[]) => ({
    workspacePath: '/w',
    documentId: 'd1',
    fromTipId: 'c2',
    toCommitId: 'c1',
    ...(driftedSourceIds ? { driftedSourceIds } : {}),
  });

  it('shows nothing without drifted sources', () => {
    expect(showInquiryDrift(retreat(), (id) => sources[id])).toBeNull();
    expect(showInquiryDrift(retreat([]), (id) => sources[id])).toBeNull();
    expect(shown).toEqual([]);
  });

  it.each([
    ['three missing', ['gone1', 's2', 'gone2', 's4', 'gone3'], 'Title s2, Title s4, +3 more', 's2'],
    ['all present', ['s1', 's2', 's3', 's4', 's5'], 'Title s1, Title s2, Title s3, +2 more', 's1'],
  ])('lists found titles and a count when %s, and reviews the first found source', (_label, ids, text, firstId) => {
    showInquiryDrift(retreat(ids), (id) => sources[id]);
    const [data] = shown;
    expect(data.title).toBe('5 linked sources changed since this snapshot');
    expect(data.autoClose).toBe(8000);
    expect(data.id).toMatch(/^inquiry-drift-/);
    const body = renderBody(data.message);
    expect(body.text).toBe(`${text}Review sources`);
    body.press();
    body.done();
    expect(drainQueue()).toEqual([{ kind: 'source', id: firstId, source_path: `sources/${firstId}.md` }]);
  });

  it('offers no action when no drifted source is found', () => {
    showInquiryDrift(retreat(['gone']), () => undefined);
    const [data] = shown;
    expect(data.title).toBe('1 linked source changed since this snapshot');
    expect(data.message).toBe('+1 more');
  });
});

describe('hooks', () => {
  it('useAppNotifications raises bus errors while mounted, unless asked not to', async () => {
    const hook = renderHook(() => useAppNotifications(), undefined);
    await appEvents.emit('errorOccurred', { title: 'Couldn\'t open workspace', error: 'denied' });
    hook.unmount();
    await appEvents.emit('errorOccurred', { title: 'after unmount', error: 'x' });
    const quiet = renderHook(() => useAppNotifications({ subscribeToAppErrors: false }), undefined);
    await appEvents.emit('errorOccurred', { title: 'ignored', error: 'x' });
    quiet.unmount();
    expect(shown.map((data) => [data.title, data.message])).toEqual([['Couldn\'t open workspace', 'denied']]);
  });

  it('useAppNotifications uses the latest conflict-copy callback', async () => {
    const first = vi.fn();
    const second = vi.fn();
    const hook = renderHook((open: (path: string) => void) => useAppNotifications({ onOpenConflictCopy: open }), first);
    hook.rerender(second);
    await appEvents.emit('cloudConflict', {
      workspacePath: '/w',
      path: 'documents/a.md',
      conflict_copy_path: 'documents/a (conflict).md',
      source: 'pull',
      winning_hash: 'x',
      losing_hash: 'y',
    });
    hook.unmount();
    const body = renderBody(shown[0].message);
    body.press();
    body.done();
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith('documents/a (conflict).md');
  });

  it('useErrorNotification shows a set error once and clears it', async () => {
    const clear = vi.fn();
    const hook = renderHook<string | null, void>((error) => useErrorNotification(error, clear, 'Task error'), null);
    expect(shown).toEqual([]);
    hook.rerender('tasks.json is corrupt');
    await flush();
    hook.rerender(null);
    hook.unmount();
    expect(shown.map((data) => [data.title, data.message])).toEqual([['Task error', 'tasks.json is corrupt']]);
    expect(clear).toHaveBeenCalledTimes(1);
  });
});
