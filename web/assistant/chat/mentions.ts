// Mention tokens in message and comment text: `[[kind:id]]` for workspace items and
// `[[skill:id]]` for skills, how text splits at them, the candidates the "@" picker offers and
// the composer's value. Pure functions: the views and the composer editor build on them.
import type { IconName } from '../../ui';
import { firstLine, makeId, truncateText, type Annotation, type Mention } from '../../workspace';
import type { ContextChip } from '../threads';

export const MENTION_KINDS = ['document', 'source', 'annotation', 'bit'] as const;
export type MentionKind = (typeof MENTION_KINDS)[number];
export type MentionRecord = Mention;

export const MENTION_KIND_LABELS: Record<MentionKind, string> = {
  document: 'Documents',
  source: 'Sources',
  annotation: 'Comments',
  bit: 'Bits',
};
export const MENTION_KIND_ICONS: Record<MentionKind, IconName> = {
  document: 'document',
  source: 'book',
  annotation: 'highlight',
  bit: 'note',
};

export const MENTION_CANDIDATES_PER_KIND = 8;
const LABEL_CHARS = 60;
export const EMPTY_COMMENT_LABEL = '(empty comment)';
export const EMPTY_BIT_LABEL = '(empty bit)';

const ID = '[A-Za-z0-9_-]+';
const ITEM_TOKEN = new RegExp(`\\[\\[(document|source|annotation|bit):(${ID})\\]\\]`, 'gu');
const SKILL_TOKEN = new RegExp(`\\[\\[skill:(${ID})\\]\\]`, 'gu');
const TOKEN_ID = new RegExp(`^${ID}$`, 'u');

export type MentionSegment = { kind: 'text'; value: string } | { kind: 'mention'; target_kind: MentionKind; target_id: string };
export type SkillSegment = { kind: 'text'; value: string } | { kind: 'skill'; skill_id: string };

export function mentionToken(kind: MentionKind | 'skill', id: string): string {
  return `[[${kind}:${id}]]`;
}

export function isMentionId(id: string): boolean {
  return TOKEN_ID.test(id);
}

function splitAt<T>(text: string, pattern: RegExp, token: (match: RegExpExecArray) => T): ({ kind: 'text'; value: string } | T)[] {
  const out: ({ kind: 'text'; value: string } | T)[] = [];
  let last = 0;
  for (const match of text.matchAll(new RegExp(pattern.source, pattern.flags))) {
    const at = match.index ?? 0;
    if (at > last) out.push({ kind: 'text', value: text.slice(last, at) });
    out.push(token(match as RegExpExecArray));
    last = at + match[0].length;
  }
  if (last < text.length) out.push({ kind: 'text', value: text.slice(last) });
  return out;
}

/** Text and item-token segments, in order; an empty text gives none. */
export function tokenizeMentions(text: string): MentionSegment[] {
  return splitAt(text, ITEM_TOKEN, (m) => ({ kind: 'mention' as const, target_kind: m[1] as MentionKind, target_id: m[2]! }));
}

/** Text and skill-token segments, in order. */
export function tokenizeSkillMentions(text: string): SkillSegment[] {
  return splitAt(text, SKILL_TOKEN, (m) => ({ kind: 'skill' as const, skill_id: m[1]! }));
}

/** The target id of a mention record by its kind; empty when missing. */
export function mentionTargetId(mention: Pick<MentionRecord, 'target_kind'> & Partial<MentionRecord>): string {
  switch (mention.target_kind) {
    case 'document':
      return mention.target_document_id ?? '';
    case 'source':
      return mention.target_source_id ?? '';
    case 'annotation':
      return mention.target_annotation_id ?? '';
    case 'bit':
      return mention.target_bit_id ?? '';
  }
}

/** A mention record for a target; the id is new unless one is given. */
export function mentionRecord(kind: MentionKind, targetId: string, options: { id?: string | null; sourcePath?: string | null } = {}): MentionRecord {
  const base = { id: options.id || makeId('mn'), target_kind: kind };
  switch (kind) {
    case 'document':
      return { ...base, target_document_id: targetId };
    case 'source':
      return { ...base, target_source_id: targetId, ...(options.sourcePath ? { target_source_path: options.sourcePath } : {}) };
    case 'annotation':
      return { ...base, target_annotation_id: targetId };
    case 'bit':
      return { ...base, target_bit_id: targetId };
  }
}

