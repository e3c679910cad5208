import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  type Browser,
  type ModelFake,
  type Session,
  click,
  endModelSession,
  firstFolderId,
  savePaintedScreenshot,
  setModelKey,
  startModelSession,
  waitFor,
  waitForReady,
  waitForText,
} from './harness';

// A dialogue in the real app against the model fake: a paused dialogue is resumed from the
// dialogues pane, the assistant's proposed inquiry is confirmed into an inquiry commit whose
// objects are named by their SHA-256, the writer retreats to the older snapshot, and the next
// snapshot forks, which the inquiry graph shows.

const DOC_ID = 'doc_dialogue_e2e';
const THREAD_ID = 'th-dialoguee2e';
const AT = '2024-01-01T00:00:00.000Z';
const PROPOSAL = 'How do spring tides reshape the estuary?';

async function clickButton(browser: Browser, label: string): Promise<void> {
  await click(browser, 'button', label);
}

describe('a dialogue in the real app', () => {
  let session: Session;
  let fake: ModelFake;
  let workspace: string;

  beforeAll(async () => {
    ({ session, fake, workspace } = await startModelSession('dialogue'));
    await clickButton(session.browser, 'Dialogues');
    await waitForText(session.browser, 'No open dialogues');
    await savePaintedScreenshot(session.browser, 'dialogue-pane-empty');
    const folderId = firstFolderId(workspace);
    writeFileSync(
      join(workspace, 'documents/Drafts/Tides.md'),
      `---\nid: ${DOC_ID}\ntitle: Tides\nfolder_id: ${folderId}\ninquiry: Do tides matter?\ncreated_at: '${AT}'\nupdated_at: '${AT}'\nlast_opened_at: '${AT}'\n---\nThe estuary floods twice a day.\n`,
    );
    mkdirSync(join(workspace, '.tavlin/chat'), { recursive: true });
    const thread = {
      id: THREAD_ID,
      title: 'Tides dialogue',
      messages: [],
      created_at: AT,
      updated_at: AT,
      focus: { kind: 'document', id: DOC_ID, includeBody: true },
      dialogue: { skill_id: 'socratic-inquiry', original_inquiry: 'Do tides matter?', document_id: DOC_ID, project_id: folderId, status: 'paused' },
    };
    writeFileSync(join(workspace, '.tavlin/chat/threads.json'), JSON.stringify({ threads: [thread], active_thread_id: null }));
    await setModelKey(session.browser);
    await session.browser.refresh();
    await waitForReady(session.browser);
  });
  afterAll(() => endModelSession({ session, fake }));

  it('shows a document without snapshots as an empty graph', async () => {
    const { browser } = session;
    await click(browser, '[data-kind="document"]', 'Tides');
    await click(browser, '[data-testid="document-title-menu"]');
    await click(browser, '[role="menuitem"]', 'Overview');
    await waitFor('the snapshot help', () => browser.execute(() => Boolean(document.querySelector('button[aria-label="What is a snapshot?"]'))));
    expect(await browser.execute(() => document.querySelectorAll('[data-testid="inquiry-graph-row"]').length)).toBe(0);
    await savePaintedScreenshot(browser, 'inquiry-graph-empty');
    await browser.keys('Escape');
    await waitFor('the overview closed', () => browser.execute(() => !document.querySelector('[data-testid="inquiry-overview"]')));
  });

  it('resumes the paused dialogue, and the assistant opens with a proposal', async () => {
    const { browser } = session;
    await clickButton(browser, 'Dialogues');
    await waitForText(browser, 'Do tides matter?', '[data-testid="dialogue-row"]');
    expect(await browser.execute(() => document.querySelector('[data-testid="dialogue-row"]')?.textContent)).toContain('Paused');
    await savePaintedScreenshot(browser, 'dialogue-pane');
    await clickButton(browser, 'Resume');
    await waitForText(browser, 'You keep returning to spring tides', '[data-testid="dialogue-conversation"]', 20_000);
    await waitFor('the proposal card', () => browser.execute(() => Boolean(document.querySelector('[data-testid="proposal-card"]'))));
    const conversation = await browser.execute(() => document.querySelector('[data-testid="dialogue-conversation"]')?.textContent ?? '');
    expect(conversation).not.toContain('tavlin-dialogue-updates');
    await waitForText(browser, 'From tides in general to spring tides', '[data-testid="dialogue-session"]');
    await savePaintedScreenshot(browser, 'dialogue-proposal');
  });

  it('confirming commits the inquiry with content-addressed objects', async () => {
    const { browser } = session;
    await clickButton(browser, 'Confirm');
    await waitForText(browser, 'Inquiry committed', '[data-testid="dialogue-conversation"]');
    const log = await waitFor('two commits in the log', () => {
      const path = join(workspace, '.tavlin/inquiry-log.json');
      if (!existsSync(path)) return undefined;
      const file = JSON.parse(readFileSync(path, 'utf8'));
      return file.commits.length >= 2 ? file : undefined;
    });
    const [before, after] = log.commits;
    expect(before.inquiry_text).toBe('Do tides matter?');
    expect(after).toMatchObject({ inquiry_text: PROPOSAL, parent_id: before.id, why: 'Narrowed from tides in general to spring tides.', dialogue_thread_id: THREAD_ID });
    expect(after.id).toMatch(/^iqc-[0-9a-f]{8}$/u);
    const objectsDir = join(workspace, '.tavlin/inquiry-objects');
    const objects = readdirSync(objectsDir);
    expect(objects).toContain(`${after.body_hash}.bin`);
    for (const name of objects) expect(createHash('sha256').update(readFileSync(join(objectsDir, name))).digest('hex') + '.bin').toBe(name);
    const doc = readFileSync(join(workspace, 'documents/Drafts/Tides.md'), 'utf8');
    expect(doc).toContain(`inquiry: ${PROPOSAL}`);
    expect(doc).toContain(`inquiry_base: ${after.id}`);
    await savePaintedScreenshot(browser, 'dialogue-committed');
  });

  it('retreats to the older snapshot and the next snapshot forks', async () => {
    const { browser } = session;
    await clickButton(browser, 'Close dialogue');
    await waitFor('the editor back', () => browser.execute(() => Boolean(document.querySelector('[data-testid="editor-pane"]'))));
    await click(browser, '[data-testid="document-title-menu"]');
    await click(browser, '[role="menuitem"]', 'Overview');
    await waitFor('the graph', () => browser.execute(() => document.querySelectorAll('[data-testid="inquiry-graph-row"]').length === 2));
    await click(browser, 'button[aria-label^="Revert to snapshot from"]');
    await waitForText(browser, 'Retreat to this snapshot');
    const reason = await browser.$('textarea[aria-label="Why are you leaving this line?"]');
    await reason.setValue('Spring tides were too narrow');
    await clickButton(browser, 'Retreat');
    await waitFor('the draft back on the old inquiry', () =>
      readFileSync(join(workspace, 'documents/Drafts/Tides.md'), 'utf8').includes('inquiry: Do tides matter?'),
    );
    // The file is written before the retreat has finished; the overview closes once it has. Opened
    // again before that, it would be closed under the next step.
    await waitFor('the overview closed by the retreat', () =>
      browser.execute(() => document.querySelector('[data-testid="inquiry-overview"]') === null),
    );
    await click(browser, '[data-testid="document-title-menu"]');
    await click(browser, '[role="menuitem"]', 'Overview');
    await clickButton(browser, 'Snapshot');
    const rows = await waitFor('the fork in the graph', async () => {
      const kinds = await browser.execute(() =>
        [...document.querySelectorAll<HTMLElement>('[data-testid="inquiry-graph-row"]')].map((r) => `${r.dataset.kind}/${r.dataset.state}`),
      );
      return kinds.includes('fork/current') && kinds.length === 4 ? kinds : undefined;
    });
    expect(rows).toEqual(['commit/current', 'fork/current', 'abandoned/abandoned', 'abandoned/abandoned']);
    await waitForText(browser, 'Alternate line', '[data-testid="inquiry-graph"]');
    await savePaintedScreenshot(browser, 'dialogue-inquiry-graph');
  });

  it('a reply that asks the writer shows the question card and goes on with the answer', async () => {
    const { browser } = session;
    fake.use('dialogue_question');
    await browser.keys(Key.Escape);
    await clickButton(browser, 'Dialogues');
    await clickButton(browser, 'Resume');
    const composer = await browser.$('[data-testid="dialogue-conversation"] [contenteditable="true"]');
    await composer.waitForExist({ timeout: 5_000 });
    await composer.click();
    for (const ch of 'Spring tides, yes.') await browser.keys(ch);
    await browser.keys(Key.Enter);
    await waitForText(browser, 'Which estuary do you mean?', '[data-testid="dialogue-conversation"]', 15_000);
    await savePaintedScreenshot(browser, 'dialogue-question');
    const option = await browser.$('button*=The Severn');
    await option.click();
    await waitForText(browser, 'Then the Severn bore is where the spring tides show.', '[data-testid="dialogue-conversation"]', 15_000);
    // The card gave way to the prompt bar again.
    expect(await browser.execute(() => document.querySelector('[aria-label="Cancel question"]') === null)).toBe(true);
  });
});
