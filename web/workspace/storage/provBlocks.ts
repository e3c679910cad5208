// A long PDF's thousands of provenance blocks, checked against their schema a slice per task so
// that checking them does not hold the page.
import { z } from 'zod';
import { validateWith } from '../json';
import { ProvBlock } from '../schemas';
import { nextTask } from './base';

/** Blocks checked in one task. */
export const BLOCKS_PER_TASK = 2000;
const ProvBlocks = z.array(ProvBlock);

/**
 * `raw` checked against `schema` (an object whose `blocks` are provenance blocks), the blocks a
 * slice per task when there are many. A fault anywhere is reported as checking the whole value
 * at once reports it.
 */
export async function validateWithBlocks<S extends z.ZodType<{ blocks: ProvBlock[] }>>(schema: S, raw: unknown): Promise<z.output<S>> {
  const blocks = typeof raw === 'object' && raw !== null ? (raw as { blocks?: unknown }).blocks : undefined;
  if (!Array.isArray(blocks) || blocks.length <= BLOCKS_PER_TASK) return validateWith(schema, raw);
  const head = schema.safeParse({ ...(raw as object), blocks: [] });
  if (!head.success) return validateWith(schema, raw);
  const checked: ProvBlock[] = [];
  for (let at = 0; at < blocks.length; at += BLOCKS_PER_TASK) {
    await nextTask();
    const slice = ProvBlocks.safeParse(blocks.slice(at, at + BLOCKS_PER_TASK));
    if (!slice.success) return validateWith(schema, raw);
    for (const block of slice.data) checked.push(block);
  }
  return { ...(head.data as object), blocks: checked } as z.output<S>;
}
