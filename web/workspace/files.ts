// How each workspace file kind is read and written (text in, record out, and back).
import { createLogger } from '../core';
import { insertCommentAnchors, splitCommentAnchors, type CommentAnchorRange } from './anchors';
import { frontMatterBounds, inKeyOrder, parseFrontMatter, parseFrontMatterKeepingBody, readSimpleFrontMatter, serializeFrontMatter, serializeFrontMatterKeepingBody, withFileLayout, type FileLayout } from './frontMatter';
import { hashSourceText, hashSourceTextAsync } from './hash';
import { parseJsonWith, readCollectionStrict, serializeCollection, serializeJsonWith, toJsonText, validateWith } from './json';
import { documentPathFor } from './paths';
import {
  Bit,
  ChatThread,
  DocumentFrontMatter,
  Folder,
  FoldersFile,
  SourceFrontMatter,
  ThreadsFile,
  WorkspaceSettings,
  type SourceRecord,
} from './schemas';

const documentLog = createLogger('serialization.document');
const sourceLog = createLogger('serialization.source');
const threadsLog = createLogger('threads');

// ---- documents ----

export type DocumentRecord = DocumentFrontMatter & { body: string; commentAnchorRanges?: CommentAnchorRange[] };

/**
 * The front matter of each document as its file last held it (read or written here), so a save
 * keeps the writer's comments and layout, and keys whose names the record uses for itself
 * (`body`, `commentAnchorRanges`), which cannot live in the record.
 */
interface HeldFrontMatter {
  yaml: string;
  front: Record<string, unknown>;
  /** Front-matter keys named like the record's own fields, with their values. */
  shadowed: Record<string, unknown>;
  /** The file's line ends and the spacing after its front matter, kept by every save. */
  layout?: FileLayout;
}
const heldFrontMatter = new Map<string, HeldFrontMatter>();
const TIME_FIELDS = ['created_at', 'updated_at', 'last_opened_at'] as const;
const RECORD_FIELDS = ['body', 'commentAnchorRanges'];

/**
 * The document a file holds. `holdNew: false` (listing many documents) keeps the front matter
 * of documents not read or written here before out of the held map: a large workspace would
 * hold every document's front matter; documents already held still are brought up to date.
 */
export function parseDocumentFile(text: string, options: { holdNew?: boolean; missingTimes?: string } = {}): DocumentRecord {
  const split = parseFrontMatterKeepingBody(text);
  if (!split) throw new Error('Document is missing YAML frontmatter');
  const shadowed = Object.fromEntries(RECORD_FIELDS.filter((k) => k in split.front).map((k) => [k, split.front[k]]));
  const fields = Object.fromEntries(Object.entries(split.front).filter(([k]) => !RECORD_FIELDS.includes(k)));
  // A front matter written by hand may leave out a time; with `missingTimes` (the file's own
  // modification time) the record has it, and the file gets it only when the document is saved.
  if (options.missingTimes !== undefined) for (const key of TIME_FIELDS) if (fields[key] === undefined) fields[key] = options.missingTimes;
  const front = inKeyOrder(fields, validateWith(DocumentFrontMatter, fields)) as DocumentFrontMatter;
  const { body, commentAnchorRanges } = splitCommentAnchors(split.body, (warnings) =>
    documentLog.warn('comment-anchor-comment-malformed', { doc_id: front.id, warnings }),
  );
  if (options.holdNew !== false || heldFrontMatter.has(front.id)) heldFrontMatter.set(front.id, { yaml: split.yaml, front: split.front, shadowed, layout: split.layout });
  return { ...front, body, ...(commentAnchorRanges ? { commentAnchorRanges } : {}) };
}

/** What a document list entry takes from the document's file. */
export type DocumentListFields = Pick<DocumentFrontMatter, 'id' | 'title' | 'folder_id' | 'updated_at'>;

const NON_EMPTY_FIELDS = ['id', 'title', 'folder_id'] as const;

/**
 * A document's list fields as `parseDocumentFile` gives them, or its error. Front matter of
 * the shape this program writes, whose fields plainly meet the document's rules, is read
 * without the YAML parser and the schema (listing a large workspace makes far less garbage);
 * anything else, and documents whose front matter is held, are parsed in full.
 */
