// The account-and-settings footer shared by the app's sidebar and the dialogue's context panel:
// the account button, the developer-tools slot and the settings entry. The account itself lives
// in a higher area; its state and dialog come through the assistant's readers (./hooks).
import { Avatar, Group } from '@mantine/core';
import type { ReactNode } from 'react';

import { accountDisplayName, initials } from '../../core';
import { ActionIcon, PanelNavButton } from '../../ui';
import { assistantReaders } from '../hooks';

export interface SidebarFooterProps {
  devTools?: ReactNode;
  settingsActive?: boolean;
  onOpenSettings: () => void;
}

export function SidebarFooter({ devTools, settingsActive = false, onOpenSettings }: SidebarFooterProps) {
  const readers = assistantReaders();
  const { signedIn, email } = readers.useAccount();
  const name = signedIn ? accountDisplayName(email) : 'Sign in';
  return (
    <Group gap={4} wrap="nowrap" px={8} py={6}>
      <PanelNavButton
        label={name}
        flex={1}
        leftSection={
          <Avatar size={18} radius="xl" variant={signedIn ? 'filled' : 'light'} color={signedIn ? 'accent' : 'gray'}>
            {signedIn ? initials(name) : '?'}
          </Avatar>
        }
        onClick={readers.openAccount}
      />
      {devTools}
      <ActionIcon icon="gear" label="Settings" variant={settingsActive ? 'light' : 'subtle'} aria-pressed={settingsActive} onClick={onOpenSettings} />
    </Group>
  );
}
