// One annotation in a review list: a focusable block with its quote or heading, body, linked
// targets and marks, whose context menu holds the annotation's actions.
import { Text } from '@mantine/core';
import { Suspense, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';

import { ContextMenu, Icon, LabelChip, type MenuEntry } from '../../ui';
import { isActivationKey, isUsefulAiAnnotation, type Annotation } from '../../workspace';
import { editorHooks } from '../hooks';
import { isMachineAuthored, quotePreview, type ActionItem } from './annotationView';
import { mentionToken, tokenizeMentions } from './mentions';
import classes from './review.module.css';

export interface AnnotationRowProps {
  annotation: Annotation;
  listIdAttribute: 'data-comment-list-id' | 'data-source-annotation-list-id';
  active: boolean;
  flash?: boolean;
  heading?: ReactNode;
  showQuote?: boolean;
  leading?: ReactNode;
  footer?: ReactNode;
  title?: string;
  ariaLabel?: string;
  actions: ActionItem[];
  linkLabel?: (kind: 'document' | 'source', id: string) => string;
  /** A press on the row leaves the page's text selection (and the focus) where they are: the row acts on that selection. */
  keepsSelection?: boolean;
  onActivate: (event: MouseEvent<HTMLElement> | KeyboardEvent<HTMLElement>) => void;
}

/** The annotation's links to documents and sources, minus targets its body already mentions, once each. */
export function linkedTargets(annotation: Annotation): Array<{ kind: 'document' | 'source'; id: string }> {
  const body = annotation.body ?? '';
  const seen = new Set<string>();
  const out: Array<{ kind: 'document' | 'source'; id: string }> = [];
  for (const link of annotation.links) {
    const kind = link.target_kind;
    const id = kind === 'document' ? link.target_document_id : link.target_source_id;
    if (!id) continue;
    const key = `${kind}:${id}`;
    if (seen.has(key)) continue;
    if (body.includes(mentionToken(kind, id)) || body.includes(mentionToken('annotation', link.target_annotation_id))) continue;
    seen.add(key);
    out.push({ kind, id });
  }
  return out;
}

export function AnnotationRow(props: AnnotationRowProps) {
  const { annotation, active, actions } = props;
  const snapshot = 'text_snapshot' in annotation.anchor ? annotation.anchor.text_snapshot : '';
  const orphaned = annotation.anchor.state === 'orphaned';
  const heading = props.heading ?? ((props.showQuote || orphaned) && snapshot ? <span className={classes.quote}>{quotePreview(snapshot, active)}</span> : null);
  const menu: MenuEntry[] = actions.map((a) => ({ id: a.id, label: a.label, leftIcon: a.icon, disabled: a.disabled, onSelect: a.run, color: a.id === 'delete' ? 'red' : undefined }));
  const links = linkedTargets(annotation);
  const attributes = { [props.listIdAttribute]: annotation.id };
  return (
    <ContextMenu items={menu}>
      <div
        role="button"
        tabIndex={0}
        className={classes.row}
        data-author={annotation.author}
        data-lifecycle={annotation.lifecycle ?? 'open'}
        data-active={active || undefined}
        data-flash={props.flash || undefined}
        title={props.title}
        aria-label={props.ariaLabel}
        {...attributes}
        onMouseDown={(event) => {
          // A press on a block that is not editable would clear the selection before the click.
          if (props.keepsSelection && event.button === 0 && !(event.target as HTMLElement).closest('button')) event.preventDefault();
        }}
        onClick={(event) => {
          if ((event.target as HTMLElement).closest('button')) return;
          props.onActivate(event);
        }}
        onKeyDown={(event) => {
          if (event.target !== event.currentTarget || !isActivationKey(event)) return;
          event.preventDefault();
          props.onActivate(event);
        }}
      >
        {(props.leading || heading || isUsefulAiAnnotation(annotation) || (isMachineAuthored(annotation) && orphaned)) && (
          <div className={classes.rowHead}>
            {props.leading}
            {heading && <div className={classes.heading}>{heading}</div>}
            {isUsefulAiAnnotation(annotation) && (
              <span aria-label="Marked useful" title="Marked useful">
                <Icon name="thumbs-up-filled" size={12} />
              </span>
            )}
            {isMachineAuthored(annotation) && orphaned && <LabelChip label="Couldn't anchor" tone="#d9534f" shape="pill" density="compact" />}
          </div>
        )}
        {annotation.body && (
          <Text className={classes.rowBody} data-active={active || undefined} lineClamp={active ? undefined : 2}>
            <BodyText body={annotation.body} />
          </Text>
        )}
        {(props.footer || links.length > 0) && (
          <div className={classes.rowFooter}>
            {props.footer}
            {links.map((l) => (
              <LabelChip key={`${l.kind}:${l.id}`} label={props.linkLabel?.(l.kind, l.id) ?? l.id} shape="pill" density="compact" />
            ))}
          </div>
        )}
      </div>
    </ContextMenu>
  );
}

/** The body with its mentions shown as the items they name, once the frame has installed that. */
function BodyText({ body }: { body: string }) {
  const Mentions = editorHooks().mentionText;
  if (!Mentions || !tokenizeMentions(body).some((s) => s.kind === 'mention')) return <>{body}</>;
  return (
    <Suspense fallback={body}>
      <Mentions body={body} />
    </Suspense>
  );
}