export function readDocumentListFields(text: string, options: { missingTimes?: string } = {}): DocumentListFields {
  const bounds = frontMatterBounds(text);
  const front = bounds && readSimpleFrontMatter(text, bounds.start, bounds.end);
  if (front) {
    const id = front.get('id');
    const plainlyValid =
      typeof id === 'string' &&
      !heldFrontMatter.has(id) &&
      NON_EMPTY_FIELDS.every((key) => typeof front.get(key) === 'string' && front.get(key) !== '') &&
      TIME_FIELDS.every((key) => typeof front.get(key) === 'string') &&
      !front.has('metadata') &&
      front.get('inquiry_base') !== '';
    if (plainlyValid) return { id, title: front.get('title')!, folder_id: front.get('folder_id')!, updated_at: front.get('updated_at')! };
  }
  const { id, title, folder_id, updated_at } = parseDocumentFile(text, { holdNew: false, ...options });
  return { id, title, folder_id, updated_at };
}

export function serializeDocumentFile(document: DocumentRecord, options: { commentRanges?: CommentAnchorRange[] } = {}): string {
  const { body, commentAnchorRanges, ...rest } = document;
  const front = validateWith(DocumentFrontMatter, rest);
  // Keys the record holds as undefined stay out of the file; validation would drop them anyway.
  const ordered: Record<string, unknown> = Object.fromEntries(Object.keys(rest).filter((k) => k in front).map((k) => [k, (front as Record<string, unknown>)[k]]));
  const marked = insertCommentAnchors(body, options.commentRanges ?? commentAnchorRanges).replace(/^\s+/u, '');
  const held = heldFrontMatter.get(document.id);
  if (!held) return serializeFrontMatterKeepingBody(ordered, marked);
  const withShadowed = inKeyOrder(held.front, { ...ordered, ...held.shadowed });
  const text = serializeFrontMatterKeepingBody(withShadowed, marked, held);
  const yaml = text.slice(4, text.indexOf('---\n\n', 4));
  heldFrontMatter.set(document.id, { yaml: yaml.replace(/\n$/u, ''), front: withShadowed, shadowed: held.shadowed, layout: held.layout });
  return withFileLayout(text, held.layout);
}

export function stripTitleHeading(body: string, title: string): string {
  const wanted = title.trim();
  if (wanted === '') return body;
  const match = /^#[ \t]+(.*?)[ \t]*(?:\n|$)/u.exec(body);
  if (!match || match[1] !== wanted) return body;
  let rest = body.slice(match[0].length);
  const blank = /^[ \t]*(?:\n|$)/u.exec(rest);
  if (blank) rest = rest.slice(blank[0].length);
  return rest;
}

export function createDocumentDraft(input: {
  folder: Pick<Folder, 'id' | 'name'>;
  id: string;
  inquiry?: string | null;
  now: string;
  title: string;
}): { relativePath: string; document: DocumentRecord } {
  const inquiry = input.inquiry?.trim();
  const document: DocumentRecord = {
    id: input.id,
    title: input.title,
    folder_id: input.folder.id,
    ...(inquiry ? { inquiry } : {}),
    created_at: input.now,
    updated_at: input.now,
    last_opened_at: input.now,
    body: '',
  };
  return { relativePath: documentPathFor(input.folder.name, input.title, input.id), document };
}

export interface DocumentListEntry {
  id: string;
  title: string;
  folder_id: string;
  relativePath: string;
  updated_at: string;
}

const instant = (text: string): number => {
  const time = Date.parse(text);
  return Number.isNaN(time) ? 0 : time;
};

export function sortByRecent<T extends { updated_at: string; title: string }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => instant(b.updated_at) - instant(a.updated_at) || a.title.localeCompare(b.title));
}

export function documentSorters<T>(recentKey: (t: T) => string, nameKey: (t: T) => string, pathKey: (t: T) => string) {
  const byNameThenPath = (a: T, b: T): number => nameKey(a).localeCompare(nameKey(b)) || pathKey(a).localeCompare(pathKey(b));
  const recentDesc = (a: T, b: T): number => (recentKey(a) < recentKey(b) ? 1 : recentKey(a) > recentKey(b) ? -1 : 0);
  return {
    byRecent: (a: T, b: T): number => recentDesc(a, b) || byNameThenPath(a, b),
    byName: (a: T, b: T): number => byNameThenPath(a, b) || recentDesc(a, b),
  };
}

// ---- bits ----

