// The workspace folder's layout: relative "/"-separated paths, their checks and derivations.
import { slugify } from './ids';
import { SHA256_HEX_PATTERN } from './hash';
import { BIT_ID_PATTERN } from './ids';

export const WORKSPACE_META_DIR = '.tavlin';

export const workspaceFiles = {
  folders: '.tavlin/folders.json',
  sources: '.tavlin/sources.json',
  annotations: '.tavlin/annotations.json',
  projects: '.tavlin/projects.json',
  bitsPrefix: 'bits/',
  documentsPrefix: 'documents/',
} as const;

export const TASKS_FILE = '.tavlin/tasks.json';
export const SETTINGS_FILE = '.tavlin/settings.json';
export const INQUIRY_LOG_FILE = '.tavlin/inquiry-log.json';
export const MEMORY_FILE = '.tavlin/memory.json';
export const INQUIRY_OBJECTS_DIR = '.tavlin/inquiry-objects';
export const ANNOTATIONS_BACKUP_FILE = '.tavlin/annotations.bak.json';
export const ANNOTATIONS_QUARANTINE_FILE = '.tavlin/annotations.quarantine.json';
export const THREADS_FILE = '.tavlin/chat/threads.json';
export const THREADS_QUARANTINE_FILE = '.tavlin/chat/threads.quarantine.json';
export const STATES_DIR_NAME = 'states';
export const CHAT_DIR_NAME = 'chat';
export const SOURCES_DIR_NAME = 'sources';
export const BITS_DIR_NAME = 'bits';
export const DOCUMENTS_DIR_NAME = 'documents';
export const DEFAULT_FOLDER_NAME = 'Drafts';
export const UNTITLED = 'Untitled';
export const MARGIN_SUFFIX = '.margin.md';
export const AGENTS_FILE = 'AGENTS.md';
export const FOLDER_NAME_MAX_LENGTH = 64;

/** Names inside documents/ that are never documents. */
export const RESERVED_DOCUMENT_NAMES: readonly string[] = ['AGENTS.md', 'CLAUDE.md', '.cursorrules', 'README.md', 'LICENSE.md'];

// ---- predicates ----

export const isFoldersFile = (path: string): boolean => path === workspaceFiles.folders;
export const isSourcesFile = (path: string): boolean => path === workspaceFiles.sources;
export const isAnnotationsFile = (path: string): boolean => path === workspaceFiles.annotations;
export const isProjectsFile = (path: string): boolean => path === workspaceFiles.projects;
export const isTasksFile = (path: string): boolean => path === TASKS_FILE;
export const isSettingsFile = (path: string): boolean => path === SETTINGS_FILE;
export const isInquiryLogFile = (path: string): boolean => path === INQUIRY_LOG_FILE;
export const isMemoryFile = (path: string): boolean => path === MEMORY_FILE;
export const isThreadsFile = (path: string): boolean => path === THREADS_FILE;
export const isBitPath = (path: string): boolean => path.startsWith(workspaceFiles.bitsPrefix) && path.endsWith('.md');

export const isMarginPath = (path: string): boolean => /^documents\/.*\.margin\.md$/u.test(path);
export const isDocumentPath = (path: string): boolean => /^documents\/.*\.md$/u.test(path) && !isMarginPath(path);
export const isPdfSidecarPath = (path: string): boolean => /^sources\/.+\.pdf$/u.test(path);
export const isProvSidecarPath = (path: string): boolean => /^sources\/.+\.prov\.json$/u.test(path);
export const isInquiryObjectPath = (path: string): boolean => /^\.tavlin\/inquiry-objects\/[a-f0-9]{64}\.bin$/u.test(path);
export const isMarkdownPath = (path: string): boolean => path.endsWith('.md');

export function isAgentsLikePath(path: string): boolean {
  return path.startsWith(workspaceFiles.documentsPrefix) && RESERVED_DOCUMENT_NAMES.includes(baseName(path));
}

// ---- names ----

export function baseName(path: string): string {
  const segments = path.split(/[/\\]/u).filter((segment) => segment !== '');
  return segments.length === 0 ? '' : segments[segments.length - 1];
}

export function dirName(path: string): string {
  const index = path.lastIndexOf('/');
  return index < 0 ? '.' : path.slice(0, index);
}

export function stripMdExtension(path: string): string {
  return path.replace(/\.md$/iu, '');
}

export function joinPath(root: string, relativePath: string): string {
  return `${root.replace(/\/+$/u, '')}/${relativePath}`;
}

// ---- checks: each throws the message of the first rule that fails ----

const isAbsolute = (path: string): boolean => path.startsWith('/') || /^[A-Za-z]:[/\\]/u.test(path);

export function validateDocumentPath(path: string): void {
  if (path === '') throw new Error('Document path cannot be empty');
  if (isAbsolute(path)) throw new Error('Document path must be relative');
  if (path.includes('\\') || path.includes('\u0000')) throw new Error('Document path cannot contain backslashes or NUL bytes');
  if (path.split('/').some((segment) => segment === '' || segment === '.' || segment === '..'))
    throw new Error('Document path cannot contain empty, current, or parent directory segments');
  if (!path.startsWith('documents/')) throw new Error('Document path must live under documents/');
  if (!path.endsWith('.md')) throw new Error('Document path must point to a Markdown file');
}

