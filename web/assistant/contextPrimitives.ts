// The six context primitives a skill can require or prefer, which of them the writer's current
// context offers, the projection of a skill run's input onto its manifest's contract, and the
// text the run sends to the model. Also the folder brief helpers of the assistant.
import { CONTEXT_BODY_BLOCK_LIMIT } from '../core';
import {
  defaultResearchConventions,
  renderAgentsMd,
  splitParagraphs,
  useProjectBriefStore,
  useWorkspaceStore,
  type Annotation,
  type DocumentAnnotation,
  type ProjectBrief,
  type SourceRecord,
} from '../workspace';
import { assistantReaders } from './hooks';

export const CONTEXT_PRIMITIVES = ['inquiry', 'comments', 'margin', 'sources', 'selection', 'project_brief'] as const;
export type ContextPrimitive = (typeof CONTEXT_PRIMITIVES)[number];
export type ContextAvailability = Record<ContextPrimitive, boolean>;

export interface SkillSelection {
  text: string;
  firstBlockIndex: number;
  lastBlockIndex: number;
}

export interface SkillContextComment {
  body: string;
  author: 'writer' | 'ai';
  anchor: DocumentAnnotation['anchor'];
}

export interface SkillContextInput {
  inquiry: string | null;
  comments: readonly SkillContextComment[];
  marginBody: string;
  sources: readonly Pick<SourceRecord, 'id' | 'title'>[];
  sourceAnnotations: readonly Annotation[];
  documentTitle: string | null;
  documentBody: string | null;
  selection: SkillSelection | null;
  targetSource: { record: Pick<SourceRecord, 'id' | 'title'>; content: string } | null;
  projectBrief: string | null;
}

export interface ProjectedSkillContext {
  bodyTruncated: boolean;
  totalBodyBlocks: number;
  missing: ContextPrimitive[];
  documentTitle?: string;
  documentBody?: string;
  targetSource?: SkillContextInput['targetSource'];
  inquiry?: string | null;
  comments?: readonly SkillContextComment[];
  marginBody?: string;
  sources?: SkillContextInput['sources'];
  sourceAnnotations?: readonly Annotation[];
  selection?: SkillSelection;
  projectBrief?: string;
}

/** The context contract a skill manifest declares (defaults already filled in). */
export interface ContextContract {
  requires: readonly ContextPrimitive[];
  prefers: readonly ContextPrimitive[];
  missing_context: 'continue_with_available_context' | 'refuse';
}

const notBlank = (text: string | null | undefined): boolean => typeof text === 'string' && text.trim() !== '';

export function contextContractValues(values: {
  inquiry: boolean;
  comments: boolean;
  margin: boolean;
  sources: boolean;
  selection: boolean;
  projectBrief: boolean;
}): ContextAvailability {
  return {
    inquiry: values.inquiry,
    comments: values.comments,
    margin: values.margin,
    sources: values.sources,
    selection: values.selection,
    project_brief: values.projectBrief,
  };
}

export function skillRunAvailability(input: SkillContextInput): ContextAvailability {
  return contextContractValues({
    inquiry: notBlank(input.inquiry),
    comments: input.comments.length > 0,
    margin: notBlank(input.marginBody),
    sources: input.sources.length > 0 || input.sourceAnnotations.length > 0,
    selection: notBlank(input.selection?.text),
    projectBrief: notBlank(input.projectBrief),
  });
}

/** The first CONTEXT_BODY_BLOCK_LIMIT paragraphs when there are more, else the body unchanged. */
export function limitBodyBlocks(body: string): { body: string; bodyTruncated: boolean; totalBlocks: number } {
  const blocks = splitParagraphs(body);
  if (blocks.length > CONTEXT_BODY_BLOCK_LIMIT)
    return { body: blocks.slice(0, CONTEXT_BODY_BLOCK_LIMIT).join('\n\n'), bodyTruncated: true, totalBlocks: blocks.length };
  return { body, bodyTruncated: false, totalBlocks: blocks.length };
}

export function projectSkillContext(
  skill: { manifest: { context_contract: ContextContract } },
  input: SkillContextInput,
): { ok: false; reason: 'refused'; missing: ContextPrimitive[] } | { ok: true; payload: ProjectedSkillContext } {
  const { requires, prefers, missing_context } = skill.manifest.context_contract;
  const available = skillRunAvailability(input);
  const missing = requires.filter((p) => !available[p]);
  if (missing.length > 0 && missing_context === 'refuse') return { ok: false, reason: 'refused', missing };
  const included = new Set([...requires, ...prefers].filter((p) => available[p]));

  const limited = input.documentBody === null ? null : limitBodyBlocks(input.documentBody);
  const payload: ProjectedSkillContext = {
    bodyTruncated: limited?.bodyTruncated ?? false,
    totalBodyBlocks: limited?.totalBlocks ?? 0,
    missing,
  };
  if (input.documentTitle !== null) payload.documentTitle = input.documentTitle;
  if (limited) payload.documentBody = limited.body;
  if (input.targetSource) payload.targetSource = input.targetSource;
  if (included.has('inquiry')) payload.inquiry = input.inquiry;
  if (included.has('comments')) payload.comments = input.comments;
  if (included.has('margin')) payload.marginBody = input.marginBody;
  if (included.has('sources')) {
    payload.sources = input.sources;
    payload.sourceAnnotations = input.sourceAnnotations;
  }
  if (included.has('selection') && input.selection) payload.selection = input.selection;
  if (included.has('project_brief') && input.projectBrief !== null) payload.projectBrief = input.projectBrief;
  return { ok: true, payload };
}

