// Notifications the writer sees: tones, timings, action notifications and the app-wide
// subscriptions that raise them.
import { Button, Stack, Text } from '@mantine/core';
import { notifications as mantineNotifications, type NotificationData } from '@mantine/notifications';
import { useEffect, useRef, type ReactNode } from 'react';

import { UNDO_TOAST_MS } from './constants';
import { errorMessage } from './errors';
import { appEvents, type AppEventMap } from './events';
import { requestNavigation } from './navigation';

export type NotificationTone = 'success' | 'info' | 'warning' | 'error';

export const ERROR_TOAST_MS = 8_000;
export const SUCCESS_TOAST_MS = 2_800;
export { UNDO_TOAST_MS };
export const CONFLICT_TOAST_MS = 12_000;
export const DRIFT_TOAST_MS = 8_000;
export const DRIFT_TITLES_SHOWN = 3;

/** Colour and data attribute of a tone; the theme defines the colour variables. */
export function toneStyle(tone: NotificationTone): { color: string; 'data-tone': NotificationTone } {
  return { color: `var(--notification-${tone}-color)`, 'data-tone': tone };
}

/** The prefix, "-" and 8 random hex characters. */
export function notificationId(prefix: string): string {
  return `${prefix}-${crypto.randomUUID().replace(/-/g, '').slice(0, 8)}`;
}

export interface NotificationAction {
  label: string;
  onClick: () => void;
}

export interface ActionNotificationOptions {
  title?: ReactNode;
  tone: NotificationTone;
  autoClose?: number | false;
  message?: ReactNode;
  action?: NotificationAction;
  actionButtonVariant?: 'subtle' | 'default';
  idPrefix?: string;
  notificationId?: string;
  onClose?: () => void;
}

function show(data: NotificationData & { 'data-tone'?: NotificationTone }): string {
  return mantineNotifications.show(data);
}

/** Shows a notification, optionally with one action button that hides it when pressed. */
export function showActionNotification({
  title,
  tone,
  autoClose,
  message,
  action,
  actionButtonVariant,
  idPrefix = 'action',
  notificationId: givenId,
  onClose,
}: ActionNotificationOptions): string {
  const id = givenId ?? (action ? notificationId(idPrefix) : undefined);
  let body: ReactNode = message ?? '';
  if (action) {
    body = (
      <Stack gap={6} align="flex-start">
        {message !== undefined && message !== null && message !== '' ? <Text size="sm">{message}</Text> : null}
        <Button
          size="xs"
          variant={actionButtonVariant === 'subtle' ? 'subtle' : 'default'}
          onClick={() => {
            action.onClick();
            if (id !== undefined) mantineNotifications.hide(id);
          }}
        >
          {action.label}
        </Button>
      </Stack>
    );
  }
  return show({
    ...(id !== undefined ? { id } : {}),
    title,
    message: body,
    ...(autoClose !== undefined ? { autoClose } : {}),
    ...toneStyle(tone),
    ...(onClose ? { onClose } : {}),
  });
}

export interface SuccessOptions {
  message?: ReactNode;
  autoClose?: number | false;
  action?: NotificationAction;
}

export interface Notifications {
  notifyError(title: string, error: unknown): string;
  notifySuccess(title: string, options?: string | SuccessOptions): string;
  notifyUndoableSuccess(title: string, undo: () => void): string;
  showAction(options: ActionNotificationOptions): string;
  notify(tone: NotificationTone, message: ReactNode, autoClose?: number | false): string;
}

export const notifications: Notifications = {
  notifyError: (title, error) =>
    showActionNotification({ title, tone: 'error', message: errorMessage(error), autoClose: ERROR_TOAST_MS }),
  notifySuccess: (title, options) => {
    const { message, autoClose, action } = typeof options === 'string' ? { message: options } : (options ?? {});
    return showActionNotification({
      title,
      tone: 'success',
      message,
      action,
      autoClose: autoClose ?? SUCCESS_TOAST_MS,
      idPrefix: 'success',
    });
  },
  notifyUndoableSuccess: (title, undo) =>
    showActionNotification({
      title,
      tone: 'success',
      action: { label: 'Undo', onClick: undo },
      autoClose: UNDO_TOAST_MS,
      idPrefix: 'success',
    }),
  showAction: (options) => showActionNotification(options),
  notify: (tone, message, autoClose) => showActionNotification({ tone, message, autoClose }),
};

export interface NotifyOptions {
  id?: string;
  title?: ReactNode;
  message: ReactNode;
  tone: NotificationTone;
  autoClose?: number | false;
  withCloseButton?: boolean;
  /** A spinner in place of the icon, for work in progress. */
  loading?: boolean;
}

