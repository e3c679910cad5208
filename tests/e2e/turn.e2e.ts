import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  type Browser,
  type ModelFake,
  type Session,
  click,
  closeWindowTool,
  endModelSession,
  firstFolderId,
  savePaintedScreenshot,
  setModelKey,
  startModelSession,
  waitFor,
  waitForReady,
  waitForText,
} from './harness';

// Assistant turns and a skill run in the real app against the model fake: a turn with a tool call
// and a task fence, stopping mid-stream, retry and continue after a cut stream, a review skill that
// emits eleven comments, and a reload that ends the fake's request. No chat view sends messages
// yet, so the page's automation hook stands in for the composer.

const DOC_ID = 'doc-turn-e2e';
const SKILL_ID = 'comment-review';

function skillFolder(root: string): void {
  const dir = join(root, SKILL_ID);
  mkdirSync(dir, { recursive: true });
  const manifest = {
    id: SKILL_ID,
    display_name: 'Comment review',
    description: 'Comments on the weak points of the draft.',
    version: '1.0.0',
    category: 'review',
    execution_mode: 'review',
    runtime: { kind: 'prompt', status: 'enabled' },
    permissions: { network: false, filesystem: 'skill_files_only', side_effects: false },
    context_contract: { requires: [], prefers: ['inquiry'] },
    output_contract: { mode: 'comments', editor_mutation: 'none', produces: 'ai_comments' },
  };
  writeFileSync(join(dir, 'tavlin.skill.json'), JSON.stringify(manifest, null, 2));
  writeFileSync(join(dir, 'SKILL.md'), `---\nname: ${SKILL_ID}\n---\n\nComment on each weak point of the draft.\n`);
}

type Message = Record<string, unknown> & { kind: string; id: string };

