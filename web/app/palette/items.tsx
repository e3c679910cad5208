// The palette's item lists, one per mode.
import { BUILT_IN_SKILLS, defaultDialogueSkill, installedOnly, isReviewSkillRunnable, type ContextAvailability, type Skill } from '../areas';
import { Icon, type IconName } from '../../ui';
import { firstLine, truncateText, type Bit, type IndexEntry, type SourceRecord } from '../../workspace';
import type { PaletteItem } from './ranking';

export const PREVIEW_DESCRIPTION_CHARS = 60;

export const CONTENT_SEARCH_ICONS: Readonly<Record<'bit' | 'source' | 'document' | 'comment', IconName>> = {
  bit: 'note',
  source: 'book',
  document: 'document',
  comment: 'highlight',
};

const icon = (name: IconName) => <Icon name={name} size={18} />;

export interface CommandContext {
  capturedRangeText: string | null;
  workspaceOpen: boolean;
  syncActive: boolean;
  document: { inquiry?: string | null } | null;
  hasBits: boolean;
  hasSources: boolean;
  splitOpen: boolean;
  aiReady: boolean | null;
  skillItems: PaletteItem[];
}

export interface CommandHandlers {
  startComment(): void;
  extractBit(): void;
  moveToMargin(): void;
  openTasks(): void;
  openRemember(): void;
  syncNow(): void;
  openInquiry(): void;
  exportDocument(): void;
  openBitPicker(): void;
  openSourcePicker(): void;
  closeSplit(): void;
  askClaude(): void;
  openSettings(): void;
}

/** The "command" list, each item present only when it applies. */
export function commandItems(ctx: CommandContext, on: CommandHandlers): PaletteItem[] {
  const items: PaletteItem[] = [];
  if (ctx.capturedRangeText !== null) {
    const description = truncateText(ctx.capturedRangeText, 60);
    items.push(
      { id: 'add-comment', label: 'Add comment', description, onClick: on.startComment },
      { id: 'extract-bit', label: 'Extract as Bit', description, onClick: on.extractBit },
      { id: 'move-margin', label: 'Move to Margin', description, onClick: on.moveToMargin },
    );
  }
  if (ctx.workspaceOpen) {
    items.push(
      { id: 'open-tasks', label: 'Open tasks', description: 'Your agenda of work the project needs', onClick: on.openTasks },
      { id: 'remember', label: 'Remember…', description: 'Save a note Claude keeps about you across chats', onClick: on.openRemember },
    );
    if (ctx.syncActive) items.push({ id: 'sync-now', label: 'Sync now', description: 'Push pending changes and pull the latest', onClick: on.syncNow });
  }
  if (ctx.document) {
    const inquiry = ctx.document.inquiry?.trim() ?? '';
    items.push(
      {
        id: 'insert-inquiry',
        label: inquiry ? 'Edit inquiry…' : 'Insert inquiry…',
        description: inquiry ? truncateText(inquiry, 60) : 'Commit to what this draft argues for',
        onClick: on.openInquiry,
      },
      { id: 'export-for-agent', label: 'Export', description: 'Portable artifact: clean document + hidden Morva context', onClick: on.exportDocument },
    );
    if (ctx.hasBits)
      items.push({
        id: 'place-bit',
        label: 'Insert Bit into Draft…',
        description: 'Insert a bit at the cursor in this document',
        onClick: on.openBitPicker,
        closeSpotlightOnTrigger: false,
      });
    if (ctx.hasSources)
      items.push({
        id: 'open-source-split',
        label: 'Open source beside draft…',
        description: 'Read a source side by side with this draft',
        onClick: on.openSourcePicker,
        closeSpotlightOnTrigger: false,
      });
  }
  if (ctx.splitOpen) items.push({ id: 'close-source-split', label: 'Close source split', description: 'Return to the full-width editor', onClick: on.closeSplit });
  if (ctx.aiReady === true) items.push({ id: 'ask-claude', label: 'Ask Claude…', description: 'Open Ask Chat with a primed prompt', onClick: on.askClaude });
  if (ctx.aiReady === false) items.push({ id: 'add-api-key', label: 'Add API key…', description: 'Required for Claude commands', onClick: on.openSettings });
  items.push(...ctx.skillItems);
  return items;
}

