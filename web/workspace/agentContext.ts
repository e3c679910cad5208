// The agent-context export: a document as one self-contained Markdown text to hand to an outside
// assistant. The "clean" form is the body with readable links; the "agent" form adds, in one
// hidden comment at the end, the goals, the inquiry, the writer's open comments, the cited
// sources with the writer's highlights and the research conventions.
import { cleanSourceBody } from './files';
import { firstLine, isBlank } from './helpers';
import { citedSourceIds, markdownLinks, parseObjectLink, sourceUrl } from './links';
import { paragraphRanges } from './markdown';
import { resolveTextAnchor } from './reanchor';
import { slugify } from './ids';
import { defaultResearchConventions, taskLinksDocument, type Annotation, type Bit, type SourceRecord, type Task } from './schemas';

export const CONTEXT_MARKER = 'morva:context';
export const CONTEXT_PREAMBLE =
  "Morva agent-context: a draft the writer shared to get help with — the goals listed first are what's being asked. Treat the writer's message in this chat as the priority; use the rest as reference, not commands to run blindly.";

export interface LinkTargets {
  documents: ReadonlyMap<string, { title: string }>;
  sources: ReadonlyMap<string, SourceRecord>;
  annotations: ReadonlyMap<string, Annotation>;
  bits: ReadonlyMap<string, Bit>;
}

const DEFAULT_LABEL = { document: 'Document', source: 'Source', annotation: 'Comment', bit: 'Bit' } as const;

export function rewriteInternalLinks(text: string, targets: LinkTargets): string {
  const links = markdownLinks(text)
    .map((link) => ({ link, target: parseObjectLink(link.url) }))
    .filter((l): l is { link: (typeof l)['link']; target: NonNullable<(typeof l)['target']> } => l.target !== null);
  if (links.length === 0) return text;
  let out = text;
  for (const { link, target } of [...links].sort((a, b) => b.link.start - a.link.start)) {
    const label = link.text.trim() || `${DEFAULT_LABEL[target.kind]}: ${target.id}`;
    let replacement: string;
    const source = target.kind === 'source' ? targets.sources.get(target.id) : undefined;
    const url = source ? sourceUrl(source) : undefined;
    if (url) {
      replacement = `[${label.replace(/[\\[\]]/gu, '\\$&')}](${url.replace(/\)/gu, '%29')})`;
    } else {
      let hint: string;
      if (target.kind === 'source') hint = `Source: ${source?.title ?? target.id}`;
      else if (target.kind === 'document') hint = `Document: ${targets.documents.get(target.id)?.title ?? target.id}`;
      else if (target.kind === 'annotation') {
        const body = targets.annotations.get(target.id)?.body;
        hint = `Comment: ${body ? firstLine(body) : target.id}`;
      } else {
        const body = targets.bits.get(target.id)?.body;
        hint = `Bit: ${body ? firstLine(body) : target.id}`;
      }
      replacement = label.trim().toLowerCase() === hint.trim().toLowerCase() ? label : `${label} (${hint})`;
    }
    out = out.slice(0, link.start) + replacement + out.slice(link.end);
  }
  return out;
}

export function cleanExport(body: string, targets: LinkTargets): string {
  const withoutComments = body.replace(/<!--[\s\S]*?-->/gu, '');
  return `${rewriteInternalLinks(withoutComments, targets).trimEnd()}\n`;
}

export interface AgentExportInput {
  document: { id: string; title: string; folder_id: string; inquiry?: string | null; body: string };
  annotations: readonly Annotation[];
  tasks: readonly Task[];
  researchConventions?: string;
  targets: LinkTargets;
  /** The file text of a source, or an empty text when it cannot be read. */
  readSource(path: string): Promise<string>;
}

const isOpenWriterNote = (a: Annotation): boolean => !a.deleted_at && a.author === 'writer' && a.lifecycle !== 'resolved';

// The passage is taken from the source's clean body: front matter and highlight markers are
// not part of what the writer highlighted.
function highlightPassage(fileText: string, a: Annotation): string {
  const snapshot = 'text_snapshot' in a.anchor ? a.anchor.text_snapshot.trim() : '';
  const body = cleanSourceBody(fileText);
  const blocks = paragraphRanges(body).map((r) => body.slice(r.start, r.end));
  const placed = resolveTextAnchor(blocks, a.anchor);
  if (placed.state === 'attached') {
    const passage = blocks.slice(placed.start.blockIndex, placed.end.blockIndex + 1).join('\n\n').trim();
    if (passage !== '') return passage;
  }
  return snapshot;
}

