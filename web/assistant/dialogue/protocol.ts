// What is particular to a dialogue thread: its system prompt, the hidden update fence the
// assistant appends when the inquiry moves, and the read functions over a thread's messages
// (updates, proposals, the pending proposal, task suggestions).
import { createLogger } from '../../core';
import { DialogueUpdateSchema } from '../../workspace';
import { COMMON_PROMPT_SUFFIX } from '../prompts';
import { extractFencedItems, fencePattern, type TaskSuggestion } from '../suggestions';
import type { AssistantMessage, ChatMessage } from '../threads';

export type DialogueUpdate = NonNullable<AssistantMessage['dialogue_updates']>[number];
export type DialoguePosture = 'generative' | 'refining';

const log = createLogger('tavlin.chat.dialogue');

export const DIALOGUE_UPDATES_FENCE = fencePattern('tavlin-dialogue-updates');

const UPDATE_SHAPE = JSON.stringify([
  {
    proposed_inquiry: '<optional sharpened inquiry>',
    why: "<required when proposing an inquiry: terse, standalone rationale the writer will read in their inquiry history long after this chat is gone — what shifted and why it's better, weaving the genuinely unresolved questions in inline>",
    movement: '<optional one-line description of what shifted>',
    open_questions: ['<optional unresolved question>'],
  },
]);

export const DIALOGUE_UPDATE_INSTRUCTION =
  ' When the inquiry materially moves, append a hidden session-rail update after your visible reply.' +
  ' Omit it when nothing changed.' +
  ' Use ONLY this fenced JSON shape:' +
  '\n```tavlin-dialogue-updates\n' +
  UPDATE_SHAPE +
  '\n```\n' +
  'Include at least one field per object; keep open_questions to at most three — carry forward what is still genuinely unresolved, drop what the writer has settled.' +
  " Propose an inquiry only when the writer's own words have earned it: the proposal witnesses a move they already made, it never makes the move for them." +
  ' If the writer asks you to draft their commit, respond with a proposal update.' +
  ' Never put the fence in visible prose.';

export const REFINING_DISCOVERY_RULE =
  ' Discovery tools (arXiv, OpenAlex, web) are available but bound to one rule: a search changes what the writer thinks WITH, never what they think.' +
  " Search only as residue of the writer's own thinking — when the dialogue has exposed a need the writer names or affirms (a claim to check, a literature they admit they're missing)." +
  ' Never open with a search, never answer your own question with found material, never let a result redirect the inquiry the writer is forming.' +
  ' If a search tempts you mid-question, ask the question instead.';

export const GENERATIVE_DISCOVERY_RULE =
  ' Discovery tools (arXiv, OpenAlex, web) are available, and in this session material-gathering legitimately serves angle-finding — the writer has no committed angle yet, so bringing in material for their thinking to push against can be part of the method.' +
  ' One rule still binds: a search changes what the writer thinks WITH, never what they think.' +
  ' Offer material as pressure for THEIR judgment, never as the answer; the angle stays theirs to commit.';

export const TASK_RESIDUE_RULE =
  ' Surface a task only as the genuine residue of the inquiry — a concrete next move the thinking exposed (gather a source on X, reconcile a contradiction, decide a framing).' +
  ' Never lead with a task, never let a task stand in for a question, and prefer none: your job is to provoke the writer\'s thinking, not to dispense work.' +
  ' A task changes what the writer has to write WITH — material, structure, answered questions — never the words on the page.' +
  " Before proposing any task, re-derive what is genuinely open from the session's open questions and the trajectory so far — a task must trace to a question the writer has seen, not to your private inference." +
  ' When (and only when) one genuinely surfaces, append it after your reply as a fenced block (omit it entirely otherwise):' +
  '\n```tavlin-task-suggestions\n' +
  JSON.stringify([{ description: '<one concrete, actionable task>' }]) +
  '\n```\n' +
  'Keep each description to a single actionable line, and propose at most one or two across the whole session.';

