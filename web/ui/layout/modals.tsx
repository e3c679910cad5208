import {
  Button,
  Group,
  Modal,
  Stack,
  Textarea,
  type ButtonProps,
  type GroupProps,
  type ModalProps,
  type TextareaProps,
} from '@mantine/core';
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type ComponentPropsWithoutRef,
  type FormEvent,
  type KeyboardEvent,
  type ReactNode,
  type Ref,
} from 'react';

import { modalClasses } from '../classMaps';
import { motionDurations } from '../theme';

export const APP_MODAL_Z_INDEX = 1000;
export const APP_MODAL_OPENED_EVENT = 'tavlin:app-modal-opened';
export const MODAL_OVERLAY = { backgroundOpacity: 0.32, blur: 2 } as const;
export const MODAL_TRANSITION = { duration: motionDurations.slow, transition: 'fade' } as const;

type ModalClassNames = Partial<Record<'body' | 'close' | 'content' | 'header' | 'title' | 'overlay' | 'root' | 'inner', string>>;

function mergeClassNames(extra: ModalClassNames | undefined): ModalClassNames {
  const join = (...names: (string | undefined)[]) => names.filter(Boolean).join(' ');
  return {
    ...extra,
    body: join(modalClasses.body, extra?.body),
    close: join(modalClasses.close, extra?.close),
    content: join(modalClasses.content, 'squircle-base', extra?.content),
    header: join(modalClasses.header, extra?.header),
    title: join(modalClasses.title, extra?.title),
  };
}

export interface AppModalProps extends Omit<ModalProps, 'classNames' | 'title'> {
  title?: ReactNode;
  classNames?: ModalClassNames;
  closeLabel?: string;
  headerActions?: ReactNode;
}

/** The app's dialog. Each opening announces itself on the window, so floating panels can step aside. */
export function AppModal({
  children,
  centered = true,
  classNames,
  closeButtonProps,
  closeLabel = 'Close dialog',
  headerActions,
  onClose,
  opened,
  overlayProps,
  removeScrollProps,
  size = 'sm',
  title,
  transitionProps,
  withCloseButton,
  withOverlay = true,
  zIndex = APP_MODAL_Z_INDEX,
  ...rest
}: AppModalProps) {
  useEffect(() => {
    if (opened) window.dispatchEvent(new Event(APP_MODAL_OPENED_EVENT));
  }, [opened]);

  const names = mergeClassNames(classNames);
  const showClose = withCloseButton ?? (title !== undefined && title !== null);
  const common = {
    opened,
    onClose,
    centered,
    size,
    zIndex,
    removeScrollProps: { removeScrollBar: false, ...removeScrollProps },
    transitionProps: { ...MODAL_TRANSITION, ...transitionProps },
  };
  const overlay = { ...MODAL_OVERLAY, ...overlayProps };
  const close = { ...closeButtonProps, 'aria-label': closeLabel };

  if (!headerActions) {
    return (
      <Modal
        {...common}
        {...rest}
        title={title}
        classNames={names}
        withOverlay={withOverlay}
        overlayProps={overlay}
        withCloseButton={showClose}
        closeButtonProps={close}
      >
        {children}
      </Modal>
    );
  }
  return (
    // The class names go to the root by part: a class given to Modal.Content also lands on the
    // window-wide box around it, which would then cover the window with the dialog's surface.
    <Modal.Root {...common} {...rest} classNames={names}>
      {withOverlay && <Modal.Overlay {...overlay} />}
      <Modal.Content>
        <Modal.Header>
          {title !== undefined && title !== null && <Modal.Title>{title}</Modal.Title>}
          <Group gap={4} ml="auto" wrap="nowrap" className={modalClasses.headerActions}>
            {headerActions}
            {showClose && <Modal.CloseButton {...close} />}
          </Group>
        </Modal.Header>
        <Modal.Body>{children}</Modal.Body>
      </Modal.Content>
    </Modal.Root>
  );
}

export type ModalAction = {
  label: ReactNode;
  type?: 'button' | 'submit';
  variant?: ButtonProps['variant'];
  loading?: boolean;
  disabled?: boolean;
  onClick?: () => void;
} & Omit<ButtonProps, 'children' | 'variant'> &
  Omit<ComponentPropsWithoutRef<'button'>, 'children' | 'type' | 'color' | 'onClick' | 'style'>;

export interface ModalFooterProps {
  cancelAction?: ModalAction | false;
  footerLeft?: ReactNode;
  footerProps?: GroupProps;
  primaryAction?: ModalAction | false;
  primaryButtonRef?: Ref<HTMLButtonElement>;
  primaryType?: 'button' | 'submit';
  secondaryAction?: ModalAction | false;
}

function ActionButton({ action, variant, type, buttonRef }: { action: ModalAction; variant: ButtonProps['variant']; type: 'button' | 'submit'; buttonRef?: Ref<HTMLButtonElement> }) {
  const { label, type: ownType, variant: ownVariant, ...props } = action;
  return (
    <Button ref={buttonRef} variant={ownVariant ?? variant} type={ownType ?? type} {...props}>
      {label}
    </Button>
  );
}

