// Small per-machine preferences kept in browser storage as JSON text, each with its default,
// a normaliser and a window event announcing a change.
import { EDITOR_FONT_SIZE_MAX, EDITOR_FONT_SIZE_MIN } from './constants';

export interface LocalSettingOptions<T> {
  storageKey: string;
  changedEvent: string;
  defaultValue: T;
  normalize?: (raw: unknown) => T;
}

export interface LocalSetting<T> {
  readonly STORAGE_KEY: string;
  readonly CHANGED_EVENT: string;
  read(): T;
  write(value: T): boolean;
  emitChanged(): void;
}

function storage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export function localSetting<T>({
  storageKey,
  changedEvent,
  defaultValue,
  normalize,
}: LocalSettingOptions<T>): LocalSetting<T> {
  return {
    STORAGE_KEY: storageKey,
    CHANGED_EVENT: changedEvent,
    read() {
      try {
        const store = storage();
        if (!store) return defaultValue;
        const text = store.getItem(storageKey);
        if (text === null || text === '') return defaultValue;
        let parsed: unknown;
        try {
          parsed = JSON.parse(text);
        } catch {
          return normalize ? normalize(text) : defaultValue;
        }
        return normalize ? normalize(parsed) : (parsed as T);
      } catch {
        return defaultValue;
      }
    },
    write(value) {
      try {
        const store = storage();
        if (!store) return false;
        const stored = normalize ? normalize(value) : value;
        store.setItem(storageKey, JSON.stringify(stored));
        return true;
      } catch {
        return false;
      }
    },
    emitChanged() {
      if (typeof window === 'undefined') return;
      window.dispatchEvent(new Event(changedEvent));
    },
  };
}

function clampRounded(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, Math.round(value)));
}

export function normalizeEditorFontSize(raw: unknown): number {
  let value = Number.NaN;
  if (typeof raw === 'number') value = raw;
  else if (typeof raw === 'string' && raw.trim() !== '') value = Number(raw);
  if (!Number.isFinite(value)) return EDITOR_FONT_SIZE_MIN;
  return clampRounded(value, EDITOR_FONT_SIZE_MIN, EDITOR_FONT_SIZE_MAX);
}

export const editorFontSizeSetting = localSetting<number>({
  storageKey: 'tavlin:editorFontSize',
  changedEvent: 'tavlin:editor-font-size-changed',
  defaultValue: 16,
  normalize: normalizeEditorFontSize,
});

export interface TextAssistanceSettings {
  spellcheck: boolean;
  autocorrect: boolean;
}

const TEXT_ASSISTANCE_DEFAULT: TextAssistanceSettings = { spellcheck: true, autocorrect: true };

export function normalizeTextAssistance(raw: unknown): TextAssistanceSettings {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return { ...TEXT_ASSISTANCE_DEFAULT };
  const record = raw as Record<string, unknown>;
  return {
    spellcheck: typeof record.spellcheck === 'boolean' ? record.spellcheck : TEXT_ASSISTANCE_DEFAULT.spellcheck,
    autocorrect: typeof record.autocorrect === 'boolean' ? record.autocorrect : TEXT_ASSISTANCE_DEFAULT.autocorrect,
  };
}

export const textAssistanceSetting = localSetting<TextAssistanceSettings>({
  storageKey: 'tavlin:textAssistance',
  changedEvent: 'tavlin:text-assistance-settings-changed',
  defaultValue: TEXT_ASSISTANCE_DEFAULT,
  normalize: normalizeTextAssistance,
});

export function normalizeProvenanceCue(raw: unknown): boolean {
  if (typeof raw === 'boolean') return raw;
  if (typeof raw === 'string') return raw !== 'false';
  return true;
}

export const aiProvenanceCueSetting = localSetting<boolean>({
  storageKey: 'tavlin:aiProvenanceCue',
  changedEvent: 'tavlin:ai-provenance-cue-changed',
  defaultValue: true,
  normalize: normalizeProvenanceCue,
});

/** Normaliser of a stored width: a number rounded and clamped, anything unreadable the default. */
export function widthNormalizer(defaultValue: number, min: number, max: number): (raw: unknown) => number {
  return (raw) => {
    if (raw === null || raw === undefined) return defaultValue;
    const value = Number(raw);
    if (!Number.isFinite(value)) return defaultValue;
    return clampRounded(value, min, max);
  };
}

export const RIGHT_PANEL_WIDTH_DEFAULT = 316;
export const RIGHT_PANEL_WIDTH_MIN = 260;
export const RIGHT_PANEL_WIDTH_MAX = 480;
export const SPLIT_SOURCE_WIDTH_DEFAULT = 360;
export const SPLIT_SOURCE_WIDTH_MIN = 280;
export const SPLIT_SOURCE_WIDTH_MAX = 720;

export const rightPanelWidthSetting = localSetting<number>({
  storageKey: 'tavlin:rightPanelWidth',
  changedEvent: 'tavlin:right-panel-width-changed',
  defaultValue: RIGHT_PANEL_WIDTH_DEFAULT,
  normalize: widthNormalizer(RIGHT_PANEL_WIDTH_DEFAULT, RIGHT_PANEL_WIDTH_MIN, RIGHT_PANEL_WIDTH_MAX),
});

export const splitSourceWidthSetting = localSetting<number>({
  storageKey: 'tavlin:splitSourceWidth',
  changedEvent: 'tavlin:split-source-width-changed',
  defaultValue: SPLIT_SOURCE_WIDTH_DEFAULT,
  normalize: widthNormalizer(SPLIT_SOURCE_WIDTH_DEFAULT, SPLIT_SOURCE_WIDTH_MIN, SPLIT_SOURCE_WIDTH_MAX),
});
