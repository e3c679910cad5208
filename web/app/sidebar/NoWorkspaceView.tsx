// The main area while no workspace is open: setting up, or onboarding with the reason the
// default workspace could not be set up.
import { Button, Group, Stack, Text } from '@mantine/core';
import { useId } from 'react';

import { HeaderActionIcon, HeaderBar, Icon, PixelSquareLoader } from '../../ui';
import type { BootstrapError } from '../../workspace';
import { ONBOARDING_GUIDE_ITEMS, onboardingCopy } from './treeData';

export interface NoWorkspaceViewProps {
  leftPanelOpened: boolean;
  loading: boolean;
  bootstrapError: BootstrapError | null;
  onOpenWorkspace: () => void;
  onRetry: () => void;
  onStartFresh: () => void;
  onToggleLeftPanel: () => void;
}

const ARTWORK_URL = new URL('./thought-cloud-transparent.svg', import.meta.url).href;

export function NoWorkspaceView(props: NoWorkspaceViewProps) {
  const headingId = useId();
  return (
    <section role="region" aria-label="Workspace" data-testid="no-workspace-view" style={{ height: '100%', display: 'flex', flexDirection: 'column' }}>
      <HeaderBar
        area="main"
        windowInset={props.leftPanelOpened ? undefined : 'collapsed-sidebar'}
        leading={!props.leftPanelOpened && <HeaderActionIcon icon="sidebar" label="Show sidebar" onClick={props.onToggleLeftPanel} />}
      >
        <span id={headingId}>Workspace</span>
      </HeaderBar>
      <div style={{ flex: 1, display: 'grid', placeItems: 'center', overflowY: 'auto' }}>
        {props.loading ? (
          <Group gap={8}>
            <PixelSquareLoader label="Setting up your workspace" size={12} />
            <Text size="sm">Setting up your workspace…</Text>
          </Group>
        ) : (
          <WorkspaceOnboarding {...props} />
        )}
      </div>
    </section>
  );
}

function WorkspaceOnboarding({ bootstrapError, onOpenWorkspace, onRetry, onStartFresh }: NoWorkspaceViewProps) {
  const copy = onboardingCopy(bootstrapError);
  const unreachable = bootstrapError?.code === 'PREVIOUS_WORKSPACE_UNREACHABLE';
  return (
    <Stack align="center" gap={12} p={24} maw={440} style={{ textAlign: 'center' }} data-testid="workspace-onboarding">
      <img src={ARTWORK_URL} width={92} height={92} alt="" aria-hidden="true" />
      <Text fw={600} size="lg">
        {copy.title}
      </Text>
      <Text size="sm" c="var(--text-secondary)" style={{ userSelect: bootstrapError ? 'text' : 'none' }}>
        {copy.description}
      </Text>
      {unreachable ? (
        <Stack gap={6} align="center">
          <Group gap={8}>
            <Button onClick={onRetry}>Try Again</Button>
            <Button variant="default" onClick={onOpenWorkspace}>
              Choose Folder…
            </Button>
          </Group>
          <Button size="xs" variant="subtle" onClick={onStartFresh}>
            Start fresh at ~/Documents/Morva
          </Button>
        </Stack>
      ) : (
        <Button onClick={onOpenWorkspace}>Choose Folder…</Button>
      )}
      {copy.showGuide && (
        <Stack gap={10} mt={8} align="stretch" w="100%">
          {ONBOARDING_GUIDE_ITEMS.map((item) => (
            <Group key={item.title} gap={10} wrap="nowrap" align="flex-start" style={{ textAlign: 'left' }}>
              <Icon name={item.icon} size={16} />
              <div>
                <Text size="sm" fw={600}>
                  {item.title}
                </Text>
                <Text size="xs" c="var(--text-secondary)">
                  {item.body}
                </Text>
              </div>
            </Group>
          ))}
        </Stack>
      )}
    </Stack>
  );
}
