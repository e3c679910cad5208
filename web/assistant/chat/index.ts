// The chat views: mentions and the composer, the chat panel, the message list and the review
// cards. Import from here, not from the files.
export * from './mentions';
export { composerValueOf, docOfBody } from './composerDoc';
export { ComposerEditor, type ComposerEditorHandle, type ComposerEditorProps } from './ComposerEditor';
export { MentionChip, MentionText, resolveMention, type MentionAppearance } from './MentionText';
export { MessageList, visibleRange, type MessageListProps } from './MessageList';
export { PromptBar, ContextMeterRing, compactCount, type PromptBarProps } from './PromptBar';
export { MemoryReviewCard, QuestionCard, ReviewCard, TaskDialog, TaskReviewCard, ToggleReview, type ReviewCardProps, type TaskDialogProps } from './ReviewCards';
export { ChatSidePanel, DocumentChatPanel, lensLabels, type ChatSidePanelProps, type DocumentChatPanelProps } from './ChatPanel';
export { useChatController, type ActiveContext, type ChatController, type ChatLens, type SkillTriggerContext } from './useChatController';