/** The dialogue's system prompt: the skill's method, the common closing pair, then the dialogue rules. */
export function dialogueSystemPrompt(method: string, options: { posture?: DialoguePosture } = {}): string {
  const discovery = (options.posture ?? 'refining') === 'generative' ? GENERATIVE_DISCOVERY_RULE : REFINING_DISCOVERY_RULE;
  return method.trim() + COMMON_PROMPT_SUFFIX + DIALOGUE_UPDATE_INSTRUCTION + discovery + TASK_RESIDUE_RULE;
}

/** The posture for a document's inquiry: generative while none is committed. */
export function dialoguePosture(inquiry: string | null | undefined): DialoguePosture {
  return (inquiry ?? '').trim() === '' ? 'generative' : 'refining';
}

function parseUpdate(element: unknown): DialogueUpdate[] {
  const parsed = DialogueUpdateSchema.safeParse(element);
  if (!parsed.success) {
    log.warn('dialogue update failed schema validation', { issues: parsed.error.issues.map((i) => i.message) });
    return [];
  }
  // The program alone stamps decisions; a state in the model's output is not taken.
  const { state: _state, ...update } = parsed.data;
  return [update];
}

/** Removes every dialogue fence from a reply and returns the valid updates in fence order. */
export function parseDialogueUpdates(text: string): { text: string; dialogueUpdates: DialogueUpdate[] } {
  const { text: rest, items } = extractFencedItems({ text, fenceRe: DIALOGUE_UPDATES_FENCE, kind: 'dialogue updates', log, parseItem: parseUpdate });
  return { text: rest, dialogueUpdates: items };
}

type Messages = readonly ChatMessage[];

export interface InquiryProposal {
  messageId: string;
  updateIndex: number;
  update: DialogueUpdate;
}

export function dialogueUpdatesOf(messages: Messages): DialogueUpdate[] {
  return messages.flatMap((m) => (m.kind === 'assistant' ? (m.dialogue_updates ?? []) : []));
}

export function inquiryProposalsOf(messages: Messages): InquiryProposal[] {
  const out: InquiryProposal[] = [];
  for (const m of messages) {
    if (m.kind !== 'assistant') continue;
    (m.dialogue_updates ?? []).forEach((update, updateIndex) => {
      if (update.proposed_inquiry !== undefined) out.push({ messageId: m.id, updateIndex, update });
    });
  }
  return out;
}

/** The thread's last proposal while it is undecided; an earlier undecided one is superseded. */
export function pendingInquiryProposal(messages: Messages): InquiryProposal | null {
  const proposals = inquiryProposalsOf(messages);
  const last = proposals[proposals.length - 1];
  return last && !last.update.state ? last : null;
}

export interface TaskSuggestionRef {
  messageId: string;
  index: number;
  suggestion: TaskSuggestion;
}

export function taskSuggestionsOf(messages: Messages): { suggested: TaskSuggestionRef[]; added: TaskSuggestionRef[] } {
  const suggested: TaskSuggestionRef[] = [];
  const added: TaskSuggestionRef[] = [];
  for (const m of messages) {
    if (m.kind !== 'assistant') continue;
    (m.task_suggestions ?? []).forEach((suggestion, index) => {
      if (!suggestion.state) suggested.push({ messageId: m.id, index, suggestion });
      else if (suggestion.state.kind === 'accepted') added.push({ messageId: m.id, index, suggestion });
    });
  }
  return { suggested, added };
}

type UpdateField = Exclude<keyof DialogueUpdate, 'state'>;

/** The newest value of a field among the updates (a list counts only when it is not empty). */
export function latestUpdateField<K extends UpdateField>(updates: readonly DialogueUpdate[], field: K): DialogueUpdate[K] | undefined {
  for (let i = updates.length - 1; i >= 0; i -= 1) {
    const value = updates[i]![field];
    if (value === undefined) continue;
    if (Array.isArray(value) && value.length === 0) continue;
    return value;
  }
  return undefined;
}
