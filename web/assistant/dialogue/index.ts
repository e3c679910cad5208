// Dialogue sessions and the inquiry log: the dialogue protocol, the session and log stores, the
// inquiry graph and the dialogue views.
export * from './protocol';
export * from './inquiryLog';
export * from './sessionStore';
export * from './graph';
export { useDialogueStore, useInquiryLogStore } from './stores';
