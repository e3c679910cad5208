// Values that several subsystems must agree on, and the small functions that read them.

// Event names and data-transfer types.
export const MENU_COMMAND_EVENT = 'tavlin://menu-command';
export const BIT_CREATED_EVENT = 'tavlin://bit-created';
export const FILE_CHANGED_EVENT = 'tavlin://file-changed';
export const MARGIN_ITEM_MIME = 'text/x-tavlin-margin-item';
export const BLOCKNOTE_HTML_MIME = 'blocknote/html';
export const MARGIN_ROW_DRAG_KEY = 'tavlin:margin-row';
export const DOC_PATH_MIME = 'text/x-tavlin-doc-path';
export const DEFAULT_WORKSPACE_FOLDER_NAME = 'Morva';
export const IGNORED_FILE_NAMES: readonly string[] = [
  '.DS_Store',
  '.localized',
  '.Trash',
  '.git',
  '.Spotlight-V100',
  '.fseventsd',
  '.tavlin',
];

// Timings, in milliseconds.
export const DOCUMENT_SAVE_DEBOUNCE_MS = 1_000;
export const MARGIN_SAVE_DEBOUNCE_MS = 500;
export const EDIT_FLASH_MS = 1_500;
export const UNDO_TOAST_MS = 5_000;
export const HOVER_CARD_OPEN_DELAY_MS = 550;
export const HOVER_CARD_PROPS = { openDelay: HOVER_CARD_OPEN_DELAY_MS } as const;
export const HOVER_CARD_DROPDOWN_PROPS = { px: 12, py: 10 } as const;
export const STREAM_DISPLAY_FLUSH_MS = 500;
export const BOUNDED_PULL_MS = 1_500;
export const FOCUS_PULL_MIN_INTERVAL_MS = 5_000;
export const SYNC_POLL_MS = 60_000;
export const PUSH_DEBOUNCE_MS = 2_000;
export const QUEUE_PERSIST_DEBOUNCE_MS = 500;
export const CLOSE_FLUSH_TIMEOUT_MS = 4_000;

// Limits and switches.
export const ANCHOR_CONTEXT_CHARS = 48;
export const CONTEXT_BODY_BLOCK_LIMIT = 50;
export const MEMORY_CAP = 30;
export const SOURCE_ANALYSIS_MIN_CHARS = 200;
export const SOURCE_ANALYSIS_MAX_CHARS = 250_000;
export const MARGIN_VISIBLE_ROWS = 5;
export const STREAM_REVEAL_THRESHOLD = 32;
export const STREAM_REVEAL_RATIO = 0.2;
export const STREAM_REVEAL_MIN = 2;
export const STREAM_REVEAL_MAX = 80;
export const DIALOGUES_ENABLED = true;
export const DISCOVERY_TOOLS_ENABLED = true;
export const PRIOR_HASH_FOR_ALL_UPSERTS = false;

export const EDITOR_FONT_SIZE_MIN = 16;
export const EDITOR_FONT_SIZE_MAX = 24;
export const EDITOR_FONT_SIZE_STEP = 1;

/** Characters of a streamed backlog of `backlog` characters to reveal in one display step. */
export function streamRevealStep(backlog: number): number {
  if (backlog < STREAM_REVEAL_THRESHOLD) return backlog;
  const step = Math.ceil(backlog * STREAM_REVEAL_RATIO);
  return Math.min(STREAM_REVEAL_MAX, Math.max(STREAM_REVEAL_MIN, step));
}

/** False for file names that do not make a folder non-empty. */
export function isTrackedFileName(name: string): boolean {
  return !IGNORED_FILE_NAMES.includes(name) && !name.startsWith('._');
}

// Model catalogue.
export interface ModelOption {
  value: string;
  label: string;
  shortLabel: string;
  hint: string;
  contextWindow: number;
}

export const MODEL_OPTIONS: readonly ModelOption[] = [
  { value: 'claude-fable-5', label: 'Fable 5', shortLabel: 'Fable 5', hint: 'Highest capability', contextWindow: 1_000_000 },
  { value: 'claude-opus-4-8', label: 'Opus 4.8', shortLabel: 'Opus 4', hint: 'Highest quality', contextWindow: 1_000_000 },
  { value: 'claude-opus-4-7', label: 'Opus 4.7', shortLabel: 'Opus 4', hint: 'Previous flagship', contextWindow: 1_000_000 },
  { value: 'claude-sonnet-4-6', label: 'Sonnet 4.6', shortLabel: 'Sonnet 4', hint: 'Recommended balance', contextWindow: 1_000_000 },
];

const LEGACY_MODEL_OPTION: ModelOption = {
  value: 'claude-haiku-4-5-20251001',
  label: 'Haiku 4.5',
  shortLabel: 'Haiku 4',
  hint: 'Legacy only',
  contextWindow: 200_000,
};

