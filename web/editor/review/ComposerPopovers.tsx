// The popovers that write annotations: composing a comment on a passage of the draft or a
// highlight on a passage of a source, and editing one annotation with its replies and its
// suggested edit.
import { Button, Group, Stack, Text, Textarea } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';

import { ActionIcon } from '../../ui';
import { isCmdEnter, type Annotation, type Mention } from '../../workspace';
import type { MentionComposerHandle, MentionComposerValue } from '../hooks';
import { annotationActionItems, isMachineProposed, type AnnotationHandlers } from './annotationView';
import { FloatingPopover, type FloatingAnchor } from './FloatingPopover';
import { reconcileMentions } from './mentions';
import { canGround } from './ground';
import { MentionField } from './MentionField';
import classes from './review.module.css';

export interface ComposerValue {
  body: string;
  mentions: Mention[];
}

interface ComposerCopy {
  placeholder: string;
  submitLabel: string;
  fieldLabel: string;
  ariaLabel?: string;
  bodyRequired: boolean;
}

const COMMENT_COPY: ComposerCopy = {
  placeholder: 'What do you want to note about this passage?',
  submitLabel: 'Add comment',
  fieldLabel: 'Comment',
  bodyRequired: true,
};
const HIGHLIGHT_COPY: ComposerCopy = {
  placeholder: "What's your reasoning on this passage?",
  submitLabel: 'Add highlight',
  fieldLabel: 'Body',
  ariaLabel: 'Highlight composer',
  bodyRequired: false,
};

const insideEditableContext = (target: Element) => target.closest('[data-context-composer-editable]') !== null;
const insideSourceToolbar = (target: Element) => insideEditableContext(target) || target.closest('[data-source-selection-toolbar]') !== null;

interface ComposerPopoverProps {
  anchor: FloatingAnchor;
  opened: boolean;
  /** A new draft resets the composer. */
  draftKey?: unknown;
  /** The document being annotated, left out of the "@" candidates. */
  excludeDocumentId?: string | null;
  onClose: () => void;
  onSubmit: (value: ComposerValue) => Promise<unknown> | void;
}

const EMPTY_VALUE: MentionComposerValue = { body: '', mentions: [], isEmpty: true };

function ComposerPopover({ copy, anchor, opened, draftKey, excludeDocumentId, onClose, onSubmit, keepOpenOn }: ComposerPopoverProps & { copy: ComposerCopy; keepOpenOn: (t: Element) => boolean }) {
  const [value, setValue] = useState<MentionComposerValue>(EMPTY_VALUE);
  const [submitting, setSubmitting] = useState(false);
  // Opening or a new draft starts a fresh composer.
  const [resetKey, setResetKey] = useState(0);
  useEffect(() => {
    setValue(EMPTY_VALUE);
    setSubmitting(false);
    setResetKey((k) => k + 1);
  }, [opened, draftKey]);

  const canSubmit = !submitting && (!copy.bodyRequired || value.body.trim() !== '');
  const live = useRef({ canSubmit, value });
  live.current = { canSubmit, value };
  const submit = async () => {
    const { canSubmit: allowed, value: current } = live.current;
    if (!allowed) return;
    const trimmed = current.body.trim();
    if (copy.bodyRequired && trimmed === '') return;
    setSubmitting(true);
    try {
      await onSubmit({ body: trimmed, mentions: reconcileMentions(trimmed, current.mentions) });
      setValue(EMPTY_VALUE);
      setResetKey((k) => k + 1);
      onClose();
    } finally {
      setSubmitting(false);
    }
  };
  const onKeyDown = (event: KeyboardEvent): boolean => {
    if (!isCmdEnter(event)) return false;
    void submit();
    return true;
  };

  return (
    <FloatingPopover anchor={anchor} opened={opened} onClose={onClose} ariaLabel={copy.ariaLabel ?? copy.fieldLabel} keepOpenOn={keepOpenOn}>
      <Stack gap={8}>
        <MentionField
          key={resetKey}
          ariaLabel={copy.fieldLabel}
          placeholder={copy.placeholder}
          autoFocus
          minHeight={24}
          maxHeight={96}
          excludeDocumentId={excludeDocumentId ?? null}
          onChange={setValue}
          onKeyDown={onKeyDown}
        />
        <Group justify="flex-end">
          <Button size="compact-sm" disabled={!canSubmit} loading={submitting} onClick={() => void submit()}>
            {copy.submitLabel}
          </Button>
        </Group>
      </Stack>
    </FloatingPopover>
  );
}

