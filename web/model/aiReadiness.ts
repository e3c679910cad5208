// Which backend mode the native core uses, and whether that mode has its credential, so the
// views know when to offer model features. Nothing is kept: every refresh asks again.
import { create } from 'zustand';

import { invoke, isShell, singleFlight } from '../core';
import type { BackendMode } from './events';

export interface AiReadinessState {
  /** Null while unknown. */
  aiReady: boolean | null;
  backendMode: BackendMode | null;
  refreshBackendMode: () => Promise<BackendMode | null>;
  refreshAiReady: () => Promise<void>;
  setAiReady: (value: boolean | null) => void;
}

function asMode(value: unknown): BackendMode | null {
  return value === 'direct_anthropic' || value === 'access_code_azure' ? value : null;
}

const modeFlight = singleFlight();
const readyFlight = singleFlight();

export const useAiReadinessStore = create<AiReadinessState>()((set, get) => ({
  aiReady: null,
  backendMode: null,

  refreshBackendMode: async () => {
    if (!isShell) {
      set({ backendMode: null });
      return null;
    }
    return modeFlight(async () => {
      try {
        const mode = asMode(await invoke('get_backend_mode'));
        set({ backendMode: mode });
        return mode;
      } catch {
        set({ backendMode: null });
        return null;
      }
    });
  },

  refreshAiReady: async () => {
    if (!isShell) {
      set({ aiReady: false });
      return;
    }
    return readyFlight(async () => {
      try {
        const mode = await get().refreshBackendMode();
        if (!mode) {
          set({ aiReady: false });
          return;
        }
        const has = await invoke<unknown>(mode === 'direct_anthropic' ? 'has_api_key' : 'has_access_code');
        set({ aiReady: has === true });
      } catch {
        set({ aiReady: false });
      }
    });
  },

  setAiReady: (value) => set({ aiReady: value }),
}));
