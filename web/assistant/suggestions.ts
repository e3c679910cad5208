// Fenced blocks read back out of assistant replies: the generic extraction (removal plus JSON
// array items) and the task and memory suggestions built on it. A malformed fence never fails a
// turn: it is removed from the text and reported as a warning.
import { z } from 'zod';

import { createLogger, type Logger } from '../core';
import { MemorySuggestionSchema, TaskLinkSchema, TaskSuggestionSchema, type TaskLink } from '../workspace';

export type TaskSuggestion = z.infer<typeof TaskSuggestionSchema>;
export type MemorySuggestion = z.infer<typeof MemorySuggestionSchema>;

export const MAX_TASK_SUGGESTIONS = 3;
const PREVIEW_CHARS = 120;

/** Three backticks, the name, any white space, then the content up to the nearest closing fence. */
export function fencePattern(name: string): RegExp {
  return new RegExp('```' + name.replace(/[.*+?^${}()|[\]\\]/gu, '\\$&') + '\\s*([\\s\\S]*?)```', 'gu');
}
export const TASK_SUGGESTIONS_FENCE = fencePattern('tavlin-task-suggestions');
export const MEMORY_SUGGESTIONS_FENCE = fencePattern('tavlin-memory-suggestions');

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export function extractFencedItems<T>(options: {
  text: string;
  fenceRe: RegExp;
  kind: string;
  log: Logger;
  parseItem: (element: unknown) => T[];
}): { text: string; items: T[] } {
  const { text, kind, log, parseItem } = options;
  const pattern = new RegExp(options.fenceRe.source, options.fenceRe.flags.includes('g') ? options.fenceRe.flags : `${options.fenceRe.flags}g`);
  const items: T[] = [];
  let found = false;
  const stripped = text.replace(pattern, (_match, content: string) => {
    found = true;
    let value: unknown;
    try {
      value = JSON.parse(content);
    } catch (error) {
      log.warn(`malformed JSON in ${kind} fence`, { preview: content.slice(0, PREVIEW_CHARS), error: error instanceof Error ? error.message : String(error) });
      return '';
    }
    if (!Array.isArray(value)) {
      log.warn(`${kind} fence is not a JSON array`, { typeofValue: value === null ? 'null' : typeof value });
      return '';
    }
    for (const element of value) items.push(...parseItem(element));
    return '';
  });
  return { text: found ? stripped.trim() : text, items };
}

const issueMessages = (error: z.ZodError): string[] => error.issues.map((issue) => issue.message);

const memoryLog = createLogger('tavlin.chat.memorySuggestions');
const taskLog = createLogger('tavlin.chat.taskSuggestions');

function parseMemoryItem(element: unknown): MemorySuggestion[] {
  if (!isRecord(element)) return [];
  if (typeof element.body !== 'string' || element.body.trim() === '') {
    memoryLog.warn('memory suggestion missing body');
    return [];
  }
  const kind = element.kind === 'semantic' || element.kind === 'procedural' ? element.kind : undefined;
  const parsed = MemorySuggestionSchema.safeParse({ body: element.body.trim(), ...(kind ? { kind } : {}) });
  if (!parsed.success) {
    memoryLog.warn('memory suggestion failed schema validation', { issues: issueMessages(parsed.error) });
    return [];
  }
  return [parsed.data];
}

export function extractMemorySuggestions(text: string): { text: string; memorySuggestions: MemorySuggestion[] } {
  const result = extractFencedItems({ text, fenceRe: MEMORY_SUGGESTIONS_FENCE, kind: 'memory suggestions', log: memoryLog, parseItem: parseMemoryItem });
  return { text: result.text, memorySuggestions: result.items };
}

/** What a task suggestion's links may point at: the open document's comments and the source annotations. */
export interface TaskSuggestionContext {
  documentComments?: readonly { id: string }[];
  sourceAnnotations?: readonly { id: string }[];
  document?: unknown;
}

function linkAllowed(link: TaskLink, context: TaskSuggestionContext): boolean {
  switch (link.type) {
    case 'comment':
      return (context.documentComments ?? []).some((c) => c.id === link.comment_id);
    case 'source_highlight':
      return (context.sourceAnnotations ?? []).some((a) => a.id === link.source_highlight_id);
    case 'anchor':
      return true;
    case 'document':
      // The turn engine adds its own link to the open document.
      return false;
  }
}

export function extractTaskSuggestions(text: string, context: TaskSuggestionContext = {}): { text: string; taskSuggestions: TaskSuggestion[] } {
  const parseItem = (element: unknown): TaskSuggestion[] => {
    if (!isRecord(element)) return [];
    if (typeof element.description !== 'string' || element.description.trim() === '') {
      taskLog.warn('task suggestion missing description');
      return [];
    }
    const links: TaskLink[] = [];
    if (Array.isArray(element.links)) {
      for (const raw of element.links) {
        const link = TaskLinkSchema.safeParse(raw);
        if (link.success && linkAllowed(link.data, context)) links.push(link.data);
      }
    }
    const parsed = TaskSuggestionSchema.safeParse({ description: element.description.trim(), links });
    if (!parsed.success) {
      taskLog.warn('task suggestion failed schema validation', { issues: issueMessages(parsed.error) });
      return [];
    }
    return [parsed.data];
  };
  const result = extractFencedItems({ text, fenceRe: TASK_SUGGESTIONS_FENCE, kind: 'task suggestions', log: taskLog, parseItem });
  return { text: result.text, taskSuggestions: result.items.slice(0, MAX_TASK_SUGGESTIONS) };
}