export function validateSourcePath(path: string): void {
  if (path === '') throw new Error('Source path cannot be empty');
  if (isAbsolute(path)) throw new Error('Source path must be relative');
  if (path.split(/[/\\]/u).includes('..')) throw new Error('Source path cannot contain parent directory segments');
  if (!path.startsWith('sources/')) throw new Error('Source path must live under sources/');
  if (!path.endsWith('.md')) throw new Error('Source path must point to a Markdown file');
}

export function validateSourceSidecarPath(path: string): void {
  if (path === '') throw new Error('Source sidecar path cannot be empty');
  if (isAbsolute(path)) throw new Error('Source sidecar path must be relative');
  if (path.split(/[/\\]/u).includes('..')) throw new Error('Source sidecar path cannot contain parent directory segments');
  if (!path.startsWith('sources/')) throw new Error('Source sidecar path must live under sources/');
  if (!isPdfSidecarPath(path) && !isProvSidecarPath(path)) throw new Error('Source sidecar path must be a .pdf or .prov.json file');
}

export function validateDocumentId(id: string): void {
  if (id === '') throw new Error('Document id cannot be empty');
  if (/[/\\\u0000]/u.test(id) || id.includes('..'))
    throw new Error('Document id cannot contain path separators, NUL bytes, or parent segments');
}

export function validateFolderName(name: string): void {
  if (name === '') throw new Error('Folder name cannot be empty');
  if (name.length > FOLDER_NAME_MAX_LENGTH) throw new Error('Folder name must be 64 characters or fewer');
  if (/[/\\]/u.test(name) || name.startsWith('.') || /^\s|\s$/u.test(name))
    throw new Error('Folder name cannot contain "/" or "\\", start with ".", or have leading/trailing whitespace');
}

// Values read from synced or stored files name paths; they must have their own form first.
export function validateBitId(id: string): void {
  if (!BIT_ID_PATTERN.test(id)) throw new Error(`Invalid bit id: ${JSON.stringify(id)}`);
}

export function validateInquiryObjectHash(hash: string): void {
  if (!SHA256_HEX_PATTERN.test(hash)) throw new Error(`Invalid inquiry object hash: ${JSON.stringify(hash)}`);
}

export function validateMarginPath(path: string): void {
  validateDocumentPath(path);
  if (!isMarginPath(path)) throw new Error('Margin path must end with .margin.md');
  const documentPath = `${path.slice(0, -MARGIN_SUFFIX.length)}.md`;
  validateDocumentPath(documentPath);
  if (isMarginPath(documentPath)) throw new Error('Margin path cannot be nested');
}

// ---- derived paths ----

export function documentPathFor(folderName: string, title: string, documentId: string): string {
  const suffix = documentId.replace(/^doc-/u, '') || 'document';
  return `documents/${folderName}/${slugify(title)}-${suffix}.md`;
}

export function sourcePathFor(sourceId: string, title: string): string {
  const suffix = sourceId.replace(/^src-/u, '').slice(0, 8) || 'source';
  return `sources/${slugify(title)}-${suffix}.md`;
}

export function marginPathFor(documentPath: string): string {
  validateDocumentPath(documentPath);
  if (isMarginPath(documentPath)) throw new Error('Margin path must be derived from a document path');
  return `${documentPath.slice(0, -'.md'.length)}${MARGIN_SUFFIX}`;
}

export function pdfSidecarPath(sourcePath: string): string {
  return sourcePath.replace(/\.md$/iu, '.pdf');
}

export function provSidecarPath(sourcePath: string): string {
  return sourcePath.replace(/\.md$/iu, '.prov.json');
}

export function bitPathFor(bitId: string): string {
  validateBitId(bitId);
  return `bits/${bitId}.md`;
}

export function documentStatePath(documentId: string): string {
  validateDocumentId(documentId);
  return `.tavlin/states/${documentId}.yjs`;
}

export function inquiryObjectPath(hash: string): string {
  validateInquiryObjectHash(hash);
  return `${INQUIRY_OBJECTS_DIR}/${hash}.bin`;
}

export function agentsPathFor(folderName: string): string {
  validateFolderName(folderName);
  return `documents/${folderName}/${AGENTS_FILE}`;
}

/** The folder of a project by name, checked first. */
export function folderDirFor(folderName: string): string {
  validateFolderName(folderName);
  return `documents/${folderName}`;
}

// ---- sync conflict copies ----

export function deviceTag(deviceId: string): string {
  return deviceId.replace(/^dev-/u, '').replace(/-/gu, '').slice(0, 6);
}

/** The path a conflict copy was made from, or null for a path that is no conflict copy's. */
export function conflictCopyOriginal(path: string): string | null {
  const found = /^(.+)\.conflict-[^./]+-[0-9a-f]{8}\.(md|json)$/u.exec(path);
  return found ? `${found[1]}.${found[2]}` : null;
}

/** The name of the copy kept when a pushed file loses a conflict, or null when none is kept. */
export function conflictCopyPath(path: string, deviceId: string, losingBodyHash: string): string | null {
  const tail = `.conflict-${deviceTag(deviceId)}-${losingBodyHash.slice(0, 8)}`;
  if (path.endsWith('.md')) return `${path.slice(0, -3)}${tail}.md`;
  if (isFoldersFile(path) || isSettingsFile(path)) return null;
  if (path.endsWith('.json')) return `${path.slice(0, -5)}${tail}.json`;
  return null;
}
