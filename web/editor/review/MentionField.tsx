// The text field of the annotation popovers: the program's "@" mention composer when the frame
// has installed it, else a plain text area that keeps the same value and handle.
import { Textarea } from '@mantine/core';
import { forwardRef, Suspense, useImperativeHandle, useState } from 'react';

import type { Mention } from '../../workspace';
import { editorHooks, type MentionComposerHandle, type MentionComposerProps } from '../hooks';

const PlainComposer = forwardRef<MentionComposerHandle, MentionComposerProps>(function PlainComposer(props, ref) {
  const [body, setBody] = useState(props.initialBody ?? '');
  const [mentions, setMentions] = useState<readonly Mention[]>(props.initialMentions ?? []);
  const change = (next: string, nextMentions: readonly Mention[] = mentions) => {
    setBody(next);
    setMentions(nextMentions);
    props.onChange?.({ body: next, mentions: [...nextMentions], isEmpty: next.trim() === '' });
  };
  useImperativeHandle(ref, () => ({
    focus: () => undefined,
    getValue: () => ({ body, mentions: [...mentions] }),
    clear: () => change('', []),
    setBody: (next, nextMentions = []) => change(next, nextMentions),
  }));
  return (
    <Textarea
      aria-label={props.ariaLabel}
      placeholder={props.placeholder}
      autosize
      autoFocus={props.autoFocus}
      minRows={1}
      maxRows={6}
      styles={{ input: { minHeight: props.minHeight, maxHeight: props.maxHeight } }}
      value={body}
      onChange={(event) => change(event.currentTarget.value)}
      onKeyDown={(event) => {
        if (props.onKeyDown?.(event.nativeEvent)) event.preventDefault();
      }}
    />
  );
});

export const MentionField = forwardRef<MentionComposerHandle, MentionComposerProps>(function MentionField(props, ref) {
  const Composer = editorHooks().mentionComposer ?? PlainComposer;
  return (
    <Suspense fallback={<div style={{ minHeight: props.minHeight }} />}>
      <Composer {...props} ref={ref} />
    </Suspense>
  );
});
