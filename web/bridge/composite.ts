// The operations that answer with more than a list: a document's research brief, a folder's
// project context, a paper search across the catalogues and the creation of a source with the
// agent's annotations anchored in it.
import { errorMessage } from '../core';
import { folderBrief, folderBriefText, researchConventions } from '../assistant';
import { discoveryImportRequest, type DiscoveryProvider, type DiscoveryResult } from '../model';
import { anchorSourceQuote, findExistingSource, normalizeDoi } from '../sources';
import {
  abandonedInquiries,
  CREATE_SOURCE_MAX_ANNOTATIONS,
  citedSourceIds,
  hashSourceText,
  HighlightKind,
  indexById,
  inquiryEvidenceSummaries,
  isBlank,
  linkedSourceIds,
  openTasksForProject,
  referencingDocuments,
  renderAgentsMd,
  SourceProvenanceKind,
  toAnnotationSummaries,
  toDocumentSummaries,
  truncateText,
  type Annotation,
  type InquiryLink,
  type SourceAnnotation,
  type SourceMetadata,
} from '../workspace';
import type { BridgeDeps } from './deps';
import { errorReply, log, textArg, type Handler, type Payload, type Responders } from './responders';

export const COMPOSITE_TEXTS = {
  projectBothTargets:
    'Pass at most one of `document_id` and `document_path`; omit both to fall back to the document currently open in Morva.',
  activeDocumentChanged: 'Active document changed between request and dispatch; please retry.',
  missingIdentity:
    "Agent source annotations require a call-level `agent` identity and a per-annotation `why`; one or both were missing.",
  sourceCreationFailed: "Source creation failed; see Morva's notifications.",
  quoteNotFound: 'Quote not found in source body.',
  quoteAmbiguous: 'Quote matched multiple positions in source body; anchored as orphan for manual re-attach.',
  annotationsNotSaved:
    'Source created but annotation save failed; do NOT retry create_source \u2014 add the annotation in Morva manually.',
} as const;

export function tooManyAnnotationsText(received: number): string {
  return `create_source accepts at most ${CREATE_SOURCE_MAX_ANNOTATIONS} annotations per call; received ${received}. Attach the most load-bearing passages and split the rest across additional sources.`;
}

// Texts taken from workspace files are bounded before they reach an agent, so one huge
// document or source cannot make an answer of hundreds of megabytes: each text is cut to
// BRIEF_TEXT_LIMIT characters, and the linked sources' bodies share BRIEF_SOURCES_BUDGET.
export const BRIEF_TEXT_LIMIT = 200_000;
export const BRIEF_SOURCES_BUDGET = 1_000_000;
export const TRUNCATION_MARK = '\n\n[… truncated]';

export function boundText(text: string, max: number = BRIEF_TEXT_LIMIT): string {
  if (text.length <= max) return text;
  if (max <= TRUNCATION_MARK.length) return '';
  return truncateText(text, max, TRUNCATION_MARK);
}

const PROVIDER_ORDER: readonly DiscoveryProvider[] = ['arxiv', 'openalex'];

const isLiveComment = (a: Annotation, documentId: string): boolean =>
  a.target_kind === 'document' && a.target.document_id === documentId && !a.deleted_at;

/** Folds catalogue results by normalised DOI, the earlier provider's record winning. */
export function mergePapersByDoi(byProvider: ReadonlyMap<string, readonly DiscoveryResult[]>): DiscoveryResult[] {
  const merged: DiscoveryResult[] = [];
  const seen = new Map<string, number>();
  const FILLED = ['year', 'venue', 'url', 'abstractText', 'pdfUrl', 'oaUrl', 'citedByCount'] as const;
  for (const provider of PROVIDER_ORDER) {
    for (const result of byProvider.get(provider) ?? []) {
      const doi = normalizeDoi(result.doi ?? undefined);
      const at = doi === undefined ? undefined : seen.get(doi);
      if (at === undefined) {
        if (doi !== undefined) seen.set(doi, merged.length);
        merged.push({ ...result });
        continue;
      }
      const earlier = { ...merged[at] } as Record<string, unknown>;
      for (const key of FILLED) if (earlier[key] === undefined || earlier[key] === null) earlier[key] = result[key];
      if (!merged[at].categories || merged[at].categories?.length === 0) earlier.categories = result.categories;
      merged[at] = earlier as unknown as DiscoveryResult;
    }
  }
  return merged;
}

const isSet = (value: unknown): boolean => value !== undefined && value !== null;

