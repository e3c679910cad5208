import { afterEach, describe, expect, it } from 'vitest';

import type { DocumentAnnotation } from '../../workspace';
import { configureAssistant, resetAssistantConfiguration } from '../hooks';
import { createQuoteCollector, runDocumentSkill, runSourceAnalysisSkill, skillRunModel } from './runs';
import { call, DOC, recordedRun, scriptedStream, SOURCE, sourceSkill, testSkill } from './testing';

afterEach(() => resetAssistantConfiguration());

const comment = (n: number, anchor_kind = 'doc-level') => call(n, 'emit_ai_comment', { body: `Point ${n}`, anchor_kind });
const completion = (run: ReturnType<typeof recordedRun>) => run.events.find((e) => e.event === 'skillCompleted')?.payload;

/** Every run ends with the running flag cleared, no current handle and no guard key held. */
function expectReleased(run: ReturnType<typeof recordedRun>) {
  expect(run.running.at(-1)).toBe(false);
  expect(run.host.current).toBeNull();
  expect(run.host.guards.size).toBe(0);
}

describe('review runs on the open document', () => {
  it('stores the comments as document-level comments and stops at ten with status partial', async () => {
    const calls = [comment(1, 'inquiry'), comment(2, 'block-range'), ...Array.from({ length: 9 }, (_, i) => comment(i + 3))];
    const fake = scriptedStream(calls);
    const run = recordedRun(fake.stream);
    const result = await runDocumentSkill(testSkill('weak-claims'), 'weak-claims', run.host, { origin: 'selection' }, run.deps);

    expect(result).toEqual({ ok: true, status: 'complete' });
    expect(run.comments).toHaveLength(10);
    expect(run.comments[0]).toMatchObject({
      target_kind: 'document',
      target: { kind: 'document', document_id: 'doc-1' },
      author: 'ai',
      body: 'Point 1',
      anchor: { state: 'doc-level', scope: 'inquiry' },
      links: [],
      mentions: [],
    });
    expect(run.comments[0]!.id).toMatch(/^cm/);
    expect(run.comments[1]!.anchor).toEqual({ state: 'doc-level', scope: 'document' });
    expect(completion(run)).toMatchObject({ status: 'partial', emittedCount: 10, skillId: 'weak-claims', origin: 'selection', documentId: 'doc-1' });
    const started = run.events.find((e) => e.event === 'skillStarted')!.payload;
    expect(started).toMatchObject({ workspacePath: '/ws', skillId: 'weak-claims', origin: 'selection' });
    expect(started.runId).toMatch(/^skill-run/);
    expect(completion(run)!.runId).toBe(started.runId);
    expect(fake.requests[0]!.request?.model).toBe('claude-opus-4-7');
    expectReleased(run);
  });

  it('reports a run whose outputs all failed to save as failed, not complete', async () => {
    const run = recordedRun(scriptedStream([comment(1)]).stream, { appendDocumentComments: async () => false });
    const result = await runDocumentSkill(testSkill('weak-claims'), 'weak-claims', run.host, {}, run.deps);
    expect(result).toEqual({ ok: false, status: 'error', reason: 'outputs-not-saved' });
    expect(completion(run)).toMatchObject({ status: 'error' });
    expect(run.notices).toContainEqual({ tone: 'error', message: "Couldn't save the skill's outputs", ms: 6000 });
    expect(run.reported[0]!.title).toBe('Skill failed: Skill weak-claims');
    expectReleased(run);
  });

  it('applies the outputs that saved when another one fails', async () => {
    const skill = testSkill('margin-note', { output_contract: { mode: 'm', editor_mutation: 'none', produces: 'structured_markdown' } });
    const calls = [call(1, 'emit_margin_block', { heading: 'First', body: 'old' }), call(2, 'emit_margin_block', { heading: ' Gaps ', body: ' Two gaps. ' })];
    const run = recordedRun(scriptedStream(calls).stream);
    expect(await runDocumentSkill(skill, 'margin-note', run.host, {}, run.deps)).toEqual({ ok: true, status: 'complete' });
    expect(run.margin).toEqual([{ path: 'documents/Draft.md', markdown: '**Gaps** — Two gaps.' }]);

    const noPath = recordedRun(scriptedStream(calls).stream, { openDocument: () => ({ document: DOC, relativePath: null }) });
    expect(await runDocumentSkill(skill, 'margin-note', noPath.host, {}, noPath.deps)).toMatchObject({ ok: false, reason: 'outputs-not-saved' });
  });

  it('ends early without a document, on a declined whole-document run and on a second run on the same selection', async () => {
    const none = recordedRun(scriptedStream([comment(1)]).stream, { openDocument: () => ({ document: null, relativePath: null }) });
    expect(await runDocumentSkill(testSkill('a'), 'a', none.host, {}, none.deps)).toEqual({ ok: false, status: 'no-op', reason: 'no-active-document' });
    expect(none.notices).toEqual([{ tone: 'error', message: 'No active document', ms: 4000 }]);
    expectReleased(none);

    const selecting = testSkill('rewrite', { context_contract: { requires: ['selection'] } });
    const whole = { text: 'First paragraph of the draft. Second paragraph.', firstBlockIndex: 0, lastBlockIndex: 1 };
    const declined = recordedRun(scriptedStream([comment(1)]).stream, { selection: () => whole });
    expect(await runDocumentSkill(selecting, 'rewrite', declined.host, {}, declined.deps)).toEqual({ ok: false, status: 'cancelled', reason: 'user-cancelled' });
    expect(declined.confirms).toEqual(['Skill rewrite will replace the entire document. Undo will restore it. Continue?']);
    expect(declined.comments).toEqual([]);
    expect(completion(declined)).toMatchObject({ status: 'cancelled', emittedCount: 0, durationMs: 0 });
    expectReleased(declined);

    const part = { text: 'Second paragraph.', firstBlockIndex: 1, lastBlockIndex: 1 };
    const busy = recordedRun(scriptedStream([comment(1)]).stream, { selection: () => part });
    const { sha256Hex } = await import('../../workspace');
    busy.host.guards.add(`doc-1:rewrite:${sha256Hex('Second paragraph.').slice(0, 16)}`);
    expect(await runDocumentSkill(selecting, 'rewrite', busy.host, {}, busy.deps)).toEqual({ ok: false, status: 'no-op', reason: 'concurrent-run' });
    expect(busy.notices).toEqual([{ tone: 'warning', message: 'Skill rewrite already running on this selection', ms: 4000 }]);
    expect(busy.confirms).toEqual([]);
  });

  it('refuses a run whose required context is missing', async () => {
    const cases = [
      { requires: ['selection'], message: 'Select text to deconstruct', tone: 'warning' },
      { requires: ['margin', 'comments'], message: 'Skill refused: missing margin, comments', tone: 'error' },
    ];
    for (const c of cases) {
      const skill = testSkill('strict', { context_contract: { requires: c.requires, missing_context: 'refuse' } });
      const run = recordedRun(scriptedStream([comment(1)]).stream);
      expect(await runDocumentSkill(skill, 'strict', run.host, {}, run.deps)).toEqual({ ok: false, status: 'error', reason: c.message });
      expect(run.notices).toEqual([{ tone: c.tone, message: c.message, ms: 4500 }]);
      expect(completion(run)).toMatchObject({ status: 'error', emittedCount: 0 });
      expectReleased(run);
    }
  });

  it('applies nothing when cancelled or when the open document changed meanwhile', async () => {
    const cancelled = recordedRun(scriptedStream([comment(1)], { hold: true }).stream);
    const pending = runDocumentSkill(testSkill('a'), 'a', cancelled.host, {}, cancelled.deps);
    await new Promise((r) => setTimeout(r, 0));
    cancelled.host.current?.abort();
    expect(await pending).toEqual({ ok: false, status: 'cancelled', reason: 'stream-cancelled' });
    expect(cancelled.comments).toEqual([]);
    expect(completion(cancelled)).toMatchObject({ status: 'cancelled', emittedCount: 0 });
    expectReleased(cancelled);

    let open = DOC;
    const switched = recordedRun(
      async (request) => {
        await request.onToolUse?.(comment(1));
        open = { ...DOC, id: 'doc-9' };
        return '';
      },
      { openDocument: () => ({ document: open, relativePath: 'documents/Draft.md' }) },
    );
    expect(await runDocumentSkill(testSkill('a'), 'a', switched.host, {}, switched.deps)).toEqual({ ok: false, status: 'cancelled', reason: 'document-changed' });
    expect(switched.comments).toEqual([]);
    expectReleased(switched);
  });

  it('grounds a proposed edit in its comment and mentioned source', async () => {
    const skill = testSkill('ground-claim', { output_contract: { mode: 'e', editor_mutation: 'none', produces: 'proposed_edit' } });
    const grounding: DocumentAnnotation = {
      id: 'cm-1',
      target_kind: 'document',
      target: { kind: 'document', document_id: 'doc-1' },
      anchor: { state: 'doc-level', scope: 'document' },
      author: 'writer',
      body: 'Is this backed by [[source:src-1]]?',
      links: [],
      mentions: [{ id: 'mn-1', target_kind: 'source', target_source_id: 'src-1' }],
      created_at: '',
      updated_at: '',
    } as DocumentAnnotation;
    configureAssistant({ annotations: () => [grounding], sources: () => [SOURCE] });
    const edit = [call(1, 'emit_proposed_edit', { replacement: 'old' }), call(2, 'emit_proposed_edit', { replacement: 'Tides follow the moon.' })];
    const fake = scriptedStream(edit);
    const run = recordedRun(fake.stream, { annotations: () => [grounding], readSourceFile: async () => '---\nid: src-1\n---\nThe moon pulls the sea.' });
    expect(await runDocumentSkill(skill, 'ground-claim', run.host, { invokingCommentId: 'cm-1' }, run.deps)).toEqual({ ok: true, status: 'complete' });
    expect(run.edits).toEqual([{ id: 'cm-1', replacement: 'Tides follow the moon.' }]);
    expect(JSON.stringify(fake.requests[0]!.request?.system)).toContain('The moon pulls the sea.');

    const noMention = { ...grounding, mentions: [] };
    const refusals: [Partial<Parameters<typeof recordedRun>[1]>, string][] = [
      [{ annotations: () => [] }, 'No comment to ground'],
      [{ annotations: () => [noMention] }, '@mention a source in the comment first'],
      [{ annotations: () => [grounding], sources: () => [] }, 'Mentioned source not found'],
      [{ annotations: () => [grounding], readSourceFile: () => Promise.reject(new Error('gone')) }, "Couldn't read the mentioned source"],
      [{ annotations: () => [grounding], readSourceFile: async () => '---\nid: src-1\n---\n  \n' }, 'Mentioned source is empty'],
    ];
    for (const [overrides, message] of refusals) {
      const refused = recordedRun(scriptedStream(edit).stream, overrides);
      expect(await runDocumentSkill(skill, 'ground-claim', refused.host, { invokingCommentId: 'cm-1' }, refused.deps)).toEqual({
        ok: false,
        status: 'no-op',
        reason: message,
      });
      expect(refused.notices).toEqual([{ tone: 'warning', message, ms: 4500 }]);
      expectReleased(refused);
    }
  });

  it('takes the model from the workspace settings', () => {
    expect(skillRunModel({ settings: { ai: { default_model: 'claude-opus-4-7' } } } as never)).toBe('claude-opus-4-7');
    expect(skillRunModel({ settings: {} } as never)).toBe('claude-sonnet-4-6');
    expect(skillRunModel(null)).toBe('claude-sonnet-4-6');
  });
});