/** The first line of a body, cut to 60 characters, or the placeholder when blank. */
export function bodyLabel(body: string | null | undefined, empty: string): string {
  const line = firstLine(body ?? '');
  return line === '' ? empty : truncateText(line, LABEL_CHARS);
}

// Composer value.
export interface ComposerValue {
  body: string;
  mentions: MentionRecord[];
  skillMentions: { skill_id: string }[];
  chips: ContextChip[];
  isEmpty: boolean;
}

export const EMPTY_COMPOSER_VALUE: ComposerValue = Object.freeze({
  body: '',
  mentions: [],
  skillMentions: [],
  chips: [],
  isEmpty: true,
}) as ComposerValue;

export function composerHasContent(value: Pick<ComposerValue, 'body' | 'chips'>): boolean {
  return value.body.trim() !== '' || value.chips.length > 0;
}

// Candidates of the "@" picker.
export interface MentionCandidate {
  target_kind: MentionKind;
  target_id: string;
  target_source_path?: string;
  label: string;
  detail?: string;
}

export interface MentionLists {
  documents: readonly { id: string; title: string }[];
  sources: readonly { id: string; title: string; path?: string }[];
  annotations: readonly Annotation[];
  bits: readonly { id: string; body: string }[];
  excludeDocumentId?: string | null;
}

function candidatesOf(kind: MentionKind, lists: MentionLists): MentionCandidate[] {
  switch (kind) {
    case 'document':
      return lists.documents
        .filter((d) => d.id !== lists.excludeDocumentId)
        .map((d) => ({ target_kind: 'document', target_id: d.id, label: d.title }));
    case 'source':
      return lists.sources.map((s) => ({
        target_kind: 'source',
        target_id: s.id,
        label: s.title,
        ...(s.path ? { target_source_path: s.path } : {}),
      }));
    case 'annotation':
      return lists.annotations
        .filter((a) => !a.deleted_at && (a.body ?? '').trim() !== '')
        .map((a) => ({
          target_kind: 'annotation',
          target_id: a.id,
          label: bodyLabel(a.body, EMPTY_COMMENT_LABEL),
          detail: a.target_kind === 'document' ? 'Comment' : 'Highlight',
        }));
    case 'bit':
      return lists.bits.map((b) => ({ target_kind: 'bit', target_id: b.id, label: bodyLabel(b.body, EMPTY_BIT_LABEL) }));
  }
}

/** Up to 8 candidates of each kind, in kind order, whose label or detail holds the query. */
export function searchMentionCandidates(lists: MentionLists, query: string): MentionCandidate[] {
  const q = query.trim().toLowerCase();
  const out: MentionCandidate[] = [];
  for (const kind of MENTION_KINDS) {
    const matching = candidatesOf(kind, lists).filter(
      (c) => q === '' || c.label.toLowerCase().includes(q) || (c.detail ?? '').toLowerCase().includes(q),
    );
    out.push(...matching.slice(0, MENTION_CANDIDATES_PER_KIND));
  }
  return out;
}

export interface MentionGroup {
  kind: MentionKind;
  label: string;
  items: MentionCandidate[];
}

export function groupMentionsByKind(candidates: readonly MentionCandidate[]): MentionGroup[] {
  return MENTION_KINDS.map((kind) => ({ kind, label: MENTION_KIND_LABELS[kind], items: candidates.filter((c) => c.target_kind === kind) })).filter(
    (g) => g.items.length > 0,
  );
}

/** The text of the empty picker row: "No matches", with the trigger and query when typed. */
export function noMatchesText(base: string, trigger: string, query: string): string {
  return query.trim() === '' ? base : `${base} for "${trigger}${query}"`;
}

const FENCE_START = '```tavlin-';

/**
 * What a streaming answer may show: everything from the first hidden fence on is cut, and so is
 * a trailing start of one still arriving ("``", "```tav"), so no fence text ever flashes by.
 */
export function visibleStreamText(text: string): string {
  const at = text.indexOf(FENCE_START);
  let visible = at >= 0 ? text.slice(0, at) : text;
  for (let n = Math.min(FENCE_START.length - 1, visible.length); n > 0; n -= 1) {
    if (visible.endsWith(FENCE_START.slice(0, n))) {
      visible = visible.slice(0, visible.length - n);
      break;
    }
  }
  return visible.trimEnd();
}
