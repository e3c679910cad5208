import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { describe, expect, it } from 'vitest';

import {
  COMMON_PROMPT_SUFFIX,
  CONTINUATION_REQUEST,
  DIRECT_WEB_NOTE,
  DOCUMENT_CHAT_PROMPT,
  researchSkillPrompt,
  SOURCE_CHAT_PROMPT,
  WEB_SEARCH_NOTE,
} from './prompts';
import { extractMemorySuggestions, extractTaskSuggestions } from './suggestions';

const golden = (name: string): string => readFileSync(join(__dirname, 'testdata', name), 'utf8');

describe('system prompts', () => {
  it('match their golden texts', () => {
    const cases: Array<[string, string]> = [
      ['document-chat-prompt.txt', DOCUMENT_CHAT_PROMPT],
      ['source-chat-prompt.txt', SOURCE_CHAT_PROMPT],
      ['research-skill-prompt.txt', researchSkillPrompt('\n\n  Find the three strongest counter-arguments.  \n\n')],
      ['web-notes.txt', `${DIRECT_WEB_NOTE}\n${WEB_SEARCH_NOTE}\n${CONTINUATION_REQUEST}`],
    ];
    // Each golden file holds the text and one final line break.
    for (const [file, text] of cases) expect(`${text}\n`, file).toBe(golden(file));
  });

  it('source chats name no task or memory fence; document chats name all three', () => {
    for (const fence of ['```tavlin-citations\n', '```tavlin-task-suggestions\n', '```tavlin-memory-suggestions\n'])
      expect(DOCUMENT_CHAT_PROMPT).toContain(fence);
    expect(SOURCE_CHAT_PROMPT).toContain('```tavlin-citations\n');
    expect(SOURCE_CHAT_PROMPT).not.toContain('tavlin-task-suggestions');
    expect(SOURCE_CHAT_PROMPT).not.toContain('tavlin-memory-suggestions');
  });

  it('a research skill prompt is the trimmed procedure followed by the common suffix', () => {
    const prompt = researchSkillPrompt('\n Search widely.\n\n');
    expect(prompt).toBe(`Search widely.${COMMON_PROMPT_SUFFIX}`);
    expect(prompt.startsWith('Search widely. When you reference a specific workspace item')).toBe(true);
  });

  it('the example fences in the prompts parse as the fences the answers are read with', () => {
    const task = DOCUMENT_CHAT_PROMPT.match(/```tavlin-task-suggestions\n[^\n]*\n```/u)![0];
    expect(extractTaskSuggestions(task).taskSuggestions).toEqual([{ description: '<one concrete, actionable task>', links: [] }]);
    const memory = DOCUMENT_CHAT_PROMPT.match(/```tavlin-memory-suggestions\n[^\n]*\n```/u)![0];
    expect(extractMemorySuggestions(memory).memorySuggestions).toEqual([{ body: '<one durable fact or preference, in your words>', kind: 'semantic' }]);
  });
});
