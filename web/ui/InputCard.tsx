import { Card, Textarea, type TextareaProps } from '@mantine/core';
import { useEffect, useRef, type ReactNode } from 'react';

import classes from './styles/input-card.module.css';

export interface InputCardProps {
  variant?: 'default' | 'panel';
  top?: ReactNode;
  footerLeft?: ReactNode;
  footerRight?: ReactNode;
  /** Custom content; without it the card holds a growing text area. */
  children?: ReactNode;
  value?: string;
  onValueChange?: (value: string) => void;
  placeholder?: string;
  autoFocus?: boolean;
  /** A rising number asks for the text area to take focus again. */
  focusRequest?: number;
  minRows?: number;
  maxRows?: number;
  textareaSize?: TextareaProps['size'];
  textareaProps?: Omit<TextareaProps, 'value' | 'onChange'>;
  className?: string;
}

const CARD_PADDING = 10;

export function InputCard({
  variant = 'default',
  top,
  footerLeft,
  footerRight,
  children,
  value,
  onValueChange,
  placeholder,
  autoFocus,
  focusRequest = 0,
  minRows = 1,
  maxRows = 6,
  textareaSize = 'md',
  textareaProps,
  className,
}: InputCardProps) {
  const textarea = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (autoFocus && focusRequest > 0) textarea.current?.focus();
  }, [autoFocus, focusRequest]);

  const hasLeft = footerLeft !== undefined && footerLeft !== null && footerLeft !== false;
  const hasRight = footerRight !== undefined && footerRight !== null && footerRight !== false;
  const footer =
    hasLeft || hasRight ? (
      <div className={classes.footer} data-has-left={hasLeft || undefined} style={{ padding: CARD_PADDING * 0.6 }}>
        {hasLeft && <div>{footerLeft}</div>}
        {hasRight && <div>{footerRight}</div>}
      </div>
    ) : null;

  return (
    <Card
      radius={16}
      p={0}
      variant={variant === 'default' ? 'glass' : 'panel'}
      className={[classes.card, className].filter(Boolean).join(' ')}
      data-input-card-variant={variant}
      data-textarea-size={children === undefined ? String(textareaSize) : undefined}
    >
      {children === undefined ? (
        <>
          {top}
          <Textarea
            ref={textarea}
            variant="unstyled"
            autosize
            minRows={minRows}
            maxRows={maxRows}
            size={textareaSize}
            className={classes.textarea}
            value={value}
            placeholder={placeholder}
            autoFocus={autoFocus}
            onChange={(event) => onValueChange?.(event.currentTarget.value)}
            {...textareaProps}
          />
        </>
      ) : (
        <div className={classes.custom}>
          {top}
          {children}
        </div>
      )}
      {footer}
    </Card>
  );
}
