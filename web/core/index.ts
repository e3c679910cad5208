// The shared front-end services other modules build on. Import from here, not from the files.
export {
  Channel,
  clipboardReadText,
  clipboardWriteText,
  currentWindowLabel,
  emit,
  emitTo,
  invoke,
  invokePlugin,
  isShell,
  listen,
  LogLevel,
  nativeLog,
  notInShellError,
  pathJoin,
  pluginCommand,
  refreshShellPresence,
  revealItemInDir,
  shellBytes,
  shellSyncBodyPull,
  type LogLevelNumber,
  type NativeLogRecord,
  type ShellBytes,
  type SyncBodyPull,
  type ShellChannelHandle,
  type ShellEvent,
  type ShellIpc,
  type UnlistenFn,
} from './shell';
export {
  createLogger,
  DEBUG_LOGGING,
  isSensitiveKey,
  LOG_ARRAY_LIMIT,
  LOG_DEPTH_LIMIT,
  LOG_LEVEL_STYLES,
  LOG_STRING_LIMIT,
  logValueText,
  quoteLogValue,
  REDACTED_KEYS,
  redactFields,
  redactToText,
  redactValue,
  truncateLogString,
  type LogFields,
  type Logger,
  type LogRecordLevel,
} from './logger';
export { registerSelfWrite, shellClipboard, useShellClipboard, useShellEvent, type ShellClipboard } from './shellHooks';
export * from './constants';
export * from './localSetting';
export { appEvents, createAppEvents, type AppEventHandler, type AppEventMap, type AppEventName, type AppEvents } from './events';
export * from './errors';
export * from './storeHelpers';
export * from './recordText';
export * from './navigation';
export * from './notifications';
export * from './api';
export { mountRoot } from './mountRoot';
export { whenIdle } from './idle';
export { onExitFlush, type ExitFlushHandler } from './exitFlush';
export { confirmAction } from './confirm';
export { lazyWithPreload, type PreloadableComponent } from './lazyPreload';
export { registerHookArea, unsetHooks } from './hookAreas';