function noticeData({ id, title, message, tone, autoClose, withCloseButton, loading }: NotifyOptions) {
  return {
    ...(id !== undefined ? { id } : {}),
    title,
    message,
    ...(autoClose !== undefined ? { autoClose } : {}),
    ...(withCloseButton !== undefined ? { withCloseButton } : {}),
    ...(loading !== undefined ? { loading } : {}),
    ...toneStyle(tone),
  };
}

/** Shows exactly the given notification; `autoClose` false keeps it until closed. */
export function notify(options: NotifyOptions): string {
  return show(noticeData(options));
}

/** Replaces the content of a shown notification with the same id. */
export function updateNotice(options: NotifyOptions & { id: string }): void {
  mantineNotifications.update(noticeData(options));
}

/** Hides the notification with this id; nothing when none is shown. */
export function hideNotice(id: string): void {
  mantineNotifications.hide(id);
}

function lastSegment(path: string): string {
  const parts = path.split('/').filter((part) => part !== '');
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

/** The notice for a sync conflict. */
export function showCloudConflict(
  payload: AppEventMap['cloudConflict'],
  onOpenConflictCopy?: (conflictCopyPath: string) => void,
): string {
  const name = lastSegment(payload.path);
  const copy = payload.conflict_copy_path;
  const base = {
    title: `Sync conflict in ${name}`,
    tone: 'info' as const,
    autoClose: CONFLICT_TOAST_MS,
    idPrefix: 'cloud-conflict',
    notificationId: notificationId('cloud-conflict'),
  };
  if (!copy) return showActionNotification({ ...base, message: 'kept your version locally' });
  return showActionNotification({
    ...base,
    message: payload.other_device
      ? `your version is in ${name}; the other device's version saved as ${lastSegment(copy)}`
      : `incoming version is now in ${name}; your version saved as ${lastSegment(copy)}`,
    ...(onOpenConflictCopy
      ? {
          action: { label: 'Show conflict copy', onClick: () => onOpenConflictCopy(copy) },
          actionButtonVariant: 'subtle' as const,
        }
      : {}),
  });
}

export interface DriftSource {
  id: string;
  title: string;
  path?: string;
}

/** The notice that sources linked to an inquiry changed since a snapshot; null when none did. */
export function showInquiryDrift(
  payload: AppEventMap['inquiryRetreated'],
  findSource: (id: string) => DriftSource | undefined,
): string | null {
  const drifted = payload.driftedSourceIds ?? [];
  if (drifted.length === 0) return null;
  const found = drifted.map(findSource).filter((source): source is DriftSource => source !== undefined);
  const shown = found.slice(0, DRIFT_TITLES_SHOWN);
  const rest = drifted.length - shown.length;
  const entries = shown.map((source) => source.title);
  if (rest > 0) entries.push(`+${rest} more`);
  const first = found[0];
  return showActionNotification({
    title: `${drifted.length} linked ${drifted.length === 1 ? 'source' : 'sources'} changed since this snapshot`,
    tone: 'info',
    autoClose: DRIFT_TOAST_MS,
    idPrefix: 'inquiry-drift',
    ...(entries.length > 0 ? { message: entries.join(', ') } : {}),
    ...(first
      ? {
          action: {
            label: 'Review sources',
            onClick: () =>
              requestNavigation({
                kind: 'source',
                id: first.id,
                ...(first.path !== undefined ? { source_path: first.path } : {}),
              }),
          },
          actionButtonVariant: 'subtle' as const,
        }
      : {}),
  });
}

export interface AppNotificationsOptions {
  subscribeToAppErrors?: boolean;
  onOpenConflictCopy?: (conflictCopyPath: string) => void;
  /** Looks a source up by id (the sources store's list); without it no drifted source is found. */
  findSource?: (id: string) => DriftSource | undefined;
}

/** Raises the app-wide notices from bus events while mounted. */
export function useAppNotifications(options: AppNotificationsOptions = {}): Notifications {
  const { subscribeToAppErrors = true } = options;
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    const stops = [
      appEvents.subscribe('cloudConflict', (payload) => {
        showCloudConflict(payload, latest.current.onOpenConflictCopy);
      }),
      appEvents.subscribe('inquiryRetreated', (payload) => {
        showInquiryDrift(payload, (id) => latest.current.findSource?.(id));
      }),
    ];
    if (subscribeToAppErrors) {
      stops.push(
        appEvents.subscribe('errorOccurred', ({ title, error }) => {
          notifications.notifyError(title, error);
        }),
      );
    }
    return () => stops.forEach((stop) => stop());
  }, [subscribeToAppErrors]);

  return notifications;
}

/** Shows a store's error text as an error notification, then clears it. */
export function useErrorNotification(error: unknown, clear: () => void, title: string): void {
  const clearRef = useRef(clear);
  clearRef.current = clear;
  useEffect(() => {
    if (error === null || error === undefined || error === '') return;
    notifications.notifyError(title, error);
    clearRef.current();
  }, [error, title]);
}
