// The model gateway's front-end: the stream client and the AI readiness store.
export * from './events';
export * from './streamClient';
export * from './usage';
export { useAiReadinessStore, type AiReadinessState } from './aiReadiness';