export const ALL_MODEL_OPTIONS: readonly ModelOption[] = [...MODEL_OPTIONS, LEGACY_MODEL_OPTION];
export const DEFAULT_MODEL = 'claude-sonnet-4-6';
export const SELECTABLE_MODEL_IDS: readonly string[] = MODEL_OPTIONS.map((option) => option.value);
export const MODEL_CONTEXT_WINDOWS: Readonly<Record<string, number>> = Object.fromEntries(
  ALL_MODEL_OPTIONS.map((option) => [option.value, option.contextWindow]),
);
export const ADAPTIVE_THINKING_MODELS: readonly string[] = ['claude-sonnet-4-6', 'claude-opus-4-8', 'claude-opus-4-7'];

export function modelLabel(model: string, form: 'short' | 'full' = 'full'): string {
  const entry = ALL_MODEL_OPTIONS.find((option) => option.value === model);
  if (!entry) return model;
  return form === 'short' ? entry.shortLabel : entry.label;
}

export function normalizeModel(model: string | null | undefined): string {
  return model && SELECTABLE_MODEL_IDS.includes(model) ? model : DEFAULT_MODEL;
}

export function supportsAdaptiveThinking(model: string): boolean {
  return ADAPTIVE_THINKING_MODELS.includes(model);
}

// Effort levels.
export type Effort = 'low' | 'medium' | 'high' | 'xhigh' | 'max';
export type BackendMode = 'direct_anthropic' | 'access_code_azure';

export const EFFORT_OPTIONS: readonly { value: Effort; label: string }[] = [
  { value: 'low', label: 'Low' },
  { value: 'medium', label: 'Medium' },
  { value: 'high', label: 'High' },
  { value: 'xhigh', label: 'Extra high' },
  { value: 'max', label: 'Max' },
];
export const DEFAULT_EFFORT: Effort = 'medium';

const FULL_EFFORT_MODELS = ['claude-fable-5', 'claude-opus-4-8', 'claude-opus-4-7'];

function allowedEfforts(backendMode: BackendMode | null | undefined, model: string): readonly Effort[] {
  if (backendMode === 'access_code_azure') return ['low', 'medium', 'high', 'xhigh'];
  if (backendMode !== 'direct_anthropic') return [];
  if (FULL_EFFORT_MODELS.includes(model)) return ['low', 'medium', 'high', 'xhigh', 'max'];
  if (model === 'claude-sonnet-4-6') return ['low', 'medium', 'high', 'max'];
  return [];
}

export function effortOptions({
  backendMode,
  model,
}: {
  backendMode: BackendMode | null | undefined;
  model: string;
}): { value: Effort; label: string }[] {
  const allowed = allowedEfforts(backendMode, model);
  return EFFORT_OPTIONS.filter((option) => allowed.includes(option.value));
}

export function normalizeEffort({
  backendMode,
  model,
  effort,
}: {
  backendMode: BackendMode | null | undefined;
  model: string;
  effort?: string | null;
}): Effort | undefined {
  const allowed = allowedEfforts(backendMode, model);
  if (allowed.length === 0) return undefined;
  const wanted = effort ?? DEFAULT_EFFORT;
  return (allowed as readonly string[]).includes(wanted) ? (wanted as Effort) : DEFAULT_EFFORT;
}

// Label colours of folders and labels, light and dark.
export type LabelColorName =
  | 'amber'
  | 'blue'
  | 'green'
  | 'red'
  | 'purple'
  | 'pink'
  | 'cyan'
  | 'teal'
  | 'orange'
  | 'indigo';

export const LABEL_COLOR_PALETTE: Readonly<Record<LabelColorName, { light: string; dark: string }>> = {
  amber: { light: '#d97706', dark: '#fbbf24' },
  blue: { light: '#2563eb', dark: '#60a5fa' },
  green: { light: '#059669', dark: '#34d399' },
  red: { light: '#dc2626', dark: '#f87171' },
  purple: { light: '#7c3aed', dark: '#a78bfa' },
  pink: { light: '#db2777', dark: '#f472b6' },
  cyan: { light: '#0891b2', dark: '#22d3ee' },
  teal: { light: '#0d9488', dark: '#2dd4bf' },
  orange: { light: '#ea580c', dark: '#fb923c' },
  indigo: { light: '#4f46e5', dark: '#818cf8' },
};

/** Hex colour of a label colour name for a scheme; undefined for a name outside the palette. */
export function labelColor(name: string, scheme: 'light' | 'dark'): string | undefined {
  const entry = (LABEL_COLOR_PALETTE as Record<string, { light: string; dark: string } | undefined>)[name];
  return entry?.[scheme];
}

/** Ranges overlap when each starts before the other ends; touching ranges do not. */
export function rangesOverlap<P>(
  a: { start: P; end: P },
  b: { start: P; end: P },
  compare: (x: P, y: P) => number,
): boolean {
  return compare(a.start, b.end) < 0 && compare(b.start, a.end) < 0;
}
