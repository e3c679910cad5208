// The model gateway's front-end: the stream client, the AI readiness store, and the assistant's
// tools (catalogue, executors, paper discovery) with the reply citations.
export * from './events';
export * from './streamClient';
export * from './usage';
export { useAiReadinessStore, type AiReadinessState } from './aiReadiness';
export * from './toolCatalogue';
export * from './citations';
export * from './toolExecutors';
export * from './discovery';
export { configureModelTools, type ModelToolHooks, type OpenEditorDocument, type SkillActivityEntry, type SkillRunOutcome } from './toolHooks';
