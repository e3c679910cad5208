// The settings view and its development feature flags.
export { SettingsView, type SettingsViewProps } from './SettingsView';
export { isDevFeatureEnabled, useDevOnlyFeatures } from './devFeatures';