export function CommentComposerPopover(props: ComposerPopoverProps) {
  return <ComposerPopover {...props} copy={COMMENT_COPY} keepOpenOn={insideEditableContext} />;
}

export function HighlightComposerPopover(props: ComposerPopoverProps) {
  return <ComposerPopover {...props} copy={HIGHLIGHT_COPY} keepOpenOn={insideSourceToolbar} />;
}

export interface AnnotationEditorPopoverProps {
  annotation: Annotation;
  anchor: FloatingAnchor;
  opened: boolean;
  onClose: () => void;
  /** Stores a changed body with its mentions; false when it could not be saved. */
  onCommitBody: (value: ComposerValue) => Promise<boolean>;
  handlers: AnnotationHandlers;
  onAcceptEdit?: (replacement: string) => Promise<unknown> | void;
  onDismissEdit?: () => void;
  /** The document being annotated, left out of the "@" candidates. */
  excludeDocumentId?: string | null;
  /**
   * Whether the note takes the keyboard when the popover opens. Not where a click in the text
   * opened it: the caret stays in the text there, and the writer's next keys go on into the draft.
   */
  focusOnOpen?: boolean;
}

export function AnnotationEditorPopover({ annotation, anchor, opened, onClose, onCommitBody, handlers, onAcceptEdit, onDismissEdit, excludeDocumentId, focusOnOpen = true }: AnnotationEditorPopoverProps) {
  const stored = (): MentionComposerValue => ({ body: annotation.body ?? '', mentions: [...(annotation.mentions ?? [])], isEmpty: (annotation.body ?? '').trim() === '' });
  const [value, setValue] = useState<MentionComposerValue>(stored);
  const live = useRef(value);
  live.current = value;
  const committed = useRef(annotation.body ?? '');
  const composer = useRef<MentionComposerHandle>(null);
  const [editingSuggestion, setEditingSuggestion] = useState<string | null>(null);

  useEffect(() => {
    setValue(stored());
    composer.current?.setBody(annotation.body ?? '', annotation.mentions ?? []);
    committed.current = annotation.body ?? '';
    setEditingSuggestion(null);
  }, [annotation.id, opened]); // eslint-disable-line react-hooks/exhaustive-deps

  /** Writes the body when it changed; a failure puts the stored body back. */
  const commit = async () => {
    const next = live.current.body.trim();
    if (next === committed.current.trim()) return;
    if (await onCommitBody({ body: next, mentions: reconcileMentions(next, live.current.mentions) })) committed.current = next;
    else {
      setValue(stored());
      composer.current?.setBody(annotation.body ?? '', annotation.mentions ?? []);
    }
  };
  const close = () => {
    void commit().finally(onClose);
  };
  const body = value.body;

  const resolved = annotation.lifecycle === 'resolved';
  const actions = annotationActionItems(annotation, {
    ...(handlers.onGround && annotation.target_kind === 'document' && canGround(value.mentions) ? { onGround: handlers.onGround } : {}),
    ...(handlers.onToggleUseful ? { onToggleUseful: handlers.onToggleUseful } : {}),
    ...(handlers.onResolve && body.trim() !== '' && !resolved && !isMachineProposed(annotation) ? { onResolve: handlers.onResolve } : {}),
    ...(handlers.onReopen && resolved ? { onReopen: handlers.onReopen } : {}),
    ...(handlers.onDelete ? { onDelete: handlers.onDelete } : {}),
  });
  const run = (id: string) => {
    const action = actions.find((a) => a.id === id);
    if (!action) return;
    const first = id === 'delete' ? Promise.resolve() : commit();
    void first.then(() => {
      action.run();
      onClose();
    });
  };
  const pending = annotation.target_kind === 'document' && annotation.proposed_edit && !annotation.proposed_edit.accepted_at ? annotation.proposed_edit : null;
  const accept = (text: string) => {
    void commit()
      .then(() => onAcceptEdit?.(text))
      .then(onClose);
  };

  return (
    <FloatingPopover anchor={anchor} opened={opened} onClose={close} ariaLabel="Edit annotation" dataAttributes={{ 'data-comment-popover': annotation.id }}>
      <Stack gap={8} onBlur={(event) => !event.currentTarget.contains(event.relatedTarget as Node | null) && void commit()}>
        <MentionField
          ref={composer}
          ariaLabel="Annotation body"
          placeholder="Add a note…"
          autoFocus={focusOnOpen}
          minHeight={24}
          maxHeight={160}
          initialBody={annotation.body ?? ''}
          initialMentions={annotation.mentions ?? []}
          excludeDocumentId={excludeDocumentId ?? null}
          onChange={setValue}
          onKeyDown={(event) => {
            if (!isCmdEnter(event)) return false;
            close();
            return true;
          }}
        />
        {pending && (
          <div className={classes.suggestions}>
            <Text size="xs" fw={600}>
              Suggested edit
            </Text>
            {editingSuggestion === null ? (
              <>
                <Text size="sm">{pending.replacement}</Text>
                <Group gap={6}>
                  <Button size="compact-xs" onClick={() => accept(pending.replacement)}>
                    Accept
                  </Button>
                  <Button size="compact-xs" variant="default" onClick={() => setEditingSuggestion(pending.replacement)}>
                    Edit & Accept
                  </Button>
                  {onDismissEdit && (
                    <Button size="compact-xs" variant="subtle" onClick={onDismissEdit}>
                      Dismiss edit
                    </Button>
                  )}
                </Group>
              </>
            ) : (
              <>
                <Textarea aria-label="Edit suggested text" autosize minRows={2} value={editingSuggestion} onChange={(event) => setEditingSuggestion(event.currentTarget.value)} />
                <Group gap={6}>
                  <Button size="compact-xs" disabled={editingSuggestion.trim() === ''} onClick={() => accept(editingSuggestion)}>
                    Apply
                  </Button>
                  <Button size="compact-xs" variant="subtle" onClick={() => setEditingSuggestion(null)}>
                    Cancel
                  </Button>
                </Group>
              </>
            )}
          </div>
        )}
        {annotation.replies && annotation.replies.length > 0 && (
          <div className={classes.suggestions}>
            <Text size="xs" fw={600}>
              Replies
            </Text>
            {annotation.replies.map((reply) => (
              <div key={reply.id}>
                <Text size="xs" c="dimmed">
                  {reply.author === 'ai' ? 'AI' : 'You'}
                </Text>
                <Text size="sm" lineClamp={3}>
                  {reply.body}
                </Text>
              </div>
            ))}
          </div>
        )}
        <Group justify="space-between" gap={6}>
          <Group gap={6}>
            {actions
              .filter((a) => a.id !== 'mark-useful' && a.id !== 'delete')
              .map((a) => (
                <Button key={a.id} size="compact-xs" variant={a.id === 'ground' || a.id === 'resolve' ? 'filled' : 'default'} disabled={a.disabled} onClick={() => run(a.id)}>
                  {a.label}
                </Button>
              ))}
          </Group>
          <Group gap={2}>
            {actions
              .filter((a) => a.id === 'mark-useful' || a.id === 'delete')
              .map((a) => (
                <ActionIcon
                  key={a.id}
                  icon={a.icon}
                  label={a.id === 'delete' ? (isMachineProposed(annotation) ? 'Dismiss' : 'Delete') : a.label}
                  variant="transparent"
                  size={24}
                  onClick={() => run(a.id)}
                />
              ))}
          </Group>
        </Group>
      </Stack>
    </FloatingPopover>
  );
}
