// Text with mention tokens shown as chips: item tokens resolve against the live stores and
// navigate when clicked; skill tokens show the installed skill's handle.
import { Fragment, memo, useEffect, useState, type ReactNode } from 'react';

import { requestNavigation } from '../../core';
import { useDocumentStore } from '../../editor';
import { useSourcesStore } from '../../sources';
import { ChipButton, Icon, LabelChip } from '../../ui';
import { bodyPlainText, useWorkspaceStore, WorkspaceStorage, type SourceRecord } from '../../workspace';
import { assistantReaders } from '../hooks';
import { findSkill, skillMentionLabel } from '../skills/manifest';
import { useSkillsStore } from '../stores';
import classes from './chat.module.css';
import {
  bodyLabel,
  EMPTY_BIT_LABEL,
  EMPTY_COMMENT_LABEL,
  MENTION_KIND_ICONS,
  mentionToken,
  tokenizeMentions,
  tokenizeSkillMentions,
  type MentionKind,
} from './mentions';

export type MentionAppearance = 'chip' | 'text';
const LABEL_WIDTH: Record<MentionAppearance, number> = { chip: 125, text: 190 };
const PREVIEW_CHARS = 220;

export interface ResolvedMention {
  label: string;
  sourcePath?: string;
  source?: SourceRecord;
  documentPath?: string;
  documentUpdatedAt?: string;
  ownerKind?: 'document' | 'source';
  ownerId?: string;
}

/** The target's label and where it lives, from the stores; null when it is gone. */
export function resolveMention(kind: MentionKind, id: string): ResolvedMention | null {
  switch (kind) {
    case 'document': {
      const doc = useWorkspaceStore.getState().documents.find((d) => d.id === id);
      return doc ? { label: doc.title, documentPath: doc.relativePath, documentUpdatedAt: doc.updated_at } : null;
    }
    case 'source': {
      const source = useSourcesStore.getState().sources.find((s) => s.id === id);
      return source ? { label: source.title, sourcePath: source.path, source } : null;
    }
    case 'annotation': {
      const a = assistantReaders()
        .annotations()
        .find((x) => x.id === id && !x.deleted_at);
      if (!a) return null;
      return a.target_kind === 'document'
        ? { label: bodyLabel(a.body, EMPTY_COMMENT_LABEL), ownerKind: 'document', ownerId: a.target.document_id }
        : { label: bodyLabel(a.body, EMPTY_COMMENT_LABEL), ownerKind: 'source', ownerId: a.target.source_id, sourcePath: a.target.source_path };
    }
    case 'bit': {
      const bit = assistantReaders()
        .bits()
        .find((b) => b.id === id);
      return bit ? { label: bodyLabel(bit.body, EMPTY_BIT_LABEL) } : null;
    }
  }
}

/** "A et al." with more than two authors, else the names joined by ", ". */
export function authorsLine(authors: readonly string[] | undefined): string {
  if (!authors || authors.length === 0) return '';
  return authors.length > 2 ? `${authors[0]} et al.` : authors.join(', ');
}

// Document previews read from disk, kept for the program's life under path and update time.
const previewCache = new Map<string, string>();

function DocumentPreview({ path, updatedAt }: { path: string; updatedAt: string }) {
  const open = useDocumentStore((s) => (s.selectedRelativePath === path ? s.document : null));
  const key = `${path}\u0000${updatedAt}`;
  const [state, setState] = useState<{ text: string | null; failed: boolean }>(() => ({ text: previewCache.get(key) ?? null, failed: false }));
  useEffect(() => {
    if (open || previewCache.has(key)) return;
    const root = useWorkspaceStore.getState().workspace?.rootPath;
    if (!root) return;
    let live = true;
    WorkspaceStorage.loadDocument(root, path).then(
      (doc) => {
        const text = bodyPlainText(doc.body, { title: doc.title, maxLength: PREVIEW_CHARS }) ?? '';
        previewCache.set(key, text);
        if (live) setState({ text, failed: false });
      },
      () => live && setState({ text: null, failed: true }),
    );
    return () => {
      live = false;
    };
  }, [key, open, path]);
  if (open) return <span>{bodyPlainText(open.body, { title: open.title, maxLength: PREVIEW_CHARS }) ?? ''}</span>;
  if (state.failed) return <span>Couldn't load preview.</span>;
  if (state.text === null) return <span>Loading preview…</span>;
  return <span>{state.text}</span>;
}

