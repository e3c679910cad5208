// Fixtures shared by the skill tests: validated skills, a scripted model stream and run deps that
// record what a run did to the workspace.
import { abortError } from '../../core';
import type { StreamModelTurnOptions, ToolUseBlock } from '../../model';
import type { DocumentAnnotation, DocumentRecord, SourceAnnotation, SourceRecord } from '../../workspace';
import { validateSkillFolder, type Skill, type SkillFolder } from './manifest';
import { runSkillOrchestrator } from './orchestrator';
import type { SkillRunDeps, SkillRunHost } from './runs';

export const READ_ONLY_PERMISSIONS = { network: false, filesystem: 'skill_files_only', side_effects: false };

/** A valid review manifest with the given fields replaced. */
export function skillManifest(id: string, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id,
    display_name: `Skill ${id}`,
    description: 'Does a thing.',
    version: '1.0.0',
    category: 'review',
    execution_mode: 'review',
    runtime: { kind: 'prompt', status: 'enabled' },
    permissions: READ_ONLY_PERMISSIONS,
    context_contract: {},
    output_contract: { mode: 'comments', editor_mutation: 'none', produces: 'ai_comments' },
    ...extra,
  };
}

/** A skill folder as the native listing gives it; a text manifest is taken as it stands. */
export const skillFolder = (id: string, m: unknown = skillManifest(id), skillMd = `---\nname: ${id}\n---\n\nDo it.\n`): SkillFolder => ({
  folderId: id,
  manifestJson: typeof m === 'string' ? m : JSON.stringify(m),
  skillMd,
  sourcePath: `/skills/${id}`,
});

export function testSkill(id: string, fields: Record<string, unknown> = {}): Skill {
  const result = validateSkillFolder(skillFolder(id, skillManifest(id, fields), 'Review the draft.'));
  if (!result.ok) throw new Error(result.reason);
  return result.skill;
}

export const sourceSkill = (id = 'find-evidence', attachMention = false): Skill =>
  testSkill(id, {
    execution_mode: 'source_analysis',
    output_contract: { mode: 'annotations', editor_mutation: 'none', produces: 'source_annotations', attach_invoking_doc_mention: attachMention },
  });

export const call = (n: number, name: string, input: unknown): ToolUseBlock => ({ type: 'tool_use', id: `tu-${n}`, name, input });

/**
 * A model stream that makes the given tool calls in order; with `hold` it then waits until the
 * run is cancelled, with `failure` it then fails.
 */
export function scriptedStream(calls: readonly ToolUseBlock[], options: { hold?: boolean; failure?: Error } = {}) {
  const requests: StreamModelTurnOptions[] = [];
  const stream = async (request: StreamModelTurnOptions): Promise<string> => {
    requests.push(request);
    for (const c of calls) await request.onToolUse?.(c);
    if (options.failure) throw options.failure;
    if (options.hold)
      await new Promise<void>((_, reject) => {
        if (request.signal?.aborted) reject(abortError());
        request.signal?.addEventListener('abort', () => reject(abortError()));
      });
    return '';
  };
  return { stream, requests };
}

export const DOC: DocumentRecord = {
  id: 'doc-1',
  title: 'Draft',
  body: 'First paragraph of the draft.\n\nSecond paragraph.\n',
  inquiry: 'Do tides follow the moon?',
  folder_id: 'f1',
} as unknown as DocumentRecord;

export const SOURCE: SourceRecord = { id: 'src-1', title: 'Tides', path: 'sources/tides.md' } as unknown as SourceRecord;

export interface RecordedRun {
  deps: SkillRunDeps;
  host: SkillRunHost;
  running: boolean[];
  comments: DocumentAnnotation[];
  sourceAnnotations: SourceAnnotation[];
  margin: { path: string; markdown: string }[];
  edits: { id: string; replacement: string }[];
  notices: { tone: string; message: string; ms: number }[];
  reported: { title: string; message: string }[];
  events: { event: string; payload: Record<string, unknown> }[];
  confirms: string[];
}

export function recordedRun(
  stream: (request: StreamModelTurnOptions) => Promise<string>,
  overrides: Partial<SkillRunDeps> = {},
): RecordedRun {
  const run: Omit<RecordedRun, 'deps' | 'host'> = {
    running: [],
    comments: [],
    sourceAnnotations: [],
    margin: [],
    edits: [],
    notices: [],
    reported: [],
    events: [],
    confirms: [],
  };
  const host: SkillRunHost = { setRunning: (r) => run.running.push(r), current: null, guards: new Set() };
  const deps: SkillRunDeps = {
    workspace: () => ({ rootPath: '/ws', settings: { ai: { default_model: 'claude-opus-4-7' } }, folders: [] }) as never,
    openDocument: () => ({ document: DOC, relativePath: 'documents/Draft.md' }),
    documents: () => [{ id: 'doc-2', relativePath: 'documents/Other.md' }],
    sources: () => [SOURCE],
    annotations: () => [],
    selection: () => null,
    confirm: (message) => {
      run.confirms.push(message);
      return false;
    },
    readSourceFile: async () => '',
    loadDocument: async () => ({ ...DOC, id: 'doc-2' }),
    appendDocumentComments: async (_root, records) => {
      run.comments.push(...records);
      return true;
    },
    updateAnnotation: async (_root, id, patch) => {
      run.edits.push({ id, replacement: patch.proposed_edit.replacement });
      return true;
    },
    appendSourceAnnotations: async (_root, records) => {
      run.sourceAnnotations.push(...records);
      return true;
    },
    appendMarginEntry: async (_root, path, entry) => {
      run.margin.push({ path, markdown: entry.markdown });
      return true;
    },
    notify: (tone, message, ms) => run.notices.push({ tone, message, ms }),
    reportError: (title, error) => run.reported.push({ title, message: error instanceof Error ? error.message : String(error) }),
    emit: (event, payload) => run.events.push({ event, payload: payload as unknown as Record<string, unknown> }),
    orchestrate: (options) => runSkillOrchestrator({ ...options, stream }),
    ...overrides,
  };
  return { ...run, deps, host } as RecordedRun;
}
