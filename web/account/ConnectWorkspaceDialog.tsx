// The connect dialog: the account's cloud workspaces, one of which is downloaded into a new
// local folder and opened.
import { Button, Group, Loader, Stack, Text, UnstyledButton } from '@mantine/core';
import { useCallback, useEffect, useRef, useState } from 'react';

import { AppModal } from '../ui';
import { formatDate } from '../editor';
import { useWorkspaceStore } from '../workspace';
import { AdoptError, adoptErrorMessage, listCloudWorkspaces, type AdoptResult, type CloudWorkspace } from './adoption';
import { useAuthStore } from './auth';

type View =
  | { kind: 'loading' }
  | { kind: 'list'; workspaces: CloudWorkspace[] }
  | { kind: 'downloading'; applied: number }
  | { kind: 'done'; skipped: number }
  | { kind: 'cancelled' }
  | { kind: 'error'; message: string };

export function shortWorkspaceId(id: string): string {
  return id.length > 15 ? `${id.slice(0, 15)}…` : id;
}

export function skippedText(count: number): string {
  return `${count} item${count === 1 ? '' : 's'} couldn't be fetched and will appear when next edited.`;
}

export function ConnectWorkspaceDialog({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const [view, setView] = useState<View>({ kind: 'loading' });
  const controller = useRef<AbortController | null>(null);
  const email = useAuthStore((s) => s.email);
  const openId = useWorkspaceStore((s) => s.workspace?.settings.workspace_id ?? null);

  const load = useCallback(async () => {
    setView({ kind: 'loading' });
    try {
      setView({ kind: 'list', workspaces: await listCloudWorkspaces() });
    } catch (error) {
      setView({ kind: 'error', message: adoptErrorMessage(error) });
    }
  }, []);

  useEffect(() => {
    if (opened) void load();
  }, [opened, load]);

  const pick = async (workspaceId: string) => {
    const abort = new AbortController();
    controller.current = abort;
    setView({ kind: 'downloading', applied: 0 });
    try {
      const result = (await useWorkspaceStore.getState().adoptCloudWorkspace({
        workspaceId,
        onProgress: (applied) => setView({ kind: 'downloading', applied: typeof applied === 'number' ? applied : 0 }),
        signal: abort.signal,
      })) as AdoptResult | null;
      if (result === null) return void load();
      setView({ kind: 'done', skipped: result.skippedBodies });
    } catch (error) {
      if (error instanceof AdoptError && error.kind === 'cancelled') setView({ kind: 'cancelled' });
      else setView({ kind: 'error', message: adoptErrorMessage(error) });
    } finally {
      controller.current = null;
    }
  };

  const close = () => {
    // While downloading, closing cancels the download instead.
    if (view.kind === 'downloading') return controller.current?.abort();
    onClose();
  };

  return (
    <AppModal opened={opened} onClose={close} title="Connect to existing workspace" closeLabel="Close connect workspace" size="sm">
      <div data-testid="connect-workspace">
        {view.kind === 'loading' && (
          <Group gap={8}>
            <Loader size="xs" aria-label="Loading cloud workspaces" />
            <Text size="sm">Loading cloud workspaces…</Text>
          </Group>
        )}
        {view.kind === 'list' &&
          (view.workspaces.length === 0 ? (
            <Text size="sm">{`No cloud workspaces for ${email ?? 'this account'} yet.`}</Text>
          ) : (
            <Stack gap={6}>
              <Text size="sm">Pick a workspace to download into a new local folder.</Text>
              {view.workspaces.map((ws) => {
                const isOpen = ws.id === openId;
                return (
                  <UnstyledButton
                    key={ws.id}
                    disabled={isOpen}
                    onClick={() => void pick(ws.id)}
                    style={{ width: '100%', padding: '8px 10px', borderRadius: 'var(--radius-md)', background: 'var(--surface-muted)', opacity: isOpen ? 0.6 : 1 }}
                  >
                    <Group justify="space-between" wrap="nowrap">
                      <Text size="sm" ff="monospace">
                        {shortWorkspaceId(ws.id)}
                      </Text>
                      <Text size="xs" c="var(--text-secondary)">
                        {isOpen ? 'Open on this computer' : `${ws.role} • ${formatDate(ws.created_at, 'display')}`}
                      </Text>
                    </Group>
                  </UnstyledButton>
                );
              })}
            </Stack>
          ))}
        {view.kind === 'downloading' && (
          <Stack gap={8}>
            <Group gap={8}>
              <Loader size="xs" aria-label="Downloading workspace" />
              <Text size="sm">{`Pulling changes… ${view.applied} applied`}</Text>
            </Group>
            <Group>
              <Button size="xs" variant="subtle" onClick={() => controller.current?.abort()}>
                Cancel
              </Button>
            </Group>
          </Stack>
        )}
        {view.kind === 'done' && (
          <Stack gap={8}>
            <Text size="sm">Workspace connected — it's open now.</Text>
            {view.skipped > 0 && <Text size="sm">{skippedText(view.skipped)}</Text>}
            <Group>
              <Button size="xs" onClick={onClose}>
                Done
              </Button>
            </Group>
          </Stack>
        )}
        {view.kind === 'cancelled' && (
          <Stack gap={8}>
            <Text size="sm">Cancelled — nothing was kept.</Text>
            <Group>
              <Button size="xs" variant="subtle" onClick={() => void load()}>
                Back to list
              </Button>
            </Group>
          </Stack>
        )}
        {view.kind === 'error' && (
          <Stack gap={8}>
            <Text size="sm" c="red">
              {view.message}
            </Text>
            <Group>
              <Button size="xs" variant="subtle" onClick={() => void load()}>
                Retry
              </Button>
              <Button size="xs" variant="subtle" onClick={onClose}>
                Close
              </Button>
            </Group>
          </Stack>
        )}
      </div>
    </AppModal>
  );
}