const SOURCE_TEXT =
  'Tides rise and fall twice a day. The moon pulls the nearest ocean toward it while the far side bulges away.\n\n' +
  'Spring tides come when the sun and the moon line up, and neap tides when they stand at right angles to each other, which softens the pull on the sea.\n';
const sourceFile = `---\nid: src-1\ntitle: Tides\n---\n${SOURCE_TEXT}`;

describe('the quote rule', () => {
  const collector = () =>
    createQuoteCollector({
      source: SOURCE,
      text: SOURCE_TEXT,
      blocks: [SOURCE_TEXT.split('\n\n')[0]!, SOURCE_TEXT.split('\n\n')[1]!.trim()],
      hash: 'h1',
      invokingDocumentId: 'doc-1',
      attachInvokingDocMention: true,
    });

  it('anchors close quotes with their context, keeps far ones orphaned and drops short and repeated ones', () => {
    const c = collector();
    c.emit({ quote: 'a b', body: 'too short' });
    c.emit({ quote: 'The moon pulls the nearest ocean toward it', body: 'Pull', inquiry_relation: 'supports' });
    c.emit({ quote: 'The moon pulls the nearest ocean toward it', body: 'Again' });
    c.emit({ quote: 'Glaciers carve valleys over millennia', body: 'Elsewhere' });
    expect(c.attached).toHaveLength(1);
    expect(c.attached[0]).toMatchObject({
      body: 'Pull',
      inquiry_relation: 'supports',
      author: 'ai',
      lifecycle: 'proposed',
      target: { kind: 'source', source_id: 'src-1', source_path: 'sources/tides.md', source_content_hash: 'h1' },
      anchor: { state: 'attached', text_snapshot: 'The moon pulls the nearest ocean toward it', prefix: 'Tides rise and fall twice a day. '.slice(-32), suffix: ' while the far side bulges away.' },
      mentions: [{ target_kind: 'document', target_document_id: 'doc-1' }],
    });
    expect(c.attached[0]!.id).toMatch(/^an/);
    expect(c.orphaned).toHaveLength(1);
    expect(c.orphaned[0]!.anchor).toMatchObject({ state: 'orphaned', text_snapshot: 'Glaciers carve valleys over millennia', prefix: '', suffix: '' });
  });
});

