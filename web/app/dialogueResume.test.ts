import { describe, expect, it } from 'vitest';

import { dialogueResumeMessage } from './dialogueResume';

describe('dialogue resume failures', () => {
  it.each([
    ['no-workspace', 'Open a workspace before resuming this dialogue.'],
    ['dialogue-active', 'Pause the current dialogue before resuming another one.'],
    ['missing-skill', "This dialogue's method is unavailable."],
    ['something-new', "Couldn't resume this dialogue."],
  ])('%s reads %s', (reason, message) => expect(dialogueResumeMessage(reason)).toBe(message));
});
