// Stand-in for the assistant area's sidebar footer (the dialogue views): the account button and
// the settings entry, until the footer with its dialogue rows lands. The frame reaches this file
// only through ../areas.ts.
import { Avatar } from '@mantine/core';

import { accountDisplayName, initials } from '..';
import { useAuthStore } from '../../account';
import { PanelNavButton } from '../layout';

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