export function skillContextText(payload: ProjectedSkillContext): string {
  const sections: string[] = [];
  if (payload.projectBrief) sections.push(`# Project context\n${payload.projectBrief}`);
  if (payload.documentTitle) sections.push(`# Document: ${payload.documentTitle}`);
  if (payload.inquiry) sections.push(`## Inquiry\n${payload.inquiry}`);
  if (payload.comments && payload.comments.length > 0) {
    const lines = payload.comments.map((c) => {
      const scope = c.anchor.state === 'doc-level' ? ` [scope:${c.anchor.scope}]` : '';
      return `- ${c.body}${scope}${c.author === 'ai' ? ' [AI]' : ''}`;
    });
    sections.push(['## Comments', ...lines].join('\n'));
  }
  if (payload.marginBody) sections.push(`## Margin\n${payload.marginBody}`);
  if (payload.sources && payload.sources.length > 0)
    sections.push(['## Sources', ...payload.sources.map((s) => `- ${s.title} (id: ${s.id})`)].join('\n'));
  const annotationLines = (payload.sourceAnnotations ?? []).flatMap((a) =>
    a.target_kind === 'source' && a.anchor.state !== 'doc-level' ? [`- "${a.anchor.text_snapshot}" (source: ${a.target.source_id})`] : [],
  );
  if (annotationLines.length > 0) sections.push(['## Source annotations', ...annotationLines].join('\n'));
  if (payload.selection) {
    const { firstBlockIndex, lastBlockIndex, text } = payload.selection;
    const range =
      firstBlockIndex === lastBlockIndex ? `block ${firstBlockIndex + 1}` : `blocks ${firstBlockIndex + 1}–${lastBlockIndex + 1}`;
    sections.push(`## Selection (${range})\n${text}`);
  }
  if (payload.documentBody) {
    const heading = payload.bodyTruncated
      ? `## Document body (first ${CONTEXT_BODY_BLOCK_LIMIT} of ${payload.totalBodyBlocks} blocks)`
      : '## Document body';
    sections.push(`${heading}\n${payload.documentBody}`);
  }
  if (payload.targetSource) sections.push(`# Source: ${payload.targetSource.record.title}\n\n${payload.targetSource.content}`);
  if (payload.missing.length > 0)
    sections.push(
      `## Missing context\nThe following preferred primitives were unavailable: ${payload.missing.join(', ')}. Continue with what you have.`,
    );
  return sections.join('\n\n');
}

// ---- folder briefs ----

interface WorkspaceFolders {
  folders: readonly { id: string; name: string }[];
}

export function folderBrief(workspace: WorkspaceFolders | null | undefined, folderId: string | null | undefined): ProjectBrief | null {
  if (!workspace || !folderId) return null;
  return useProjectBriefStore.getState().getBriefForFolder(folderId) ?? null;
}

/** The folder's brief as its agent-instructions text under the folder's name; "" without one. */
export function folderBriefText(workspace: WorkspaceFolders | null | undefined, folderId: string | null | undefined): string {
  if (!workspace || !folderId) return '';
  const folder = workspace.folders.find((f) => f.id === folderId);
  if (!folder) return '';
  const brief = folderBrief(workspace, folderId);
  return brief ? renderAgentsMd(brief, folder.name) : '';
}

export function researchConventions(brief: Pick<ProjectBrief, 'research_conventions'> | null | undefined): string {
  const own = brief?.research_conventions?.trim();
  return own ? own : defaultResearchConventions;
}

// ---- the current workspace's input ----

/** The live (undeleted) comments that target the document. */
export function liveDocumentComments(annotations: readonly Annotation[], documentId: string): DocumentAnnotation[] {
  return annotations.filter(
    (a): a is DocumentAnnotation => a.target_kind === 'document' && a.target.document_id === documentId && a.deleted_at === undefined,
  );
}

export function skillContextInput(
  document: { id: string; title: string; body: string; inquiry?: string | null; folder_id?: string } | null,
  selection: SkillSelection | null,
  targetSource: SkillContextInput['targetSource'],
): SkillContextInput {
  const readers = assistantReaders();
  // Deleted annotations stay in the store's list until the file is compacted; they are no context.
  const annotations = readers.annotations().filter((a) => a.deleted_at === undefined);
  const brief = document ? folderBriefText(useWorkspaceStore.getState().workspace, document.folder_id) : '';
  return {
    inquiry: document?.inquiry ?? null,
    comments: document
      ? liveDocumentComments(annotations, document.id).map((c) => ({ body: c.body, author: c.author, anchor: c.anchor }))
      : [],
    marginBody: readers.marginBody(),
    sources: readers.sources(),
    sourceAnnotations: annotations,
    documentTitle: document?.title ?? null,
    documentBody: document?.body ?? null,
    selection,
    targetSource,
    projectBrief: brief === '' ? null : brief,
  };
}
