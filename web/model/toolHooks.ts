// What the assistant's tools take from areas above this one or not imported here: the editor's
// open document, Margin, annotations and bits, and the assistant's project-brief text, skill
// runs, chat activity and fenced-block reader. The app frame installs them with
// configureModelTools; until then the editor readers give the empty value, bits are read from
// disk, and the assistant's operations answer as if nothing were set up.
import { WorkspaceStorage, type Annotation, type Bit, type DocumentRecord, type OpenedWorkspace, type ProjectBrief } from '../workspace';

import { registerHookArea, type Logger } from '../core';

export interface OpenEditorDocument {
  id: string;
  /** The selected path; null while the document has none. */
  path: string | null;
  /** The in-memory record, unsaved edits included. */
  document: DocumentRecord;
}

export interface SkillRunOutcome {
  ok: boolean;
  status?: string;
  reason?: string;
  attached?: number;
  orphaned?: number;
}

export interface SkillActivityEntry {
  skillId: string;
  status: 'partial' | 'complete';
  origin: 'chat';
  attached?: number;
  orphaned?: number;
  target: { kind: 'source'; source_id: string };
}

export interface FencedReadOptions<T> {
  text: string;
  fenceRe: RegExp;
  kind: string;
  log: Logger;
  parseItem: (element: unknown) => T[];
}

export interface ModelToolHooks {
  /** The document open in the editor (the document store), or null. */
  openDocument(): OpenEditorDocument | null;
  /** The Margin store's body and the document path it belongs to. */
  openMargin(): { documentPath: string | null; body: string };
  /** Appends one entry to a document's Margin (the Margin store); false when it could not be saved. */
  appendMarginEntryToDocument(root: string, documentPath: string, entry: { markdown: string }): Promise<boolean>;
  /** Every live annotation of the open workspace (the annotations store). */
  annotations(): readonly Annotation[];
  /** The bits store's bits, and its refresh from disk. */
  bits(): readonly Bit[];
  refreshBits(root: string): Promise<void>;
  /** The folder's project brief rendered for prompts, the empty text when there is none. */
  folderBriefText(workspace: OpenedWorkspace, folderId: string): string;
  folderBrief(workspace: OpenedWorkspace, folderId: string): ProjectBrief | null;
  /** The brief's research conventions, or the default conventions text. */
  researchConventions(brief: ProjectBrief | null): string;
  /** Runs a skill through the skills store. */
  runSkill(skillId: string, options: { targetSourceId: string; invokingDocumentId: string; origin: 'chat' }): Promise<SkillRunOutcome>;
  /** Adds a finished skill run to the active chat thread. */
  recordSkillActivity(root: string, entry: SkillActivityEntry): Promise<void> | void;
  /** The assistant's fenced-block reader. */
  extractFencedItems<T>(options: FencedReadOptions<T>): { text: string; items: T[] };
}

let diskBits: Bit[] = [];

const defaults: ModelToolHooks = {
  openDocument: () => null,
  openMargin: () => ({ documentPath: null, body: '' }),
  appendMarginEntryToDocument: async () => false,
  annotations: () => [],
  bits: () => diskBits,
  refreshBits: async (root) => {
    diskBits = await WorkspaceStorage.listBits(root);
  },
  folderBriefText: () => '',
  folderBrief: () => null,
  researchConventions: (brief) => brief?.research_conventions?.trim() ?? '',
  runSkill: async () => ({ ok: false, reason: 'unknown-skill' }),
  recordSkillActivity: () => {},
  extractFencedItems: ({ text }) => ({ text, items: [] }),
};

let hooks: ModelToolHooks = defaults;
registerHookArea('model tools', defaults as unknown as Record<string, unknown>, () => hooks as unknown as Record<string, unknown>);

export function configureModelTools(next: Partial<ModelToolHooks>): void {
  hooks = { ...hooks, ...next };
}

/** Back to the defaults (tests). */
export function resetModelToolHooks(): void {
  hooks = defaults;
  diskBits = [];
}

export function modelToolHooks(): ModelToolHooks {
  return hooks;
}
