// Development-only feature flags, kept in browser storage. A flag counts as on only in a
// development build of the front-end and when its stored value is true; production builds
// ignore whatever is stored.
import { useCallback } from 'react';

import { localSetting } from '../../core';
import { useLocalSetting } from '../../ui';

export const DEV_FEATURE_FLAGS = ['appearance-settings', 'skills-settings'] as const;
export type DevFeatureFlag = (typeof DEV_FEATURE_FLAGS)[number];
export type DevFeatureFlags = Record<DevFeatureFlag, boolean> & Record<string, unknown>;

const DEFAULT_FLAGS: Record<DevFeatureFlag, boolean> = { 'appearance-settings': true, 'skills-settings': true };

/** The stored object with every flag a boolean (its default where it is not); other keys kept. */
export function normalizeDevFeatures(raw: unknown): DevFeatureFlags {
  const stored = raw !== null && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const out: Record<string, unknown> = { ...stored };
  for (const flag of DEV_FEATURE_FLAGS) out[flag] = typeof stored[flag] === 'boolean' ? stored[flag] : DEFAULT_FLAGS[flag];
  return out as DevFeatureFlags;
}

export const devOnlyFeaturesSetting = localSetting<DevFeatureFlags>({
  storageKey: 'tavlin:devOnlyFeatures',
  changedEvent: 'tavlin:dev-only-features-changed',
  defaultValue: normalizeDevFeatures({}),
  normalize: normalizeDevFeatures,
});

let developmentBuild: boolean = import.meta.env.DEV;

/** Tests stand in for either kind of build. */
export function setDevelopmentBuildForTests(value: boolean): void {
  developmentBuild = value;
}

function flagOn(flags: DevFeatureFlags, flag: DevFeatureFlag): boolean {
  return developmentBuild && flags[flag] === true;
}

export function isDevFeatureEnabled(flag: DevFeatureFlag): boolean {
  return flagOn(devOnlyFeaturesSetting.read(), flag);
}

/** Every flag at once, following changes of the stored setting. */
export function useDevOnlyFeatures(): { allEnabled: boolean; setAllFeaturesEnabled: (on: boolean) => void; enabled: (flag: DevFeatureFlag) => boolean } {
  const { value } = useLocalSetting(devOnlyFeaturesSetting);
  const setAllFeaturesEnabled = useCallback((on: boolean) => {
    const next: Record<string, unknown> = { ...devOnlyFeaturesSetting.read() };
    for (const flag of DEV_FEATURE_FLAGS) next[flag] = on;
    devOnlyFeaturesSetting.write(next as DevFeatureFlags);
    devOnlyFeaturesSetting.emitChanged();
  }, []);
  return {
    allEnabled: DEV_FEATURE_FLAGS.every((flag) => flagOn(value, flag)),
    setAllFeaturesEnabled,
    enabled: (flag) => flagOn(value, flag),
  };
}