export function createCompositeHandlers(deps: BridgeDeps, core: Responders) {
  const { checkBridgeWorkspace, recheckBridgeWorkspace, resolveBridgeDocument, bridgeDocumentOrError, workspaceId } = core;

  const getResearchBrief: Handler = async (payload) => {
    const guard = checkBridgeWorkspace(payload);
    if (!guard.ok) return guard.error;
    const open = guard.workspace;
    const target = bridgeDocumentOrError(await resolveBridgeDocument(open, payload));
    if (!target.ok) return target.error;
    const doc = target.doc;

    const comments = deps
      .annotations()
      .getState()
      .annotations.filter((a) => isLiveComment(a, doc.id) && a.lifecycle !== 'resolved');
    const sourcesById = indexById(deps.sources.getState().sources);
    const { targets, missingIds } = linkedSourceIds(comments, sourcesById, citedSourceIds(doc.body));
    for (const id of missingIds) log.warn('research_brief_source_missing', { source_id: id });
    const bodies = await Promise.all(
      targets.map(async (t) => {
        try {
          return await deps.storage().readSourceFile(open.rootPath, t.path);
        } catch (error) {
          log.warn('research_brief_source_body_read_failed', { source_id: t.id, source_path: t.path, error: errorMessage(error) });
          return '';
        }
      }),
    );
    let budget = BRIEF_SOURCES_BUDGET;
    const bounded = bodies.map((body) => {
      const cut = boundText(body, Math.min(BRIEF_TEXT_LIMIT, budget));
      budget -= cut.length;
      return cut;
    });
    const linked = toDocumentSummaries(targets, bounded);

    const changed = recheckBridgeWorkspace(open.rootPath);
    if (changed) return changed;
    if (doc.isActive) {
      const { document, selectedRelativePath } = deps.documents.getState();
      if (!document || !selectedRelativePath || document.id !== doc.id)
        return errorReply('no_active_document', COMPOSITE_TEXTS.activeDocumentChanged, true);
    }

    let margin = '';
    if (doc.isActive) {
      const state = deps.margin.getState();
      margin = state.documentPath === doc.relativePath ? state.body : '';
    } else {
      try {
        margin = await deps.storage().loadMargin(open.rootPath, doc.relativePath);
      } catch (error) {
        log.warn('research_brief_margin_read_failed', { document_id: doc.id, relative_path: doc.relativePath, error: errorMessage(error) });
      }
    }

    const briefText = folderBriefText(open, doc.folder_id);
    const conventions = researchConventions(folderBrief(open, doc.folder_id));
    const tasksFile = await deps.storage().loadTasks(open.rootPath);
    const openTasks = openTasksForProject(tasksFile.tasks, doc.folder_id);
    const log_ = await deps.storage().loadInquiryLog(open.rootPath);
    const inquiry = abandonedInquiries(
      log_.commits.filter((c) => c.document_id === doc.id),
      doc.inquiry,
      doc.inquiry_base,
    );
    const current = deps.annotations().getState().annotations;
    const support = inquiryEvidenceSummaries(current, doc.id, sourcesById);
    const titles = new Map(deps.workspace.getState().documents.map((d) => [d.id, { title: d.title }] as const));
    const linkedSources = linked.map((item) => {
      const citedIn = referencingDocuments(current, item.id, titles);
      return citedIn.length > 0 ? { ...item, cited_in_documents: citedIn } : item;
    });

    return {
      status: 'success',
      document_id: doc.id,
      document_path: doc.relativePath,
      document_title: doc.title,
      body: boundText(doc.body),
      inquiry,
      project_brief: briefText === '' ? null : briefText,
      research_conventions: conventions,
      annotations: toAnnotationSummaries(comments),
      linked_sources: linkedSources,
      inquiry_support: support,
      open_tasks: openTasks,
      margin: boundText(margin),
      generated_at: deps.now(),
    };
  };

  const getProjectContext: Handler = async (payload) => {
    const guard = checkBridgeWorkspace(payload);
    if (!guard.ok) return guard.error;
    const open = guard.workspace;
    let folderId = textArg(payload, 'folder_id');
    if (folderId === '') {
      const id = textArg(payload, 'document_id');
      const path = textArg(payload, 'document_path');
      if (id && path) return errorReply('validation_failed', COMPOSITE_TEXTS.projectBothTargets, false);
      if (id || path) {
        const entry = deps.workspace.getState().documents.find((d) => (id ? d.id === id : d.relativePath === path));
        if (!entry) return { status: 'success', exists: false, reason: 'unknown_document' };
        folderId = entry.folder_id;
      } else {
        const document = deps.documents.getState().document;
        if (!document) return { status: 'success', exists: false, reason: 'no_active_document' };
        folderId = document.folder_id;
      }
    }
    const folder = open.folders.find((f) => f.id === folderId);
    if (!folder) return { status: 'success', exists: false, reason: 'unknown_folder' };
    const brief = folderBrief(open, folderId);
    if (!brief) return { status: 'success', exists: false, reason: 'no_brief_for_folder' };
    return {
      status: 'success',
      exists: true,
      folder_id: brief.folder_id,
      ...(brief.description !== undefined ? { description: brief.description } : {}),
      ...(brief.audience !== undefined ? { audience: brief.audience } : {}),
      ...(brief.voice !== undefined ? { voice: brief.voice } : {}),
      ...(brief.agent_notes !== undefined ? { agent_notes: brief.agent_notes } : {}),
      research_conventions: researchConventions(brief),
      rendered_markdown: renderAgentsMd(brief, folder.name),
      updated_at: brief.updated_at,
    };
  };

  const findPapers: Handler = async (payload) => {
    const guard = checkBridgeWorkspace(payload);
    if (!guard.ok) return guard.error;
    const open = guard.workspace;
    const query = typeof payload.query === 'string' ? payload.query : '';
    const limit = typeof payload.limit === 'number' ? payload.limit : 0;
    const providers = (Array.isArray(payload.providers) ? payload.providers : []).filter(
      (p): p is DiscoveryProvider => p === 'arxiv' || p === 'openalex',
    );
    const outcomes = await Promise.allSettled(providers.map((p) => deps.searchCatalogue(p, query, limit)));
    const byProvider = new Map<string, DiscoveryResult[]>();
    const providerErrors: Array<{ provider: string; message: string }> = [];
    outcomes.forEach((outcome, i) => {
      if (outcome.status === 'fulfilled') byProvider.set(providers[i], outcome.value);
      else providerErrors.push({ provider: providers[i], message: errorMessage(outcome.reason) });
    });
    if (byProvider.size === 0)
      return errorReply('internal_error', `All providers failed: ${providerErrors.map((e) => `${e.provider}: ${e.message}`).join('; ')}`, true);
    const merged = mergePapersByDoi(byProvider);
    const changed = recheckBridgeWorkspace(open.rootPath);
    if (changed) return changed;
    const sources = deps.sources.getState().sources;
    const results = merged.slice(0, limit).map((r) => {
      const doi = normalizeDoi(r.doi ?? undefined);
      const existing = findExistingSource(sources, discoveryImportRequest(r.provider, r.externalId, doi));
      return {
        provider: r.provider,
        external_id: r.externalId,
        title: r.title,
        authors: r.authors,
        categories: r.categories ?? [],
        ...(isSet(r.year) ? { year: r.year } : {}),
        ...(isSet(r.venue) ? { venue: r.venue } : {}),
        ...(doi !== undefined ? { doi } : {}),
        ...(isSet(r.url) ? { url: r.url } : {}),
        ...(isSet(r.abstractText) ? { abstract: r.abstractText } : {}),
        ...(isSet(r.pdfUrl) ? { pdf_url: r.pdfUrl } : {}),
        ...(isSet(r.oaUrl) ? { oa_url: r.oaUrl } : {}),
        ...(isSet(r.citedByCount) ? { cited_by_count: r.citedByCount } : {}),
        ...(existing ? { existing_source_id: existing.id } : {}),
      };
    });
    return {
      status: 'success',
      workspace_id: workspaceId(open),
      results,
      truncated: merged.length > limit,
      provider_errors: providerErrors,
    };
  };

  interface AnnotationInput {
    quote: string;
    body: string;
    kind: string;
    why: string;
    link?: unknown;
  }

  async function attachAgentAnnotations(
    root: string,
    source: { id: string; path: string },
    markdown: string,
    inputs: readonly AnnotationInput[],
    identity: { agent: string; skill_run?: string; task_id?: string },
  ) {
    if (inputs.length === 0) return [];
    const now = deps.now();
    const contentHash = hashSourceText(markdown);
    const built = inputs.map((input) =>
      anchorSourceQuote({
        id: deps.makeId('an'),
        sourceId: source.id,
        sourcePath: source.path,
        sourceContentHash: contentHash,
        sourceBody: markdown,
        quote: input.quote,
        author: 'ai',
        body: input.body,
        kind: input.kind as SourceAnnotation['kind'],
        authorProvenance: {
          agent: identity.agent,
          why: input.why,
          ...(identity.skill_run !== undefined ? { skill_run: identity.skill_run } : {}),
          ...(identity.task_id !== undefined ? { task_id: identity.task_id } : {}),
        } as SourceAnnotation['author_provenance'],
        lifecycle: 'proposed' as SourceAnnotation['lifecycle'],
        ...(input.link !== undefined && input.link !== null ? { link: input.link as InquiryLink } : {}),
        now,
        notFoundPolicy: 'drop',
      }),
    );
    const records = built.flatMap((b) => (b.status === 'not_found' ? [] : [b.annotation]));
    const saved = records.length === 0 ? true : await deps.appendAISourceAnnotations(root, records);
    return inputs.map((input, i) => {
      const b = built[i];
      if (b.status === 'not_found') return { quote: input.quote, status: 'not_found', message: COMPOSITE_TEXTS.quoteNotFound };
      if (!saved) return { quote: input.quote, status: 'persistence_failed', message: COMPOSITE_TEXTS.annotationsNotSaved };
      if (b.status === 'orphaned')
        return { quote: input.quote, status: 'orphaned', annotation_id: b.annotation.id, message: COMPOSITE_TEXTS.quoteAmbiguous };
      return { quote: input.quote, status: 'attached', annotation_id: b.annotation.id };
    });
  }

  const optionalText = (payload: Payload, key: string): string | undefined =>
    typeof payload[key] === 'string' ? (payload[key] as string) : undefined;

  const createSource: Handler = async (payload) => {
    const guard = checkBridgeWorkspace(payload);
    if (!guard.ok) return guard.error;
    const open = guard.workspace;
    const inputs = (Array.isArray(payload.annotations) ? payload.annotations : []) as AnnotationInput[];
    if (inputs.length > CREATE_SOURCE_MAX_ANNOTATIONS) return errorReply('validation_failed', tooManyAnnotationsText(inputs.length), false);
    const agent = optionalText(payload, 'agent') ?? '';
    if (inputs.length > 0 && (isBlank(agent) || inputs.some((a) => isBlank(typeof a.why === 'string' ? a.why : null))))
      return errorReply('validation_failed', COMPOSITE_TEXTS.missingIdentity, false);

    // A kind the workspace's records cannot hold is the caller's mistake, said before anything is written.
    const provenance = String(payload.provenance ?? '');
    if (!SourceProvenanceKind.safeParse(provenance).success)
      return errorReply('validation_failed', `Unknown provenance "${provenance}"; expected one of: ${SourceProvenanceKind.options.join(', ')}.`, false);
    const badKind = inputs.findIndex((a) => !HighlightKind.safeParse(a.kind).success);
    if (badKind >= 0)
      return errorReply(
        'validation_failed',
        `annotations[${badKind}].kind: unknown kind "${String(inputs[badKind]?.kind)}"; expected one of: ${HighlightKind.options.join(', ')}.`,
        false,
      );

    const markdown = typeof payload.markdown === 'string' ? payload.markdown : '';
    const metadata = payload.metadata;
    // The store's reason is caught as it is set: the error notification clears it right away.
    let reason: string | null = null;
    const unsubscribe = deps.sources.subscribe((state) => {
      if (state.error) reason = state.error;
    });
    let created;
    try {
      created = await deps.sources.getState().createPastedSource(open.rootPath, {
        title: typeof payload.title === 'string' ? payload.title : '',
        body: markdown,
        provenance: { kind: provenance, imported_at: deps.now() } as never,
        ...(metadata !== undefined && metadata !== null ? { metadata: metadata as SourceMetadata } : {}),
      });
    } finally {
      unsubscribe();
    }
    if (!created) return errorReply('internal_error', reason ?? deps.sources.getState().error ?? COMPOSITE_TEXTS.sourceCreationFailed, false);

    const taskId = optionalText(payload, 'task_id');
    if (taskId !== undefined) {
      try {
        const tasks = deps.tasks.getState();
        if (tasks.rootPath === open.rootPath && tasks.allTasks.some((t) => t.id === taskId))
          await tasks.attachDeliverable(taskId, { type: 'source', source_id: created.id } as never);
      } catch {
        // A deliverable that cannot be attached does not undo the new source.
      }
    }
    const annotations = await attachAgentAnnotations(open.rootPath, created, markdown, inputs, {
      agent,
      skill_run: optionalText(payload, 'skill_run'),
      task_id: taskId,
    });
    return { status: 'success', source_id: created.id, workspace_id: workspaceId(open), path: created.path, annotations };
  };

  return { getResearchBrief, getProjectContext, findPapers, createSource };
}
