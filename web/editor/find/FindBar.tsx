// The find bar: a search field with a match counter and previous, next and close buttons.
import { Divider, TextInput } from '@mantine/core';
import { forwardRef, useEffect, useImperativeHandle, useRef, useState, type KeyboardEvent } from 'react';

import { ActionIcon, Icon } from '../../ui';
import classes from './find.module.css';

export const FIND_COUNT_SETTLE_MS = 120;

export interface FindBarProps {
  query: string;
  matchCount: number;
  currentIndex: number;
  onQueryChange: (query: string) => void;
  onPrev: () => void;
  onNext: () => void;
  onClose: () => void;
  ariaLabel?: string;
  className?: string;
  placeholder?: string;
  showIcon?: boolean;
  variant?: 'floating' | 'reader';
}

export interface FindBarHandle {
  focusInput(): void;
}

/** The count once it has stayed the same for a moment, so the counter does not flicker. */
function useSettledCount(count: number): number {
  const [settled, setSettled] = useState(count);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(count), FIND_COUNT_SETTLE_MS);
    return () => clearTimeout(timer);
  }, [count]);
  return settled;
}

export function findCounterText(query: string, settledCount: number, currentIndex: number): string {
  if (query.trim() === '') return '';
  if (settledCount === 0) return 'No results';
  return `${currentIndex + 1} of ${settledCount}`;
}

export const FindBar = forwardRef<FindBarHandle, FindBarProps>(function FindBar(
  {
    query,
    matchCount,
    currentIndex,
    onQueryChange,
    onPrev,
    onNext,
    onClose,
    ariaLabel = 'Find in document',
    className,
    placeholder = 'Find in document',
    showIcon = true,
    variant = 'floating',
  },
  ref,
) {
  const input = useRef<HTMLInputElement>(null);
  const focusInput = () => {
    input.current?.focus();
    input.current?.select();
  };
  useImperativeHandle(ref, () => ({ focusInput }));
  useEffect(focusInput, []);
  const settled = useSettledCount(matchCount);
  const counter = findCounterText(query, settled, currentIndex);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      if (event.shiftKey) onPrev();
      else onNext();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      onClose();
    }
  };
  const none = matchCount === 0;

  return (
    <div role="search" aria-label={ariaLabel} data-variant={variant} className={[classes.bar, className].filter(Boolean).join(' ')}>
      <span className={classes.counter} data-testid="find-counter" aria-live="polite">
        {counter}
      </span>
      <TextInput
        ref={input}
        size="xs"
        radius={12}
        aria-label="Find query"
        placeholder={placeholder}
        value={query}
        onChange={(event) => onQueryChange(event.currentTarget.value)}
        onKeyDown={onKeyDown}
        className={classes.input}
        leftSection={showIcon ? <Icon name="search" size={13} /> : undefined}
        leftSectionWidth={showIcon ? 36 : undefined}
        rightSectionWidth={84}
        rightSection={
          <div className={classes.buttons}>
            <ActionIcon icon="chevron-up" label="Previous Match" variant="subtle" size="sm" disabled={none} onClick={onPrev} />
            <ActionIcon icon="chevron-down" label="Next Match" variant="subtle" size="sm" disabled={none} onClick={onNext} />
            <Divider orientation="vertical" className={classes.divider} />
            <ActionIcon icon="xmark" label="Close Find" variant="subtle" size="sm" onClick={onClose} />
          </div>
        }
      />
    </div>
  );
});
