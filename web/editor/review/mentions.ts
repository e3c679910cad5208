// Mention tokens in annotation bodies: "[[" kind ":" id "]]", each backed by a record in the
// annotation's `mentions` list naming the same target.
import { createLogger } from '../../core';
import type { Mention } from '../../workspace';

const log = createLogger('mentions');

export type MentionKind = Mention['target_kind'];

const FIELDS = {
  document: 'target_document_id',
  source: 'target_source_id',
  annotation: 'target_annotation_id',
  bit: 'target_bit_id',
} as const satisfies Record<MentionKind, keyof Mention>;

const TOKEN = /\[\[(document|source|annotation|bit):([A-Za-z0-9_-]+)\]\]/gu;

export type MentionSegment = { kind: 'text'; value: string } | { kind: 'mention'; target_kind: MentionKind; target_id: string };

export function mentionToken(kind: MentionKind, id: string): string {
  return `[[${kind}:${id}]]`;
}

/** The id of the target a mention names, read from the field of its kind. */
export function mentionTargetId(mention: Pick<Mention, 'target_kind'> & Partial<Mention>): string | undefined {
  return mention[FIELDS[mention.target_kind]];
}

/** The text cut into plain runs and mention tokens, in order. */
export function tokenizeMentions(text: string): MentionSegment[] {
  const out: MentionSegment[] = [];
  let at = 0;
  for (const match of text.matchAll(TOKEN)) {
    const start = match.index ?? 0;
    if (start > at) out.push({ kind: 'text', value: text.slice(at, start) });
    out.push({ kind: 'mention', target_kind: match[1] as MentionKind, target_id: match[2] });
    at = start + match[0].length;
  }
  if (at < text.length) out.push({ kind: 'text', value: text.slice(at) });
  return out;
}

/** Only the mentions whose token occurs in the text; none without a text. */
export function reconcileMentions(text: string | undefined, mentions: readonly Mention[] | undefined): Mention[] {
  if (!text || !mentions) return [];
  const kept = mentions.filter((m) => text.includes(mentionToken(m.target_kind, mentionTargetId(m) ?? '')));
  if (kept.length !== mentions.length)
    log.debug('reconcileMentions: dropped orphan mentions', { droppedCount: mentions.length - kept.length, remaining: kept.length });
  return kept;
}

export interface MentionTarget {
  kind: MentionKind;
  id: string;
}

const sameTarget = (kind: MentionKind, id: string, targets: readonly MentionTarget[]) => targets.some((t) => t.kind === kind && t.id === id);

/**
 * The text without the tokens of these targets; each token takes one adjacent space with it
 * (the one after it, else the one before it), so no double spaces are left behind.
 */
export function removeMentionTokens(text: string, targets: readonly MentionTarget[]): string {
  let out = '';
  let at = 0;
  for (const match of text.matchAll(TOKEN)) {
    const start = match.index ?? 0;
    const end = start + match[0].length;
    if (!sameTarget(match[1] as MentionKind, match[2], targets)) continue;
    let before = text.slice(at, start);
    let next = end;
    if (text[end] === ' ') next = end + 1;
    else if (before.endsWith(' ')) before = before.slice(0, -1);
    out += before;
    at = next;
  }
  return out + text.slice(at);
}

/** Whether a mention record names one of the targets. */
export function mentionNamesTarget(mention: Mention, targets: readonly MentionTarget[]): boolean {
  const id = mentionTargetId(mention);
  return id !== undefined && sameTarget(mention.target_kind, id, targets);
}
