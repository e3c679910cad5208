// The other areas' stores and views as the frame uses them: the one import site of each area.
// Lazy panes are in ./panes.tsx.
export {
  activeEditorHandle,
  focusEditorWhenMounted,
  CommentsHeaderPopover,
  configureEditor,
  DocumentCommentPopovers,
  DocumentReviewPanels,
  formatDate,
  MarginCorner,
  useCommentDraft,
  useCommentNavigation,
  useAnnotationsStore,
  useBitsStore,
  useDocumentStore,
  useMarginStore,
  useTasksStore,
  type EditorHandle,
} from '../editor';
export { clearParsedBodies, forgetParsedBody, type TextAnchor as EditorRange } from '../workspace';
export {
  annotationActions,
  configureAnnotationsStore,
  configureSourceReaders,
  preloadPdfReader,
  SourceImportPanel as useSourceImportPanel,
  SourcesTree,
  useSourcesStore,
  useSourceSplitStore,
} from '../sources';
export {
  configureAssistant,
  errorShownInThread,
  MemoryCapError,
  useChatStore,
  useDialogueStore,
  useInquiryLogStore,
  useMemoryStore,
  useSkillsStore,
} from '../assistant';
// The account footer alone: the dialogue views load with a dialogue.
export { SidebarFooter } from '../assistant/dialogue/SidebarFooter';
export { configureAuthSession, recordLocalWrite, useAuthSession, useAuthStore } from '../account';
export { createSelectionPayload, rememberSelectionPayload, writeSelectionTransfer } from '../assistant';
// The palette's skill rows: which skills the open document's context can run.
export {
  BUILT_IN_SKILLS,
  contextContractValues,
  defaultDialogueSkill,
  folderBriefText,
  installedOnly,
  isReviewSkillRunnable,
  liveDocumentComments,
  type ContextAvailability,
  type Skill,
} from '../assistant';
// The "@" search of the chat's mentions alone: the frame's start does not load the chat views.
export { groupMentionsByKind, MENTION_KIND_ICONS, searchMentionCandidates } from '../assistant/chat/mentions';
export { pullsRemote, useSyncStore } from '../account/syncStore';
export { useCloseGuard } from '../account/closeGuard';
export { adoptWithSession } from '../account/adoption';
export { checkForUpdates } from '../account/updates';
export { configureChangeRouting, useExternalFileChanges, useRemoteChangeRouting } from '../account/changeRouting';
export { configureBridge, installBridgeResponders } from '../bridge';
export { useAiReadinessStore } from '../model';