describe('assistant turns against the model fake', () => {
  let session: Session;
  let fake: ModelFake;
  let workspace: string;
  let skillsDir: string;
  let browser: Browser;

  const threadsFile = () => join(workspace, '.tavlin/chat/threads.json');
  const messages = (): Message[] => {
    if (!existsSync(threadsFile())) return [];
    const file = JSON.parse(readFileSync(threadsFile(), 'utf8')) as { threads: { messages: Message[] }[] };
    return file.threads.flatMap((t) => t.messages);
  };
  const lastMessage = () => messages().at(-1);
  const requestLines = () => fake.lines.filter((l) => /^request \d+$/u.test(l));
  const call = <T>(fn: string, ...args: unknown[]): Promise<T> =>
    browser.execute(
      (name: string, values: unknown[]) =>
        (window as unknown as { __morvaAssistant: Record<string, (...a: unknown[]) => unknown> }).__morvaAssistant[name]!(...values),
      fn,
      args,
    ) as Promise<T>;
  const idle = () => waitFor('the stream to end', async () => (await call<string>('streamStatus')) === 'idle', 10_000);

  beforeAll(async () => {
    skillsDir = mkdtempSync(join(tmpdir(), 'morva-skills-'));
    skillFolder(skillsDir);
    ({ session, fake, workspace } = await startModelSession('tool_turn', { TAVLIN_SKILLS_DIR: skillsDir }));
    browser = session.browser;
    const folderId = firstFolderId(workspace);
    const at = '2024-01-01T00:00:00.000Z';
    writeFileSync(
      join(workspace, 'documents/Drafts/Tides.md'),
      `---\nid: ${DOC_ID}\ntitle: Tides\nfolder_id: ${folderId}\ninquiry: Do tides follow the moon?\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\nThe moon pulls the sea.\n\nSpring tides come with the full moon.\n`,
    );
    // The key first: the page reads the AI readiness (which the palette's Claude rows follow) as it starts.
    await setModelKey(browser);
    await browser.refresh();
    await waitForReady(browser);
    await click(browser, '[data-kind="document"]', 'Tides');
    await waitFor('the document to open', () =>
      browser.execute(() => document.querySelector('[data-testid="document-editor"]')?.textContent?.includes('The moon pulls the sea.')),
    );
  }, 60_000);

  afterAll(async () => {
    await endModelSession({ session, fake });
    if (skillsDir) rmSync(skillsDir, { recursive: true, force: true });
  });

  it('runs a turn with a tool call and a task fence into the threads file', async () => {
    expect(await call<boolean>('send', 'What does the draft argue?')).toBe(true);
    await waitFor('the answer in the threads file', () => lastMessage()?.kind === 'assistant', 15_000);
    await idle();
    const file = JSON.parse(readFileSync(threadsFile(), 'utf8'));
    expect(file.threads).toHaveLength(1);
    const [thread] = file.threads;
    expect(file.active_thread_id).toBe(thread.id);
    expect(thread).toMatchObject({ title: 'What does the draft argue?', focus: { kind: 'document', id: DOC_ID } });
    const [user, answer] = thread.messages;
    expect(user).toMatchObject({ kind: 'user', text: 'What does the draft argue?' });
    expect(answer).toMatchObject({
      kind: 'assistant',
      text: 'Let me read the draft. The draft argues that tides follow the moon.',
      task_suggestions: [
        {
          description: 'Check the tide tables for March',
          links: [{ type: 'document', document_id: DOC_ID }],
          origin: { document_id: DOC_ID },
        },
      ],
      usage: { input_tokens: 30, output_tokens: 12 },
    });
    expect(thread.messages).toHaveLength(2);
    // Two requests: the tool call, then the answer with the tool's result.
    expect(requestLines()).toHaveLength(2);
    expect(fake.lines).toContain('request 2 finished');
  });

  it('adds a margin note to the open document from a chat turn', async () => {
    fake.use('margin_note');
    expect(await call<boolean>('send', 'Note what to check next')).toBe(true);
    await waitFor('the closing answer', () => lastMessage()?.text === 'Noted in the Margin.', 15_000);
    await idle();
    const margin = join(workspace, 'documents/Drafts/Tides.margin.md');
    await waitFor('the note in the Margin file', () => existsSync(margin) && readFileSync(margin, 'utf8').includes('Check the March tide tables.'), 5_000);
  });

  it('keeps the streamed part when the writer stops', async () => {
    fake.use('slow_text');
    const before = requestLines().length;
    expect(await call<boolean>('send', 'Tell me more')).toBe(true);
    await waitFor('the first words on screen', async () => (await call<string>('streamingText')) === 'Partial answer', 10_000);
    await call('stop');
    await waitFor('the stopped answer in the threads file', () => lastMessage()?.stopped === true, 10_000);
    expect(lastMessage()).toMatchObject({ kind: 'assistant', text: 'Partial answer', stopped: true });
    await waitFor('the fake to see the request end', () => fake.lines.includes(`request ${before + 1} closed`), 5_000);
    await idle();
  });

  it('retries and continues a cut answer', async () => {
    const cut = async (question: string): Promise<Message> => {
      fake.use('cut_text');
      await call('send', question);
      const error = await waitFor('the error message', () => (lastMessage()?.kind === 'error' ? lastMessage() : undefined), 10_000);
      await idle();
      expect(error).toMatchObject({ error_kind: 'rate_limit', partial_text: 'Half an answer' });
      fake.use('text');
      return error!;
    };
    const retried = await cut('Summarise it');
    await call('retry', retried.id);
    await waitFor('the retried answer', () => lastMessage()?.text === 'Hello', 10_000);
    expect(messages().some((m) => m.id === retried.id)).toBe(false);

    const continued = await cut('And the neap tides?');
    await call('continue', continued.id);
    await waitFor('the continued answer', () => lastMessage()?.text === 'Hello', 10_000);
    expect(messages().slice(-3)).toMatchObject([
      { kind: 'assistant', id: continued.id, text: 'Half an answer', stopped: true },
      { kind: 'user', text: 'Continue from the previous partial answer without repeating it.' },
      { kind: 'assistant', text: 'Hello' },
    ]);
  });

  it('stops a review skill at ten outputs and reports the run as partial', async () => {
    fake.use('emit11');
    await waitFor('the installed skill', async () => (await call<number>('refreshSkills')) === 1, 5_000);
    expect(await call('runSkill', SKILL_ID, { origin: 'selection' })).toEqual({ ok: true, status: 'complete' });
    const annotations = JSON.parse(readFileSync(join(workspace, '.tavlin/annotations.json'), 'utf8'));
    const comments = (annotations.annotations ?? annotations).filter((a: { author: string }) => a.author === 'ai');
    expect(comments.map((c: { body: string }) => c.body)).toEqual(Array.from({ length: 10 }, (_, i) => `Point ${i + 1}`));
    expect(comments[0]).toMatchObject({ target_kind: 'document', target: { document_id: DOC_ID }, anchor: { state: 'doc-level', scope: 'document' } });
    await waitFor('the activity entry', () => lastMessage()?.kind === 'activity', 5_000);
    expect(lastMessage()).toMatchObject({
      kind: 'activity',
      skill_id: SKILL_ID,
      label: 'Comment review',
      status: 'partial',
      detail: '10 comments',
      origin: 'selection',
      target: { kind: 'document', document_id: DOC_ID },
    });
    await savePaintedScreenshot(browser, 'turn-skill-run');
  });

  it('finds the installed skill in the command palette and runs it from there', async () => {
    fake.use('emit11');
    await browser.action('key').down(Key.Ctrl).down(Key.Shift).down('P').up('P').up(Key.Shift).up(Key.Ctrl).perform();
    const search = await browser.$('input[aria-label="Search commands…"]');
    await search.waitForExist({ timeout: 5_000 });
    await search.setValue('Comment review');
    await waitForText(browser, 'Comments on the weak points of the draft.', '.mantine-Spotlight-content');
    await savePaintedScreenshot(browser, 'turn-palette-skill');
    const row = await browser.$('.mantine-Spotlight-action*=Comment review');
    await row.click();
    await waitFor('the run from the palette', () => lastMessage()?.kind === 'activity' && lastMessage()?.origin === 'spotlight', 15_000);
    expect(lastMessage()).toMatchObject({ kind: 'activity', skill_id: SKILL_ID, origin: 'spotlight' });
  });

  it('a workspace opened while an answer streams shows and saves only its own threads', async () => {
    const second = join(session.home.env.HOME!, 'Second workspace');
    mkdirSync(second);
    const threadsOf = (root: string) => {
      const file = join(root, '.tavlin/chat/threads.json');
      return existsSync(file) ? (JSON.parse(readFileSync(file, 'utf8')) as { threads: { messages: Message[] }[] }).threads : [];
    };
    const texts = (root: string) => threadsOf(root).flatMap((t) => t.messages.map((m) => m.text));
    fake.use('slow_text');
    const before = requestLines().length;
    expect(await call<boolean>('send', 'Where do the spring tides go?')).toBe(true);
    await waitFor('the first words on screen', async () => (await call<string>('streamingText')) === 'Partial answer', 10_000);
    const firstThreads = JSON.stringify(threadsOf(workspace));

    // File > Open Workspace… through the menu bar's keys, the folder handed over as the test's choice.
    await browser.execute((folder: string) => ((window as unknown as { __morvaNextFolder?: string }).__morvaNextFolder = folder), second);
    for (const key of ['F10', 'Right', 'Down', 'Down', 'Down', 'Return']) execFileSync(closeWindowTool, ['key', String(session.appPid), 'main', key]);
    await waitFor('the second workspace', () => existsSync(join(second, '.tavlin/settings.json')), 15_000);
    await waitFor('the answer of the first workspace to end', () => fake.lines.includes(`request ${before + 1} closed`), 10_000);
    await idle();
    const panel = () => browser.execute(() => document.querySelector('[data-testid="chat-side-panel"]')?.textContent ?? '');
    await waitFor('the chat panel of the second workspace', async () => !(await panel()).includes('Where do the spring tides go?'), 5_000);
    await savePaintedScreenshot(browser, 'turn-workspace-switched');

    // The first message in the second workspace starts its own history there.
    const folderId = firstFolderId(second);
    const at = '2024-01-01T00:00:00.000Z';
    writeFileSync(
      join(second, 'documents/Drafts/Harbours.md'),
      `---\nid: doc-harbours\ntitle: Harbours\nfolder_id: ${folderId}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\nHarbours shelter boats.\n`,
    );
    await click(browser, '[data-kind="document"]', 'Harbours');
    await waitFor('the second document to open', () =>
      browser.execute(() => document.querySelector('[data-testid="document-editor"]')?.textContent?.includes('Harbours shelter boats.')),
    );
    fake.use('text');
    expect(await call<boolean>('send', 'What do harbours do?')).toBe(true);
    await waitFor('the answer in the second threads file', () => texts(second).includes('Hello'), 10_000);
    await idle();
    expect(texts(second)).toEqual(['What do harbours do?', 'Hello']);
    expect(JSON.stringify(threadsOf(workspace))).toBe(firstThreads);
    expect(texts(workspace)).toContain('Where do the spring tides go?');
  });

  it('ends the model request when the page reloads mid-stream', async () => {
    fake.use('slow_text');
    const before = requestLines().length;
    await call('send', 'One last question');
    await waitFor('the first words on screen', async () => (await call<string>('streamingText')) === 'Partial answer', 10_000);
    await browser.refresh();
    await waitFor('the fake to see the connection close', () => fake.lines.includes(`request ${before + 1} closed`), 5_000);
    await waitForReady(browser);
  });
});