function PreviewCard({ kind, resolved }: { kind: 'document' | 'source'; resolved: ResolvedMention }) {
  const meta = resolved.source?.metadata;
  const line = [authorsLine(meta?.authors), meta?.year ? String(meta.year) : '', meta?.venue ?? ''].filter((p) => p !== '').join(' · ');
  return (
    <div className={classes.previewCard}>
      <div className={classes.previewTitle}>
        <Icon name={MENTION_KIND_ICONS[kind]} size={12} />
        <span>{resolved.label}</span>
      </div>
      {kind === 'source' ? (
        <>
          {resolved.source?.body_excerpt && <div className={classes.previewExcerpt}>{resolved.source.body_excerpt}</div>}
          {line !== '' && <div className={classes.previewMeta}>{line}</div>}
        </>
      ) : (
        resolved.documentPath && (
          <div className={classes.previewExcerpt}>
            <DocumentPreview path={resolved.documentPath} updatedAt={resolved.documentUpdatedAt ?? ''} />
          </div>
        )
      )}
    </div>
  );
}

export interface MentionChipProps {
  target_kind: MentionKind;
  target_id: string;
  appearance?: MentionAppearance;
  tone?: string;
}

export const MentionChip = memo(function MentionChip({ target_kind, target_id, appearance = 'chip', tone }: MentionChipProps) {
  // Re-resolve when the lists the target lives in change.
  useWorkspaceStore((s) => s.documents);
  useSourcesStore((s) => s.sources);
  const resolved = resolveMention(target_kind, target_id);
  const width = LABEL_WIDTH[appearance];
  if (!resolved) {
    return (
      <span title="The mentioned item is no longer available." aria-label="Deleted mention target" data-mention-state="unresolved">
        <LabelChip label={mentionToken(target_kind, target_id)} unresolved tone="neutral" labelMaxWidth={width} />
      </span>
    );
  }
  const hoverCard =
    target_kind === 'document' || target_kind === 'source' ? <PreviewCard kind={target_kind} resolved={resolved} /> : undefined;
  return (
    <ChipButton
      label={resolved.label}
      sigil={<Icon name={MENTION_KIND_ICONS[target_kind]} size={11} />}
      labelMaxWidth={width}
      tone={tone}
      hoverCard={hoverCard}
      data-mention-kind={target_kind}
      data-mention-id={target_id}
      onClick={() =>
        requestNavigation({
          kind: target_kind,
          id: target_id,
          ...(resolved.sourcePath ? { source_path: resolved.sourcePath } : {}),
          ...(resolved.ownerKind ? { annotation_owner_kind: resolved.ownerKind, annotation_owner_id: resolved.ownerId } : {}),
        })
      }
    />
  );
});

export function SkillChip({ skillId }: { skillId: string }) {
  const installed = useSkillsStore((st) => st.skills);
  const skill = findSkill(skillId, installed)?.manifest;
  if (!skill) {
    return (
      <span title="This skill is not installed." aria-label="Unknown skill">
        <LabelChip label={`/${skillId}`} unresolved tone="skill" />
      </span>
    );
  }
  return (
    <span title={skill.display_name}>
      <LabelChip label={`/${skillMentionLabel(skill.display_name)}`} tone="skill" />
    </span>
  );
}

/** Renders the text pieces as they are and the tokens as chips. */
export function renderMentionPieces(body: string, appearance: MentionAppearance, keyPrefix = 'm'): ReactNode[] {
  const out: ReactNode[] = [];
  tokenizeMentions(body).forEach((segment, i) => {
    if (segment.kind === 'mention') {
      out.push(<MentionChip key={`${keyPrefix}${i}`} target_kind={segment.target_kind} target_id={segment.target_id} appearance={appearance} />);
      return;
    }
    tokenizeSkillMentions(segment.value).forEach((piece, j) => {
      out.push(
        piece.kind === 'skill' ? (
          <SkillChip key={`${keyPrefix}${i}-${j}`} skillId={piece.skill_id} />
        ) : (
          <Fragment key={`${keyPrefix}${i}-${j}`}>{piece.value}</Fragment>
        ),
      );
    });
  });
  return out;
}

/** The text with each resolvable item token replaced by its target's label (thread titles). */
export function mentionPlainText(body: string): string {
  return tokenizeMentions(body)
    .map((segment) =>
      segment.kind === 'text' ? segment.value : (resolveMention(segment.target_kind, segment.target_id)?.label ?? mentionToken(segment.target_kind, segment.target_id)),
    )
    .join('');
}

export function MentionText({ body, mentionAppearance = 'chip' }: { body: string; mentionAppearance?: MentionAppearance }) {
  return <span className={classes.mentionText}>{renderMentionPieces(body, mentionAppearance)}</span>;
}