export function ModalFooter({ cancelAction, footerLeft, footerProps, primaryAction, primaryButtonRef, primaryType = 'button', secondaryAction }: ModalFooterProps) {
  const hasLeft = footerLeft !== undefined && footerLeft !== null && footerLeft !== false;
  return (
    <Group gap="xs" justify={hasLeft ? 'space-between' : 'flex-end'} mt="md" wrap="nowrap" {...footerProps}>
      {hasLeft && (
        <Group gap="xs" wrap="wrap">
          {footerLeft}
        </Group>
      )}
      <Group gap="xs" wrap="nowrap">
        {cancelAction && <ActionButton action={cancelAction} variant="subtle" type="button" />}
        {secondaryAction && <ActionButton action={secondaryAction} variant="default" type="button" />}
        {primaryAction && <ActionButton action={primaryAction} variant="filled" type={primaryType} buttonRef={primaryButtonRef} />}
      </Group>
    </Group>
  );
}

export interface ModalFormProps extends Omit<AppModalProps, 'onSubmit' | 'onKeyDown'> {
  cancelAction?: ModalAction | false;
  footerLeft?: ReactNode;
  footerProps?: GroupProps;
  onKeyDown?: (event: KeyboardEvent<HTMLElement>) => void;
  onSubmit?: (event: FormEvent<HTMLFormElement>) => void;
  primaryAction?: ModalAction | false;
  primaryActionOnCmdEnter?: boolean;
  secondaryAction?: ModalAction | false;
}

/** A dialog with a footer of actions; Command or Control + Enter presses the primary button. */
export function ModalForm({
  cancelAction,
  children,
  footerLeft,
  footerProps,
  onClose,
  onKeyDown,
  onSubmit,
  primaryAction = false,
  primaryActionOnCmdEnter = true,
  secondaryAction,
  withCloseButton,
  ...rest
}: ModalFormProps) {
  const primaryButton = useRef<HTMLButtonElement>(null);
  const cancel = cancelAction === undefined ? { label: 'Cancel', onClick: onClose } : cancelAction;

  const handleKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    onKeyDown?.(event);
    if (event.defaultPrevented || event.isPropagationStopped()) return;
    const command = event.metaKey || event.ctrlKey;
    if (!command || event.key !== 'Enter' || event.shiftKey) return;
    if (!primaryActionOnCmdEnter || !primaryAction) return;
    event.preventDefault();
    event.stopPropagation();
    if (event.repeat || primaryAction.disabled || primaryAction.loading) return;
    primaryButton.current?.click();
  };

  const footer = (
    <ModalFooter
      cancelAction={cancel}
      footerLeft={footerLeft}
      footerProps={footerProps}
      primaryAction={primaryAction}
      primaryButtonRef={primaryButton}
      primaryType={onSubmit ? 'submit' : 'button'}
      secondaryAction={secondaryAction}
    />
  );

  return (
    <AppModal {...rest} onClose={onClose} withCloseButton={withCloseButton ?? !cancel}>
      {onSubmit ? (
        <form
          onKeyDown={handleKeyDown}
          onSubmit={(event) => {
            event.preventDefault();
            onSubmit(event);
          }}
        >
          {children}
          {footer}
        </form>
      ) : (
        <div onKeyDown={handleKeyDown}>
          {children}
          {footer}
        </div>
      )}
    </AppModal>
  );
}

export interface TextareaModalProps extends ModalFormProps {
  aboveTextarea?: ReactNode;
  belowTextarea?: ReactNode;
  onValueChange: (value: string) => void;
  textareaLabel: string;
  textareaProps?: Omit<TextareaProps, 'value' | 'onChange'>;
  textareaVariant?: 'default' | 'plain';
  value: string;
}

export function TextareaModal({
  aboveTextarea,
  belowTextarea,
  footerProps,
  onValueChange,
  textareaLabel,
  textareaProps,
  textareaVariant = 'default',
  value,
  ...rest
}: TextareaModalProps) {
  const { autosize = true, minRows = 5, className, ...textarea } = textareaProps ?? {};
  const names = [textareaVariant === 'plain' ? modalClasses.plainTextarea : undefined, className].filter(Boolean).join(' ');
  return (
    <ModalForm footerProps={{ mt: 'sm', ...footerProps }} {...rest}>
      <Stack gap="xs">
        {aboveTextarea}
        <Textarea
          aria-label={textareaLabel}
          data-autofocus={textarea.autoFocus || undefined}
          autosize={autosize}
          minRows={minRows}
          className={names || undefined}
          value={value}
          onChange={(event) => onValueChange(event.currentTarget.value)}
          {...textarea}
        />
        {belowTextarea}
      </Stack>
    </ModalForm>
  );
}

/** A flag for a save in progress: set while the action runs, cleared however it ends. */
export function useSubmission(): {
  submitting: boolean;
  runSubmission: <T>(action: () => Promise<T> | T) => Promise<T>;
  resetSubmission: () => void;
} {
  const [submitting, setSubmitting] = useState(false);
  const runSubmission = useCallback(async <T,>(action: () => Promise<T> | T): Promise<T> => {
    setSubmitting(true);
    try {
      return await action();
    } finally {
      setSubmitting(false);
    }
  }, []);
  const resetSubmission = useCallback(() => setSubmitting(false), []);
  return { submitting, runSubmission, resetSubmission };
}
