// The other areas' stores and views as the frame uses them: the one import site of each area.
// An area still being built is served by its stand-in under ./standIns; when the area lands,
// point its line here at the real module and delete the stand-in. Lazy panes are in ./panes.tsx.
export {
  activeEditorHandle,
  clearParsedBodies,
  forgetParsedBody,
  formatDate,
  useAnnotationsStore,
  useBitsStore,
  useDocumentStore,
  useMarginStore,
  useTasksStore,
  type EditorRange,
} from './standIns/editor';
export { annotationActions, configureAnnotationsStore, revealSource, SourceImportPanel as useSourceImportPanel, SourcesTree, useSourcesStore } from '../sources';
export { useSourceSplitStore } from './standIns/sources';
export {
  ChatSidePanel,
  MemoryCapError,
  SidebarFooter,
  useChatStore,
  useDialogueStore,
  useInquiryLogStore,
  useMemoryStore,
  useSkillsStore,
} from './standIns/assistant';
export {
  checkForUpdates,
  recordLocalWrite,
  useAuthSession,
  useCloseGuard,
  useExternalFileChanges,
  useRemoteChangeRouting,
  useSyncStore,
} from './standIns/account';
export { subscribeBridgeRequests } from './standIns/bridge';
export { useAiReadinessStore } from '../model';
