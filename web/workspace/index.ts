// Workspace storage: the workspace folder's files, their formats and schemas, and the helpers
// every store uses on them. Import from here, not from the files.
export * from './helpers';
export * from './hash';
export * from './ids';
export * from './paths';
export * from './frontMatter';
export * from './json';
export * from './markdown';
export * from './links';
export * from './schemas';
export * from './anchors';
export * from './files';
export * from './fs';
export * from './atomicWrite';
export * from './reanchor';
export * from './storage';
export * from './briefs';
export * from './session';
export * from './stores';
export * from './inquiry';
export * from './summaries';
export * from './merge';
export * from './searchIndex';
export * from './agentContext';
export * from './exportDialog';
export * from './dialogs';
