// What the writer is told when a dialogue thread cannot be resumed.
const RESUME_FAILURE_MESSAGES: Readonly<Record<string, string>> = {
  'no-workspace': 'Open a workspace before resuming this dialogue.',
  'dialogue-active': 'Pause the current dialogue before resuming another one.',
  'not-resumable': 'This thread is no longer a resumable dialogue.',
  'missing-skill': "This dialogue's method is unavailable.",
  'document-removed': 'The document for this dialogue is missing.',
  'document-open-failed': "Couldn't open the document for this dialogue.",
  'switch-failed': "Couldn't switch to this dialogue thread.",
};

export function dialogueResumeMessage(reason: string): string {
  return RESUME_FAILURE_MESSAGES[reason] ?? "Couldn't resume this dialogue.";
}
