// The selection payload: text copied out of a document or source, carried beside the plain text
// on the clipboard (or a drag) so that, pasted into the composer, it becomes a chip that knows
// where it came from. Clipboards that drop custom types are covered by remembering the last copy.
import { z } from 'zod';

import { collapseWhitespace, makeId, nowIso, TextAnchor, truncateText } from '../workspace';
import type { ContextChip } from './threads';

export const SELECTION_MIME = 'application/x-tavlin-selection+json';
export const SELECTION_TEXT_LIMIT = 12_000;
export const SELECTION_CHIP_LABEL_MAX = 48;
export const REMEMBERED_SELECTION_TTL_MS = 120_000;

const nonNegativeInt = z.number().int().min(0);

export const SelectionPayload = z.object({
  version: z.literal(1),
  origin: z.object({
    kind: z.enum(['document', 'source']),
    id: z.string().min(1),
    title: z.string(),
    path: z.string().optional(),
  }),
  text: z.string().min(1).max(SELECTION_TEXT_LIMIT),
  anchor: TextAnchor.optional(),
  first_block_index: nonNegativeInt.optional(),
  last_block_index: nonNegativeInt.optional(),
  original_char_count: nonNegativeInt,
  truncated: z.boolean(),
  copied_at: z.iso.datetime({ offset: true }),
});
export type SelectionPayload = z.infer<typeof SelectionPayload>;
export type SelectionOrigin = SelectionPayload['origin'];

/** The parts of a clipboard or drag data transfer the payload uses. */
export interface SelectionDataTransfer {
  getData(type: string): string;
  setData(type: string, value: string): void;
  clearData(): void;
}

export function createSelectionPayload(input: {
  text: string;
  origin: SelectionOrigin;
  anchor?: TextAnchor;
  firstBlockIndex?: number;
  lastBlockIndex?: number;
  copiedAt?: string;
}): SelectionPayload | null {
  if (input.text.trim() === '') return null;
  const truncated = input.text.length > SELECTION_TEXT_LIMIT;
  const parsed = SelectionPayload.safeParse({
    version: 1,
    origin: input.origin,
    text: truncated ? input.text.slice(0, SELECTION_TEXT_LIMIT) : input.text,
    ...(input.anchor !== undefined ? { anchor: input.anchor } : {}),
    ...(input.firstBlockIndex !== undefined ? { first_block_index: input.firstBlockIndex } : {}),
    ...(input.lastBlockIndex !== undefined ? { last_block_index: input.lastBlockIndex } : {}),
    original_char_count: input.text.length,
    truncated,
    copied_at: input.copiedAt ?? nowIso(),
  });
  return parsed.success ? parsed.data : null;
}

/** Collapsed and trimmed, at most 48 characters, "..." ending a cut label. */
export function selectionChipLabel(text: string): string {
  return truncateText(collapseWhitespace(text), SELECTION_CHIP_LABEL_MAX, '...');
}