export function parseBitFile(text: string): Bit {
  const split = parseFrontMatter(text);
  if (!split) throw new Error('Bit is missing YAML frontmatter');
  const raw = { ...split.front, body: split.body };
  return inKeyOrder(raw, validateWith(Bit, raw)) as Bit;
}

export function serializeBitFile(bit: Bit): string {
  const { body, ...front } = inKeyOrder(bit, validateWith(Bit, bit));
  return serializeFrontMatter(front, body as string);
}

// ---- folders and settings ----

export function parseFoldersFile(text: string): Folder[] {
  return (readCollectionStrict(text, FoldersFile, 'folders') as Folder[]).sort((a, b) => a.sort_order - b.sort_order);
}

export function serializeFoldersFile(folders: readonly Folder[]): string {
  return serializeCollection(FoldersFile, 'folders', folders);
}

export function parseSettingsFile(text: string): WorkspaceSettings {
  return parseJsonWith(text, WorkspaceSettings);
}

export function serializeSettingsFile(settings: WorkspaceSettings): string {
  return serializeJsonWith(WorkspaceSettings, settings);
}

export function initialWorkspaceFiles(input: { folderId: string; workspaceId: string; createdAt: string }): {
  folders: Folder[];
  settings: WorkspaceSettings;
} {
  return {
    folders: [{ id: input.folderId, name: 'Drafts', color: 'amber', sort_order: 0 }],
    settings: { workspace_id: input.workspaceId, created_at: input.createdAt, default_folder_id: input.folderId },
  };
}

// ---- sources ----

export type ParsedSource =
  | { isLegacy: true; body: string }
  | (SourceFrontMatter & { isLegacy?: false; body: string; commentAnchorRanges?: CommentAnchorRange[]; _frontmatterDrifted?: boolean });

export function parseSourceFile(text: string): ParsedSource {
  const split = parseFrontMatterKeepingBody(text);
  if (!split) return { isLegacy: true, body: text.replace(/^\n+/u, '') };
  const front = validateWith(SourceFrontMatter, split.front);
  const { body, commentAnchorRanges } = splitCommentAnchors(split.body, (warnings) =>
    sourceLog.warn('comment-anchor-malformed', { source_id: front.id, warnings }),
  );
  return { ...front, body, ...(commentAnchorRanges ? { commentAnchorRanges } : {}) };
}

// Every well-formed marker pair removed; stray markers stay as they are.
function withoutMarkers(text: string): string {
  return splitCommentAnchors(text).body;
}

export function cleanSourceBody(fileText: string): string {
  try {
    const parsed = parseSourceFile(fileText);
    return parsed.isLegacy ? withoutMarkers(parsed.body) : parsed.body;
  } catch {
    return withoutMarkers(fileText);
  }
}

/** cleanSourceBody under the name document readers use. */
export function cleanDocumentBody(fileText: string): string {
  const split = parseFrontMatterKeepingBody(fileText);
  return withoutMarkers(split ? split.body : fileText.replace(/^\n+/u, ''));
}

export function sourceRawBody(fileText: string): string {
  try {
    const split = parseFrontMatterKeepingBody(fileText);
    if (!split) return fileText.replace(/^\n+/u, '');
    validateWith(SourceFrontMatter, split.front);
    return split.body;
  } catch {
    return fileText;
  }
}

export function serializeSourceFile(
  source: SourceFrontMatter & { body: string; commentAnchorRanges?: CommentAnchorRange[]; _frontmatterDrifted?: boolean },
  options: { commentRanges?: CommentAnchorRange[] } = {},
): string {
  const { body, commentAnchorRanges, _frontmatterDrifted, ...rest } = source;
  void _frontmatterDrifted;
  const front = validateWith(SourceFrontMatter, rest);
  const ordered = Object.fromEntries(Object.keys(rest).filter((k) => k in front).map((k) => [k, (front as Record<string, unknown>)[k]]));
  return serializeFrontMatterKeepingBody(ordered, insertCommentAnchors(body, options.commentRanges ?? commentAnchorRanges));
}

function sourceFileText(record: SourceRecord, body: string, contentHash: string, options: { commentRanges?: CommentAnchorRange[] }): string {
  const { path, body_excerpt, ...front } = record;
  void path;
  void body_excerpt;
  return serializeSourceFile({ ...front, content_hash: contentHash, body }, options);
}

