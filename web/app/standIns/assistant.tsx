// Stand-in for the assistant area (web/assistant, owned by the assistant work): the chat,
// skills, dialogue, inquiry log and memory stores and the panes, doing the least the frame
// needs until the real modules land. The frame reaches this file only through ../areas.ts and
// ../panes.tsx.
import { Avatar } from '@mantine/core';
import { create } from 'zustand';

import { accountDisplayName, initials } from '..';
import { useAuthStore } from '../../account';
import { EmptyNote, PanelNavButton } from '../layout';

export const useChatStore = create<{
  error: string | null;
  clearError(): void;
  requestChatFocus(): void;
  setPendingContext(context: { suggestion: string }, target: 'sidePanel'): void;
}>()((set) => ({ error: null, clearError: () => set({ error: null }), requestChatFocus: () => {}, setPendingContext: () => {} }));

export class MemoryCapError extends Error {}

export const useMemoryStore = create<{
  createMemory(input: { text: string; author: string }): Promise<void>;
  loadMemory(root: string): Promise<void>;
  reset(): void;
}>()(() => ({
  createMemory: async () => {
    throw new Error('Memory is not available yet');
  },
  loadMemory: async () => {},
  reset: () => {},
}));

export function SidebarFooter(props: { devTools?: boolean; settingsActive: boolean; onOpenSettings: () => void }) {
  // The account button opens the account dialog of the auth store.
  const signedIn = useAuthStore((s) => s.status === 'signed-in');
  const email = useAuthStore((s) => s.email);
  const name = signedIn ? accountDisplayName(email) : 'Sign in';
  return (
    <div style={{ padding: '6px 8px' }}>
      <PanelNavButton
        label={name}
        leftSection={
          <Avatar size={18} radius="xl" variant={signedIn ? 'filled' : 'light'} color={signedIn ? 'orange' : 'gray'}>
            {signedIn ? initials(name) : '?'}
          </Avatar>
        }
        onClick={() => useAuthStore.getState().openModal()}
      />
      <PanelNavButton label="Settings" icon="gear" active={props.settingsActive} onClick={props.onOpenSettings} />
    </div>
  );
}
