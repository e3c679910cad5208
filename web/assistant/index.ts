// The writing assistant: chat threads and their store, request shaping and the context meter,
// system prompts, suggestions read from answers, context for chats and skill runs, the selection
// payload, the stream display buffer, memories and skills. Import from here, not from the files.
export * from './threads';
export * from './chatStore';
export * from './streamBuffer';
export * from './requestShaping';
export * from './selection';
export * from './prompts';
export * from './suggestions';
export * from './memoryStore';
export * from './contextPrimitives';
export * from './contextBuilders';
export * from './turnEngine';
export * from './skills/manifest';
export * from './skills/orchestrator';
export * from './skills/runs';
export { activityDetail, configureSkillsStore, createSkillsStore, WAIT_FOR_SKILL_MESSAGE, type SkillActivityInput, type SkillsStoreState } from './skills/store';
export { SOCRATIC_INQUIRY_ID } from './skills/socraticInquiry';
export { configureAssistant, type AssistantWorkspaceReaders } from './hooks';
export { useChatStore, useMemoryStore, useSkillsStore } from './stores';
export { installAssistantAutomation } from './automation';
export * from './dialogue';
