// The composer editor's document as plain data, and how it turns into the composer's value (text
// with tokens, mention records, skill mentions, selection chips) and back from stored text.
import type { ContextChip } from '../threads';
import { mentionRecord, mentionTargetId, mentionToken, tokenizeMentions, type ComposerValue, type MentionKind, type MentionRecord } from './mentions';

export interface DocNode {
  type: string;
  text?: string;
  attrs?: Record<string, unknown>;
  content?: DocNode[];
}

const str = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** Paragraphs become lines; mentions add their token and record, skills their token, chips a chip. */
export function composerValueOf(doc: DocNode): ComposerValue {
  const mentions: MentionRecord[] = [];
  const skillMentions: { skill_id: string }[] = [];
  const chips: ContextChip[] = [];
  const lines = (doc.content ?? []).map((paragraph) => {
    let line = '';
    for (const node of paragraph.content ?? []) {
      const attrs = node.attrs ?? {};
      if (node.type === 'text') line += node.text ?? '';
      else if (node.type === 'hardBreak') line += '\n';
      else if (node.type === 'mention') {
        const kind = str(attrs.kind) as MentionKind | null;
        const id = str(attrs.id);
        if (!kind || !id) continue;
        line += mentionToken(kind, id);
        mentions.push(mentionRecord(kind, id, { id: str(attrs.mention_id), sourcePath: str(attrs.source_path) }));
      } else if (node.type === 'skillMention') {
        const id = str(attrs.skill_id);
        if (!id) continue;
        line += mentionToken('skill', id);
        skillMentions.push({ skill_id: id });
      } else if (node.type === 'selectionChip') {
        const id = str(attrs.chip_id);
        const label = str(attrs.label);
        if (!id || !label) continue;
        const ref = attrs.ref && typeof attrs.ref === 'object' ? (attrs.ref as Record<string, unknown>) : undefined;
        chips.push({ id, kind: 'selection', label, ...(ref ? { ref } : {}) } as ContextChip);
      }
    }
    return line;
  });
  const body = lines.join('\n').trimEnd();
  return { body, mentions, skillMentions, chips, isEmpty: body.trim() === '' && chips.length === 0 };
}

/**
 * Stored text as a document: one paragraph per line; an item token becomes a mention node when a
 * record of the same kind and target exists and the target still has a label, else it stays text.
 */
export function docOfBody(
  body: string,
  mentions: readonly MentionRecord[],
  labelOf: (kind: MentionKind, id: string) => string | null,
  chips: readonly ContextChip[] = [],
): DocNode {
  const paragraphs = body.split('\n').map((line): DocNode => {
    const content: DocNode[] = [];
    const pushText = (text: string) => {
      if (text === '') return;
      const last = content[content.length - 1];
      if (last?.type === 'text') last.text = (last.text ?? '') + text;
      else content.push({ type: 'text', text });
    };
    for (const segment of tokenizeMentions(line)) {
      if (segment.kind === 'text') {
        pushText(segment.value);
        continue;
      }
      const record = mentions.find((m) => m.target_kind === segment.target_kind && mentionTargetId(m) === segment.target_id);
      const label = record ? labelOf(segment.target_kind, segment.target_id) : null;
      if (!record || label === null) {
        pushText(mentionToken(segment.target_kind, segment.target_id));
        continue;
      }
      content.push({
        type: 'mention',
        attrs: {
          kind: segment.target_kind,
          id: segment.target_id,
          label,
          source_path: record.target_source_path ?? null,
          mention_id: record.id,
        },
      });
    }
    return content.length > 0 ? { type: 'paragraph', content } : { type: 'paragraph' };
  });
  // Selection chips (a message given back after it was refused) lead the first line.
  const chipNodes: DocNode[] = chips
    .filter((c) => c.kind === 'selection')
    .map((c) => ({ type: 'selectionChip', attrs: { chip_id: c.id, label: c.label, ...(c.ref ? { ref: c.ref } : {}) } }));
  if (chipNodes.length > 0) {
    const first = paragraphs[0] ?? { type: 'paragraph' };
    paragraphs[0] = { type: 'paragraph', content: [...chipNodes, ...(first.content ?? [])] };
  }
  return { type: 'doc', content: paragraphs };
}
