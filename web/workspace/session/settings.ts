// The workspace settings the views change: the default model, the body font, pinned items and
// the capture shortcut (registered with the system before it is saved).
import { errorMessage } from '../../core';
import type { WorkspaceSettings } from '../schemas';
import { log, report, type SessionContext } from './context';
import type { WorkspaceState } from './state';

export function createSettingsActions(context: SessionContext): Pick<WorkspaceState, 'setDefaultModel' | 'setBodyFont' | 'togglePin' | 'setCaptureHotkey'> {
  const { deps, set, get, inShell, call } = context;
  async function saveSettingsWith(change: (s: WorkspaceSettings) => WorkspaceSettings, title: string): Promise<boolean> {
    const ws = get().workspace;
    if (!ws) return false;
    const settings = change(ws.settings);
    try {
      await deps.storage().saveSettings(ws.rootPath, settings);
      set({ workspace: { ...ws, settings } });
      return true;
    } catch (error) {
      log.error('settings save failed', { error: errorMessage(error) });
      report(title, error);
      return false;
    }
  }

  return {
    setDefaultModel: (model) => saveSettingsWith((s) => ({ ...s, ai: { ...s.ai, default_model: model } }), "Couldn't save model preference"),
    setBodyFont: (font) => saveSettingsWith((s) => ({ ...s, bodyFont: font }), "Couldn't save body font preference"),

    togglePin(ref) {
      return saveSettingsWith((s) => {
        const pins = s.pinned_refs ?? [];
        const pinned = pins.some((p) => p.kind === ref.kind && p.id === ref.id);
        const next = pinned ? pins.filter((p) => !(p.kind === ref.kind && p.id === ref.id)) : [...pins, ref];
        const ws = get().workspace;
        const live = next.filter((p) =>
          p.kind === 'folder' ? ws?.folders.some((f) => f.id === p.id) : get().documents.some((d) => d.id === p.id),
        );
        return { ...s, pinned_refs: live };
      }, "Couldn't update pinned items");
    },

    async setCaptureHotkey(accelerator) {
      const ws = get().workspace;
      if (!ws) return false;
      const previous = ws.settings.capture?.global_hotkey ?? null;
      const apply = (value: string | null) =>
        value === null ? call('unregister_capture_shortcut') : call('register_capture_shortcut', { accelerator: value });
      if (inShell()) {
        try {
          await apply(accelerator);
        } catch (error) {
          report("Couldn't register hotkey", error);
          return false;
        }
      }
      const settings: WorkspaceSettings = { ...ws.settings };
      const capture = { ...(settings.capture ?? {}) };
      if (accelerator === null) delete capture.global_hotkey;
      else capture.global_hotkey = accelerator;
      settings.capture = capture;
      try {
        await deps.storage().saveSettings(ws.rootPath, settings);
        set({ workspace: { ...ws, settings } });
        return true;
      } catch (error) {
        log.error('setCaptureHotkey: persist failed; rolling back OS registration', { error: errorMessage(error) });
        if (inShell() && accelerator !== previous) {
          try {
            await apply(previous);
          } catch {
            report('Hotkey state inconsistent — restart the app to recover', error);
          }
        }
        report("Couldn't save hotkey", error);
        return false;
      }
    },
  };
}