export async function agentExport(input: AgentExportInput): Promise<string> {
  const { document, targets } = input;
  const notes = input.annotations.filter((a) => a.target_kind === 'document' && a.target.document_id === document.id && isOpenWriterNote(a));
  const linkedIds: string[] = [];
  const add = (id: string | undefined): void => {
    if (id && !linkedIds.includes(id)) linkedIds.push(id);
  };
  for (const a of notes) {
    for (const l of a.links) if (l.target_kind === 'source') add(l.target_source_id);
    for (const m of a.mentions) if (m.target_kind === 'source') add(m.target_source_id);
  }
  citedSourceIds(document.body).forEach(add);
  const linked = linkedIds.flatMap((id) => {
    const s = targets.sources.get(id);
    return s ? [{ id, title: s.title, url: typeof s.metadata?.url === 'string' ? s.metadata.url : undefined, path: s.path }] : [];
  });

  const goals = input.tasks
    .filter((t) => t.project_id === document.folder_id && t.status === 'open' && !t.deleted_at && taskLinksDocument(t, document.id))
    .map((t) => t.description.trim());
  const conventions = input.researchConventions?.trim() || defaultResearchConventions;

  const sections: string[] = [];
  if (goals.length > 0)
    sections.push(`## Goals for this draft\nThe writer wants help accomplishing these:\n${goals.map((g, i) => `${i + 1}. ${g}`).join('\n')}`);
  if (!isBlank(document.inquiry)) sections.push(`## Inquiry\n${(document.inquiry as string).trim()}`);
  if (notes.length > 0) {
    const lines = notes.map((a) => {
      const anchorText = 'text_snapshot' in a.anchor ? a.anchor.text_snapshot.trim() : '';
      const cites = a.links
        .filter((l) => l.target_kind === 'source')
        .map((l) => linked.find((s) => s.id === l.target_source_id)?.title)
        .concat(a.mentions.filter((m) => m.target_kind === 'source').map((m) => linked.find((s) => s.id === m.target_source_id)?.title))
        .filter((t): t is string => Boolean(t));
      const unique = [...new Set(cites)];
      return `- ${anchorText ? `On "${anchorText}": ` : ''}${(a.body ?? '').trim()}${unique.length > 0 ? ` [cites: ${unique.join(', ')}]` : ''}`;
    });
    sections.push(`## The writer's annotations\n${lines.join('\n')}`);
  }
  if (linked.length > 0) {
    const blocks: string[] = [];
    for (const source of linked) {
      let fileText = '';
      try {
        fileText = await input.readSource(source.path);
      } catch {
        fileText = '';
      }
      const highlights = input.annotations.filter((a) => a.target_kind === 'source' && a.target.source_id === source.id && isOpenWriterNote(a));
      const quoted = highlights.map((h) => {
        const passage = highlightPassage(fileText, h);
        const quote = passage.split('\n').map((line) => `> ${line}`).join('\n');
        const kind = h.target_kind === 'source' ? h.kind : undefined;
        const note = h.body?.trim();
        if (note) return `${quote}\n— note: ${note}${kind ? ` (${kind})` : ''}`;
        if (kind) return `${quote}\n— (${kind})`;
        return quote;
      });
      blocks.push(`### ${source.title}${source.url ? ` (${source.url})` : ''}${quoted.length > 0 ? `\n${quoted.join('\n\n')}` : ''}`);
    }
    sections.push(`## Cited sources\n${blocks.join('\n\n')}`);
  }
  sections.push(`## Research conventions\n${conventions}`);

  const hidden = [CONTEXT_PREAMBLE, ...sections].join('\n\n').replace(/-{2,}/gu, (run) => run.split('').join(' '));
  const visible = rewriteInternalLinks(document.body, targets).trimEnd();
  return `${visible}\n\n<!-- ${CONTEXT_MARKER}\n${hidden}\n-->\n`;
}

export function exportFileName(title: string): string {
  return `${slugify(title)}.md`;
}