/** What the skill rows depend on: the AI readiness, the open document, a running skill, the context. */
export interface SkillRowsContext {
  aiReady: boolean | null;
  documentOpen: boolean;
  skillRunning: boolean;
  installed: readonly Skill[];
  availability: ContextAvailability;
}

/**
 * The runnable review skills for the context (built-in ones first) as "skill:" rows, then the
 * first runnable dialogue skill as a "dialogue:" row; each runs its skill from the palette.
 */
export function skillRows(ctx: SkillRowsContext, run: (skillId: string) => void): PaletteItem[] {
  if (ctx.aiReady !== true || !ctx.documentOpen || ctx.skillRunning) return [];
  const row = (prefix: string, skill: Skill): PaletteItem => ({
    id: `${prefix}${skill.manifest.id}`,
    label: skill.manifest.display_name,
    description: skill.manifest.description,
    onClick: () => run(skill.manifest.id),
  });
  const rows = [...BUILT_IN_SKILLS, ...installedOnly(ctx.installed)].filter((s) => isReviewSkillRunnable(s, ctx.availability)).map((s) => row('skill:', s));
  const dialogue = defaultDialogueSkill(ctx.installed, ctx.availability);
  if (dialogue) rows.push(row('dialogue:', dialogue));
  return rows;
}

export function placeBitItems(
  bits: readonly Bit[],
  formatDate: (value: string) => string,
  onPlace: (bit: Bit) => void,
): PaletteItem[] {
  return bits.map((bit) => {
    const origin = bit.origin as { type?: string; document_title?: string } | undefined;
    return {
      id: `place-bit-${bit.id}`,
      label: firstLine(bit.body).trim() || 'Untitled bit',
      description: origin?.type === 'document-extraction' ? `From ${origin.document_title ?? 'Untitled'}` : `Captured ${formatDate(bit.created_at)}`,
      onClick: () => onPlace(bit),
    };
  });
}

export function openSourceSplitItems(sources: readonly SourceRecord[], onOpen: (id: string) => void): PaletteItem[] {
  return sources.map((source) => ({
    id: `open-source-split-${source.id}`,
    label: source.title || 'Untitled source',
    onClick: () => onOpen(source.id),
  }));
}

export interface ContentSearchHandlers {
  openBits(): void;
  openSources(): void;
  openDocument(path: string): void;
  openComment(path: string, commentId: string): void;
}

export function contentSearchActions(
  bits: readonly Bit[],
  sources: readonly SourceRecord[],
  entries: readonly IndexEntry[],
  on: ContentSearchHandlers,
): PaletteItem[] {
  const items: PaletteItem[] = [];
  for (const bit of bits)
    items.push({
      id: `bit-${bit.id}`,
      label: firstLine(bit.body).trim() || 'Untitled bit',
      description: 'Bit',
      ...(bit.body ? { keywords: [bit.body] } : {}),
      leftSection: icon(CONTENT_SEARCH_ICONS.bit),
      onClick: on.openBits,
    });
  for (const source of sources)
    items.push({
      id: `source-${source.id}`,
      label: source.title || 'Untitled source',
      description: 'Source',
      ...(source.title ? { keywords: [source.title] } : {}),
      leftSection: icon(CONTENT_SEARCH_ICONS.source),
      onClick: on.openSources,
    });
  for (const entry of entries) {
    if (entry.kind === 'document')
      items.push({
        id: entry.id,
        label: entry.docTitle,
        description: entry.preview ? truncateText(entry.preview, PREVIEW_DESCRIPTION_CHARS) : 'Document',
        keywords: [entry.searchText],
        leftSection: icon(CONTENT_SEARCH_ICONS.document),
        onClick: () => on.openDocument(entry.docRelativePath),
      });
    else
      items.push({
        id: entry.id,
        label: entry.preview,
        description: `Comment · ${entry.docTitle}`,
        keywords: [entry.searchText],
        leftSection: icon(CONTENT_SEARCH_ICONS.comment),
        onClick: () => on.openComment(entry.docRelativePath, entry.commentId),
      });
  }
  return items;
}