export function buildSourceFile(record: SourceRecord, text: string, options: { commentRanges?: CommentAnchorRange[] } = {}): string {
  const body = cleanSourceBody(text);
  return sourceFileText(record, body, hashSourceText(body), options);
}

/** buildSourceFile with the body hashed off the page's thread, for a long extracted text. */
export async function buildSourceFileAsync(record: SourceRecord, text: string): Promise<string> {
  const body = cleanSourceBody(text);
  return sourceFileText(record, body, await hashSourceTextAsync(body), {});
}

export function serializeProvSidecar(value: unknown): string {
  return `${toJsonText(value)}\n`;
}

// ---- chat threads ----

/** Brings thread records of older versions to the current form, in place. */
function normalizeLegacyThreads(value: unknown): void {
  if (typeof value === 'object' && value !== null && Array.isArray((value as { threads?: unknown }).threads)) {
    for (const thread of (value as { threads: unknown[] }).threads) {
      if (typeof thread !== 'object' || thread === null) continue;
      const t = thread as Record<string, unknown>;
      const dialogue = t.dialogue;
      if (typeof dialogue === 'object' && dialogue !== null) {
        const d = dialogue as Record<string, unknown>;
        const missingDocumentId = typeof d.document_id !== 'string' || d.document_id.trim() === '';
        const missingProjectId = typeof d.project_id !== 'string' || d.project_id.trim() === '';
        if (missingDocumentId || missingProjectId) {
          delete t.dialogue;
          threadsLog.warn('threads.legacy_docless_dialogue_marker_normalized', { threadId: t.id, missingDocumentId, missingProjectId });
        } else {
          if (d.status === 'committed') {
            d.status = 'paused';
            if (d.archived_at === undefined) d.archived_at = t.updated_at;
          }
        }
      }
      for (const message of Array.isArray(t.messages) ? t.messages : []) {
        const suggestions = (message as { task_suggestions?: unknown })?.task_suggestions;
        if (!Array.isArray(suggestions)) continue;
        for (const s of suggestions)
          if (typeof s === 'object' && s !== null && (s as { state?: { kind?: unknown } }).state?.kind === 'kept')
            delete (s as { state?: unknown }).state;
      }
    }
  }
}

export function parseThreadsFile(text: string): ThreadsFile {
  const value: unknown = JSON.parse(text);
  normalizeLegacyThreads(value);
  return validateWith(ThreadsFile, value);
}

/**
 * The threads file with the threads that fail their schema taken out (returned as `unreadable`),
 * so that one bad record neither hides the others on load nor blocks every later save. Throws
 * only when the value is not a threads file at all.
 */
export function partitionThreadsFile(value: unknown): { file: ThreadsFile; unreadable: unknown[] } {
  normalizeLegacyThreads(value);
  if (typeof value !== 'object' || value === null || !Array.isArray((value as { threads?: unknown }).threads))
    return { file: validateWith(ThreadsFile, value), unreadable: [] };
  const record = value as { threads: unknown[]; active_thread_id?: unknown };
  const threads: ThreadsFile['threads'] = [];
  const unreadable: unknown[] = [];
  for (const raw of record.threads) {
    const parsed = ChatThread.safeParse(raw);
    if (parsed.success) threads.push(parsed.data);
    else unreadable.push(raw);
  }
  const active = record.active_thread_id;
  return { file: { threads, active_thread_id: typeof active === 'string' && active !== '' ? active : null }, unreadable };
}

export function parseThreadsFileLenient(text: string): { file: ThreadsFile; unreadable: unknown[] } {
  return partitionThreadsFile(JSON.parse(text));
}

/**
 * A document's file text as its sync conflict copy keeps it: the same text under an id of its
 * own (the copy is a document beside the original, with its own editor state) and a title that
 * says what it is, "<title> (conflict, <tag>)". Null for a text that is not a document's.
 */
export function conflictCopyDocumentText(text: string, tag: string, hashPrefix: string): string | null {
  const split = parseFrontMatterKeepingBody(text);
  if (!split) return null;
  const { id, title } = split.front;
  if (typeof id !== 'string' || id === '' || typeof title !== 'string' || title === '') return null;
  const marker = `(conflict, ${tag})`;
  const front = { ...split.front, id: `${id}-conflict-${tag}-${hashPrefix}`, title: title.endsWith(marker) ? title : `${title} ${marker}` };
  return serializeFrontMatterKeepingBody(front, split.body, { yaml: split.yaml, front: split.front });
}