describe('source-analysis runs', () => {
  const quote = (n: number, text: string) => call(n, 'emit_source_annotation', { quote: text, body: `Note ${n}` });

  it('stores the anchored annotations and reports the counts', async () => {
    const fake = scriptedStream([quote(1, 'Spring tides come when the sun and the moon line up'), quote(2, 'Not in the source at all, really')]);
    const run = recordedRun(fake.stream, { readSourceFile: async () => sourceFile });
    const result = await runSourceAnalysisSkill(sourceSkill(), { targetSourceId: 'src-1', invokingDocumentId: 'doc-1', origin: 'source-panel' }, run.host, run.deps);
    expect(result).toEqual({ ok: true, status: 'complete', attached: 1, orphaned: 1 });
    expect(run.sourceAnnotations.map((a) => a.anchor.state)).toEqual(['attached', 'orphaned']);
    expect(completion(run)).toMatchObject({ status: 'complete', sourceId: 'src-1', documentId: 'doc-1', emittedCount: 2, attached: 1, orphaned: 1, origin: 'source-panel' });
    expect(JSON.stringify(fake.requests[0]!.request?.system)).toContain('## Context');
    expectReleased(run);
  });

  it('refuses sources it cannot analyse', async () => {
    const cases: [Record<string, unknown>, Partial<Parameters<typeof recordedRun>[1]>, string, string][] = [
      [{}, {}, 'target source required', 'error'],
      [{ targetSourceId: 'src-1' }, { workspace: () => null }, 'no workspace', 'error'],
      [{ targetSourceId: 'src-9' }, {}, 'source not found', 'error'],
      [{ targetSourceId: 'src-1' }, { readSourceFile: () => Promise.reject(new Error('EACCES')) }, "couldn't read source content", 'error'],
      [{ targetSourceId: 'src-1' }, { readSourceFile: async () => 'x'.repeat(150) }, 'source too short to analyze', 'info'],
      [{ targetSourceId: 'src-1' }, { readSourceFile: async () => 'word '.repeat(60_000) }, 'source exceeds the 250KB analysis limit', 'warning'],
      [{ targetSourceId: 'src-1', targetDocumentId: 'doc-7' }, { readSourceFile: async () => sourceFile }, 'target document not found', 'error'],
      [
        { targetSourceId: 'src-1', targetDocumentId: 'doc-2' },
        { readSourceFile: async () => sourceFile, loadDocument: () => Promise.reject(new Error('bad front matter')) },
        "couldn't load the target document",
        'error',
      ],
    ];
    for (const [options, overrides, message, tone] of cases) {
      const run = recordedRun(scriptedStream([]).stream, overrides);
      expect(await runSourceAnalysisSkill(sourceSkill(), options, run.host, run.deps)).toEqual({ ok: false, status: 'error', reason: message });
      expect(run.notices).toEqual([{ tone, message, ms: 4000 }]);
      expectReleased(run);
    }
    const busy = recordedRun(scriptedStream([]).stream, { readSourceFile: async () => sourceFile });
    busy.host.guards.add('src-1:find-evidence');
    expect(await runSourceAnalysisSkill(sourceSkill(), { targetSourceId: 'src-1' }, busy.host, busy.deps)).toMatchObject({
      reason: 'Skill find-evidence already running on this source',
    });
    expect(busy.host.guards.has('src-1:find-evidence')).toBe(true);
  });

  it('keeps what was attached before a cancel and reports status cancelled', async () => {
    const run = recordedRun(scriptedStream([quote(1, 'Spring tides come when the sun and the moon line up')], { hold: true }).stream, {
      readSourceFile: async () => sourceFile,
    });
    const pending = runSourceAnalysisSkill(sourceSkill(), { targetSourceId: 'src-1' }, run.host, run.deps);
    await new Promise((r) => setTimeout(r, 0));
    run.host.current?.abort();
    expect(await pending).toEqual({ ok: false, status: 'cancelled', attached: 1, orphaned: 0 });
    expect(run.sourceAnnotations).toHaveLength(1);
    expect(completion(run)).toMatchObject({ status: 'cancelled', attached: 1, documentId: '' });
    expectReleased(run);
  });

  it('reports partial when the request failed after something was kept, and error when nothing was saved', async () => {
    const kept = () => scriptedStream([quote(1, 'Spring tides come when the sun and the moon line up')], { failure: new Error('Overloaded') }).stream;
    const partial = recordedRun(kept(), { readSourceFile: async () => sourceFile });
    expect(await runSourceAnalysisSkill(sourceSkill(), { targetSourceId: 'src-1' }, partial.host, partial.deps)).toEqual({
      ok: true,
      status: 'partial',
      attached: 1,
      orphaned: 0,
    });

    const unsaved = recordedRun(scriptedStream([quote(1, 'Spring tides come when the sun and the moon line up')]).stream, {
      readSourceFile: async () => sourceFile,
      appendSourceAnnotations: async () => false,
    });
    expect(await runSourceAnalysisSkill(sourceSkill(), { targetSourceId: 'src-1' }, unsaved.host, unsaved.deps)).toEqual({
      ok: false,
      status: 'error',
      reason: "couldn't save the source annotations",
    });
    expect(completion(unsaved)).toMatchObject({ status: 'error', attached: 0 });
    expect(unsaved.notices).toEqual([{ tone: 'error', message: "couldn't save the source annotations", ms: 5000 }]);
    expectReleased(unsaved);
  });

  it('analyses against a target document loaded from storage', async () => {
    const run = recordedRun(scriptedStream([quote(1, 'Spring tides come when the sun and the moon line up')]).stream, {
      readSourceFile: async () => sourceFile,
    });
    const result = await runSourceAnalysisSkill(sourceSkill('find-evidence', true), { targetSourceId: 'src-1', targetDocumentId: 'doc-2' }, run.host, run.deps);
    expect(result).toMatchObject({ ok: true, attached: 1 });
    expect(run.sourceAnnotations[0]!.mentions).toMatchObject([{ target_kind: 'document', target_document_id: 'doc-2' }]);
    expect(completion(run)).toMatchObject({ documentId: 'doc-2' });
  });
});