export function selectionChip(payload: SelectionPayload): ContextChip {
  return {
    id: makeId('chip'),
    kind: 'selection',
    label: selectionChipLabel(payload.text),
    ref: {
      text: payload.text,
      origin: payload.origin,
      ...(payload.anchor !== undefined ? { anchor: payload.anchor } : {}),
      ...(payload.first_block_index !== undefined ? { first_block_index: payload.first_block_index } : {}),
      ...(payload.last_block_index !== undefined ? { last_block_index: payload.last_block_index } : {}),
      original_char_count: payload.original_char_count,
      truncated: payload.truncated,
      copied_at: payload.copied_at,
    },
  };
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const firstNonBlankText = (record: Record<string, unknown>, keys: readonly string[]): string | null => {
  for (const key of keys) {
    const value = record[key];
    if (typeof value === 'string' && value.trim() !== '') return value.trim();
  }
  return null;
};

/** The selected text a selection chip carries; null for other chips or an empty one. */
export function selectionChipText(chip: ContextChip): string | null {
  if (chip.kind !== 'selection') return null;
  const ref = chip.ref ?? {};
  const own = firstNonBlankText(ref, ['text', 'text_snapshot', 'selectionText']);
  if (own !== null) return own;
  if (isRecord(ref.selection)) {
    const nested = firstNonBlankText(ref.selection, ['text', 'text_snapshot']);
    if (nested !== null) return nested;
  }
  const label = chip.label.replace(/^selection:\s*/iu, '').trim();
  return label === '' ? null : label;
}

// ---- the remembered copy ----

let remembered: { payload: SelectionPayload; plainText: string; expiresAt: number } | null = null;

export function rememberSelectionPayload(payload: SelectionPayload, plainText: string = payload.text, now: number = Date.now()): void {
  remembered = { payload, plainText, expiresAt: now + REMEMBERED_SELECTION_TTL_MS };
}

/** Empties the remembered copy (tests and workspace changes). */
export function forgetSelectionPayload(): void {
  remembered = null;
}

export function writeSelectionTransfer(
  transfer: SelectionDataTransfer | null | undefined,
  payload: SelectionPayload,
  options: { clear?: boolean; plainText?: string } = {},
): boolean {
  if (!transfer) return false;
  try {
    if (options.clear) transfer.clearData();
    if (options.plainText !== undefined) transfer.setData('text/plain', options.plainText);
    rememberSelectionPayload(payload, options.plainText ?? payload.text);
    transfer.setData(SELECTION_MIME, JSON.stringify(payload));
    return true;
  } catch {
    return false;
  }
}

const readData = (transfer: SelectionDataTransfer, type: string): string => {
  try {
    return transfer.getData(type) ?? '';
  } catch {
    return '';
  }
};

export function readSelectionTransfer(transfer: SelectionDataTransfer | null | undefined, now: number = Date.now()): SelectionPayload | null {
  if (!transfer) return null;
  const raw = readData(transfer, SELECTION_MIME);
  if (raw !== '') {
    try {
      const parsed = SelectionPayload.safeParse(JSON.parse(raw));
      if (parsed.success) return parsed.data;
    } catch {
      // Not JSON: fall back to the remembered copy.
    }
  }
  if (!remembered) return null;
  if (now >= remembered.expiresAt) {
    remembered = null;
    return null;
  }
  return readData(transfer, 'text/plain') === remembered.plainText ? remembered.payload : null;
}

// ---- the text the model receives ----

function originLabel(origin: unknown): string | null {
  if (!isRecord(origin)) return null;
  const field = (key: string): string | null => {
    const value = origin[key];
    return typeof value === 'string' && value.trim() !== '' ? value : null;
  };
  const kind = field('kind');
  const id = field('id');
  const title = field('title');
  const path = field('path');
  if (kind === null && id === null && title === null) return null;
  const head = title !== null ? `${kind ?? 'item'} "${title}"` : (kind ?? 'item');
  const details = [id !== null ? `id: ${id}` : null, path !== null ? `path: ${path}` : null].filter((p): p is string => p !== null);
  return details.length > 0 ? `${head} (${details.join(', ')})` : head;
}

/** One "# Pasted selection N" block per selection chip that has text, numbered from 1. */
export function pastedSelectionBlocks(chips: readonly ContextChip[]): string[] {
  const blocks: string[] = [];
  for (const chip of chips) {
    const text = selectionChipText(chip);
    if (text === null) continue;
    const ref = chip.ref ?? {};
    const lines = [`# Pasted selection ${blocks.length + 1}`];
    const origin = originLabel(ref.origin);
    if (origin !== null) lines.push(`Origin: ${origin}`);
    const total = ref.original_char_count;
    if (ref.truncated === true && typeof total === 'number' && Number.isFinite(total))
      lines.push(`Note: excerpt truncated to ${text.length} of ${total} characters.`);
    lines.push('Text:', text);
    blocks.push(lines.join('\n'));
  }
  return blocks;
}
