// The account dialog: who is signed in, the sync state of the open workspace, "Sync now",
// connecting an existing cloud workspace and signing out; or the sign-in when signed out.
import { Avatar, Button, Group, Loader, Stack, Text } from '@mantine/core';
import { useEffect, useState } from 'react';

import { accountDisplayName, initials } from '../core';
import { formatDate } from '../editor';
import { ActionIcon, AppModal } from '../ui';
import { listCloudWorkspaces } from './adoption';
import { useAuthStore } from './auth';
import { ConnectWorkspaceDialog, shortWorkspaceId } from './ConnectWorkspaceDialog';
import { useSyncStore } from './syncStore';

/** Whether the account has cloud workspaces other than the open one (the connect nudge). */
function useConnectNudge(active: boolean, workspaceId: string | null): boolean {
  const [nudge, setNudge] = useState(false);
  useEffect(() => {
    if (!active) return;
    let current = true;
    listCloudWorkspaces().then(
      (list) => {
        if (current) setNudge(list.some((ws) => ws.id !== workspaceId));
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [active, workspaceId]);
  return nudge;
}

export function AccountStatus() {
  const modalOpen = useAuthStore((s) => s.modalOpen);
  const status = useAuthStore((s) => s.status);
  const accountId = useAuthStore((s) => s.accountId);
  const email = useAuthStore((s) => s.email);
  const error = useAuthStore((s) => s.error);
  const connectionState = useSyncStore((s) => s.connectionState);
  const workspaceId = useSyncStore((s) => s.workspaceId);
  const lastPulledAt = useSyncStore((s) => s.lastPulledAt);
  const failedDownloads = useSyncStore((s) => s.failedDownloads);
  const [resyncing, setResyncing] = useState(false);
  const [connectOpen, setConnectOpen] = useState(false);
  const signedIn = status === 'signed-in';
  const nudge = useConnectNudge(modalOpen && signedIn, workspaceId);
  const auth = useAuthStore.getState;

  const syncNowDisabled = !workspaceId || connectionState === 'disabled' || connectionState === 'signed-out';
  const syncNow = async () => {
    if (syncNowDisabled || resyncing) return;
    setResyncing(true);
    try {
      await useSyncStore.getState().resync();
    } finally {
      setResyncing(false);
    }
  };

  const profile = accountDisplayName(email, accountId ?? undefined);
  return (
    <>
      <AppModal
        opened={modalOpen && !connectOpen}
        onClose={() => auth().closeModal()}
        title={signedIn ? 'Account' : 'Sign in to sync'}
        closeLabel={signedIn ? 'Close account' : 'Close sign in'}
        size="xs"
      >
        <div data-testid="account-status">
          {signedIn ? (
            <Stack align="center" gap={10}>
              <Avatar color="var(--accent, orange)" variant="filled" radius="xl">
                {initials(profile)}
              </Avatar>
              <Text size="sm" ta="center">
                Signed in as {email ?? accountId}
              </Text>
              {error && (
                <Text size="sm" c="red" ta="center">
                  {error}
                </Text>
              )}
              <Group gap={6} wrap="nowrap" justify="center">
                <Text size="xs" c="var(--text-secondary)">
                  {`Last synced ${lastPulledAt ? formatDate(new Date(lastPulledAt).toISOString(), 'display') : 'Not synced yet'}`}
                  {workspaceId && ` · Workspace ${shortWorkspaceId(workspaceId)} • ${connectionState}`}
                </Text>
                {resyncing || connectionState === 'connecting' ? (
                  <Loader size={12} aria-label="Syncing" />
                ) : (
                  <ActionIcon icon="sync" label="Sync now" variant="subtle" disabled={syncNowDisabled} onClick={() => void syncNow()} />
                )}
              </Group>
              {failedDownloads.slice(0, 3).map((failed) => (
                <Text key={failed.path} size="xs" c="red" ta="center" data-testid="sync-download-failed">
                  {`Could not download ${failed.path.split('/').pop()}: ${failed.error} — retrying`}
                </Text>
              ))}
              {nudge && (
                <Text size="xs" ta="center">
                  This account has other Morva workspaces — connect one instead of starting fresh.
                </Text>
              )}
              <Button fullWidth size="xs" variant="subtle" onClick={() => setConnectOpen(true)}>
                Connect to existing workspace…
              </Button>
              <Button size="xs" variant="subtle" onClick={() => void auth().signOut()}>
                Sign out
              </Button>
            </Stack>
          ) : status === 'signing-in' ? (
            <Stack align="center" gap={10}>
              <Loader size="xs" aria-label="Waiting for browser sign-in" />
              <Text size="sm">Waiting for browser sign-in…</Text>
              <Button fullWidth size="xs" variant="subtle" onClick={() => void auth().cancelSignIn()}>
                Cancel
              </Button>
            </Stack>
          ) : (
            <Stack gap={10}>
              <Text size="sm">Sign in to sync workspaces across your computers.</Text>
              {error && (
                <Text size="sm" c="red">
                  {error}
                </Text>
              )}
              <Button fullWidth size="xs" loading={status === 'loading'} onClick={() => void auth().startSignIn()}>
                Sign in
              </Button>
              <Button fullWidth size="xs" variant="subtle" disabled={status === 'loading'} onClick={() => auth().closeModal()}>
                Cancel
              </Button>
            </Stack>
          )}
        </div>
      </AppModal>
      <ConnectWorkspaceDialog opened={connectOpen} onClose={() => setConnectOpen(false)} />
    </>
  );
}
