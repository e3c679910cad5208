// The popovers that write annotations: composing a comment on a passage of the draft or a
// highlight on a passage of a source, and editing one annotation with its replies and its
// suggested edit.
import { Button, Group, Stack, Text, Textarea } from '@mantine/core';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';

import { ActionIcon } from '../../ui';
import { isCmdEnter, type Annotation, type Mention } from '../../workspace';
import { annotationActionItems, isMachineProposed, type AnnotationHandlers } from './annotationView';
import { FloatingPopover, type FloatingAnchor } from './FloatingPopover';
import { reconcileMentions } from './mentions';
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
  onClose: () => void;
  onSubmit: (value: ComposerValue) => Promise<unknown> | void;
}

function ComposerPopover({ copy, anchor, opened, draftKey, onClose, onSubmit, keepOpenOn }: ComposerPopoverProps & { copy: ComposerCopy; keepOpenOn: (t: Element) => boolean }) {
  const [body, setBody] = useState('');
  const [submitting, setSubmitting] = useState(false);
  useEffect(() => {
    setBody('');
    setSubmitting(false);
  }, [opened, draftKey]);

  const canSubmit = !submitting && (!copy.bodyRequired || body.trim() !== '');
  const submit = async () => {
    if (!canSubmit) return;
    const trimmed = body.trim();
    if (copy.bodyRequired && trimmed === '') return;
    setSubmitting(true);
    try {
      await onSubmit({ body: trimmed, mentions: reconcileMentions(trimmed, []) });
      setBody('');
      onClose();
    } finally {
      setSubmitting(false);
    }
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (!isCmdEnter(event)) return;
    event.preventDefault();
    void submit();
  };

  return (
    <FloatingPopover anchor={anchor} opened={opened} onClose={onClose} ariaLabel={copy.ariaLabel ?? copy.fieldLabel} keepOpenOn={keepOpenOn}>
      <Stack gap={8}>
        <Textarea
          aria-label={copy.fieldLabel}
          placeholder={copy.placeholder}
          autosize
          autoFocus
          minRows={1}
          maxRows={4}
          styles={{ input: { minHeight: 24, maxHeight: 96 } }}
          value={body}
          onChange={(event) => setBody(event.currentTarget.value)}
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
  /** Stores a changed body; false when it could not be saved. */
  onCommitBody: (body: string) => Promise<boolean>;
  handlers: AnnotationHandlers;
  onAcceptEdit?: (replacement: string) => Promise<unknown> | void;
  onDismissEdit?: () => void;
}

export function AnnotationEditorPopover({ annotation, anchor, opened, onClose, onCommitBody, handlers, onAcceptEdit, onDismissEdit }: AnnotationEditorPopoverProps) {
  const [body, setBody] = useState(annotation.body ?? '');
  const committed = useRef(annotation.body ?? '');
  const [editingSuggestion, setEditingSuggestion] = useState<string | null>(null);

  useEffect(() => {
    setBody(annotation.body ?? '');
    committed.current = annotation.body ?? '';
    setEditingSuggestion(null);
  }, [annotation.id, opened]); // eslint-disable-line react-hooks/exhaustive-deps

  /** Writes the body when it changed; a failure puts the stored body back. */
  const commit = async () => {
    const next = body.trim();
    if (next === committed.current.trim()) return;
    if (await onCommitBody(next)) committed.current = next;
    else setBody(annotation.body ?? '');
  };
  const close = () => {
    void commit().finally(onClose);
  };

  const resolved = annotation.lifecycle === 'resolved';
  const actions = annotationActionItems(annotation, {
    ...(handlers.onGround ? { onGround: handlers.onGround } : {}),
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
        <Textarea
          aria-label="Annotation body"
          placeholder="Add a note…"
          autosize
          autoFocus
          minRows={1}
          maxRows={6}
          styles={{ input: { minHeight: 24, maxHeight: 160 } }}
          value={body}
          onChange={(event) => setBody(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (!isCmdEnter(event)) return;
            event.preventDefault();
            close();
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
