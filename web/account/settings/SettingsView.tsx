// The settings pane of the main window: appearance, text assistance, the keyring credentials,
// agent connections and, for the open workspace, the capture hotkey and the memories.
import {
  Button,
  Divider,
  Group,
  SegmentedControl,
  Slider,
  Stack,
  Switch,
  Text,
  TextInput,
  useMantineColorScheme,
  type MantineColorScheme,
} from '@mantine/core';
import { useEffect, useState, type ReactNode } from 'react';

import {
  aiProvenanceCueSetting,
  EDITOR_FONT_SIZE_MAX,
  EDITOR_FONT_SIZE_MIN,
  EDITOR_FONT_SIZE_STEP,
  editorFontSizeSetting,
  notify,
  textAssistanceSetting,
} from '../../core';
import { useMemoryStore } from '../../assistant';
import { DEFAULT_CAPTURE_HOTKEY, displayAccelerator } from '../../editor';
import { useAiReadinessStore } from '../../model';
import { HeaderActionIcon, HeaderBar, useLocalSetting } from '../../ui';
import { isBridgeEnabled, useWorkspaceStore } from '../../workspace';
import { AGENT_CLIENTS, agentConfigText, bridgeStatusText, LOCAL_BRIDGE_NOTE, readBridgeStatus, type AgentClient, type BridgeStatusSnapshot } from './agentConfig';
import { CodeBlockWithCopy } from './CodeBlock';
import { CredentialField } from './CredentialField';
import { ACCESS_CODE, ANTHROPIC_KEY, UNPAYWALL_EMAIL, ZOTERO_KEY, ZOTERO_USER_ID } from './credentials';
import { useDevOnlyFeatures } from './devFeatures';
import { HotkeyField } from './HotkeyField';
import { RemoteAccess } from './RemoteAccess';
import { SkillsSection } from './SkillsSection';

export interface SettingsViewProps {
  leftPanelOpened?: boolean;
  onToggleLeftPanel?: () => void;
}

function Section({ title, description, children, testId }: { title: string; description?: ReactNode; children?: ReactNode; testId: string }) {
  return (
    <section aria-label={title} data-testid={testId}>
      <Stack gap={10}>
        <Text fw={600} size="md">
          {title}
        </Text>
        {description && (
          <Text size="sm" c="var(--text-secondary)">
            {description}
          </Text>
        )}
        {children}
      </Stack>
    </section>
  );
}

function AppearanceSection({ withFlags }: { withFlags: boolean }) {
  const { colorScheme, setColorScheme } = useMantineColorScheme();
  const workspace = useWorkspaceStore((s) => s.workspace);
  const { value: fontSize, setValue: setFontSize } = useLocalSetting(editorFontSizeSetting);
  const { value: cue, setValue: setCue } = useLocalSetting(aiProvenanceCueSetting);
  return (
    <Section title="Appearance" testId="settings-appearance">
      {withFlags && (
        <>
          <Text size="sm">Choose whether Morva follows this computer's setting or stays in light or dark mode.</Text>
          <SegmentedControl
            size="xs"
            value={colorScheme}
            onChange={(value) => setColorScheme(value as MantineColorScheme)}
            data={[
              { label: 'System', value: 'auto' },
              { label: 'Light', value: 'light' },
              { label: 'Dark', value: 'dark' },
            ]}
          />
          <Text size="sm" fw={600}>
            Body font
          </Text>
          <Text size="sm" c="var(--text-secondary)">
            Switch the editor body between Plex Sans (modernist) and Plex Serif (literary). Chrome stays sans either way.
          </Text>
          <SegmentedControl
            size="xs"
            disabled={!workspace}
            value={workspace?.settings.bodyFont === 'serif' ? 'serif' : 'sans'}
            onChange={(value) => void useWorkspaceStore.getState().setBodyFont(value === 'serif' ? 'serif' : 'sans')}
            data={[
              { label: 'Sans', value: 'sans' },
              { label: 'Serif', value: 'serif' },
            ]}
          />
        </>
      )}
      <Group justify="space-between">
        <Text size="sm" fw={600}>
          Editor font size
        </Text>
        <Text size="sm" c="var(--text-secondary)">{`${fontSize}px`}</Text>
      </Group>
      <Slider
        min={EDITOR_FONT_SIZE_MIN}
        max={EDITOR_FONT_SIZE_MAX}
        step={EDITOR_FONT_SIZE_STEP}
        value={fontSize}
        onChange={setFontSize}
        label={(value) => `${value}px`}
        thumbLabel="Editor font size"
        marks={[{ value: 16 }, { value: 20 }, { value: 24 }]}
        mb={8}
      />
      <Switch
        label="Show AI-edit cue"
        description="Mark accepted AI edits with a quiet underline until you edit them."
        checked={cue}
        onChange={(event) => setCue(event.currentTarget.checked)}
      />
    </Section>
  );
}

function TextAssistanceSection() {
  const { value, setValue } = useLocalSetting(textAssistanceSetting, { equals: (a, b) => a.spellcheck === b.spellcheck && a.autocorrect === b.autocorrect });
  return (
    <Section
      title="Text assistance"
      testId="settings-text-assistance"
      description="Applies to the main editor and capture window. The input method may still control some substitutions at the system level."
    >
      <Switch
        label="Spellcheck"
        description="Show native spelling underlines and suggestions where supported."
        checked={value.spellcheck}
        onChange={(event) => setValue({ ...value, spellcheck: event.currentTarget.checked })}
      />
      <Switch
        label="Autocorrect and substitutions"
        description="Allow supported autocorrect, capitalization, and text substitutions in prose."
        checked={value.autocorrect}
        onChange={(event) => setValue({ ...value, autocorrect: event.currentTarget.checked })}
      />
    </Section>
  );
}

export function aiReadinessText(aiReady: boolean | null, backendMode: string | null): string | null {
  if (aiReady === null) return null;
  if (!aiReady) return 'AI is not configured — add an Anthropic key or access code above.';
  return backendMode === 'direct_anthropic' ? 'Using your Anthropic key' : 'Using your access code';
}

function AiSection() {
  const aiReady = useAiReadinessStore((s) => s.aiReady);
  const backendMode = useAiReadinessStore((s) => s.backendMode);
  const readiness = aiReadinessText(aiReady, backendMode);
  return (
    <Section title="AI" testId="settings-ai">
      <CredentialField spec={ANTHROPIC_KEY} />
      <CredentialField spec={ACCESS_CODE} />
      {readiness && (
        <Text size="sm" c={aiReady ? 'var(--text-secondary)' : 'var(--text-danger, var(--mantine-color-red-6))'} data-testid="ai-readiness">
          {readiness}
        </Text>
      )}
    </Section>
  );
}

function ReferenceManagersSection() {
  return (
    <Section title="Reference managers" testId="settings-reference-managers">
      <CredentialField spec={ZOTERO_KEY} />
      <CredentialField spec={ZOTERO_USER_ID} />
      <CredentialField spec={UNPAYWALL_EMAIL} />
    </Section>
  );
}

function AgentConnectionsSection() {
  const workspace = useWorkspaceStore((s) => s.workspace);
  const [snapshot, setSnapshot] = useState<BridgeStatusSnapshot | null>(null);
  const [client, setClient] = useState<AgentClient>('claude-desktop');
  const root = workspace?.rootPath ?? null;

  useEffect(() => {
    let current = true;
    setSnapshot(null);
    void readBridgeStatus().then((answer) => {
      if (current) setSnapshot(answer);
    });
    return () => {
      current = false;
    };
  }, [root]);

  const instruction = AGENT_CLIENTS.find((c) => c.value === client)?.instruction ?? '';
  return (
    <Section
      title="Agent connections"
      testId="settings-agent-connections"
      description="Let AI agents (Claude Desktop, Claude Code, Cursor) read this workspace and save research into it through Morva's MCP server."
    >
      <Stack gap={4}>
        <Text size="sm" fw={600}>
          Local bridge
        </Text>
        <Text size="sm" data-testid="bridge-status">
          {bridgeStatusText(snapshot)}
        </Text>
        {workspace && !isBridgeEnabled(workspace.settings) && (
          <Text size="sm" c="var(--text-secondary)">
            The bridge is disabled in this workspace's settings — agents can't reach it until it's re-enabled.
          </Text>
        )}
      </Stack>
      <Divider />
      <Stack gap={6}>
        <Text size="sm" fw={600}>
          Connect a client
        </Text>
        <SegmentedControl size="xs" value={client} onChange={(value) => setClient(value as AgentClient)} data={AGENT_CLIENTS.map(({ value, label }) => ({ value, label }))} />
        <CodeBlockWithCopy text={agentConfigText()} label="Copy config" />
        <Text size="xs" c="var(--text-secondary)">
          {instruction + LOCAL_BRIDGE_NOTE}
        </Text>
      </Stack>
      <Divider />
      <Stack gap={6}>
        <Text size="sm" fw={600}>
          Remote access (hosted MCP)
        </Text>
        <RemoteAccess />
      </Stack>
    </Section>
  );
}

function CaptureHotkeySection() {
  const own = useWorkspaceStore((s) => s.workspace?.settings.capture?.global_hotkey ?? null);
  const save = async (accelerator: string) => {
    const saved = await useWorkspaceStore.getState().setCaptureHotkey(accelerator);
    if (saved) notify({ title: 'Hotkey saved', message: 'Press it from anywhere to capture a bit.', tone: 'success', autoClose: 4_000 });
  };
  return (
    <Section
      title="Capture hotkey"
      testId="settings-capture-hotkey"
      description={`Global keyboard shortcut that opens the capture window from anywhere on this computer. Default is ${displayAccelerator(DEFAULT_CAPTURE_HOTKEY)}; reset to clear and fall back to the default.`}
    >
      <HotkeyField
        value={own ?? DEFAULT_CAPTURE_HOTKEY}
        onSave={(accelerator) => void save(accelerator)}
        onReset={own ? () => void useWorkspaceStore.getState().setCaptureHotkey(DEFAULT_CAPTURE_HOTKEY) : undefined}
      />
      <Text size="xs" c="dimmed" mt="xs" data-testid="capture-hotkey-wayland">
        On Wayland, apps cannot grab keys themselves: bind a shortcut in your desktop&apos;s keyboard settings to the
        command <code>morva --capture</code>.
      </Text>
    </Section>
  );
}

function MemoryRow({ id, text, kind }: { id: string; text: string; kind?: string | null }) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(text);
  const save = async () => {
    const trimmed = draft.trim();
    if (trimmed === '') return;
    if (await useMemoryStore.getState().updateMemory(id, trimmed)) setEditing(false);
  };
  if (editing) {
    return (
      <Group gap={8} wrap="nowrap">
        <TextInput
          size="xs"
          style={{ flex: 1 }}
          aria-label="Memory"
          value={draft}
          autoFocus
          onChange={(event) => setDraft(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') void save();
          }}
        />
        <Button size="xs" onClick={() => void save()} disabled={draft.trim() === ''}>
          Save
        </Button>
        <Button size="xs" variant="subtle" onClick={() => setEditing(false)}>
          Cancel
        </Button>
      </Group>
    );
  }
  return (
    <Group gap={8} wrap="nowrap" justify="space-between" data-testid="memory-row">
      <Stack gap={0} style={{ minWidth: 0 }}>
        <Text size="sm">{text}</Text>
        {kind && (
          <Text size="xs" c="var(--text-tertiary)">
            {kind}
          </Text>
        )}
      </Stack>
      <Group gap={4} wrap="nowrap">
        <Button
          size="xs"
          variant="subtle"
          onClick={() => {
            setDraft(text);
            setEditing(true);
          }}
        >
          Edit
        </Button>
        <Button size="xs" variant="subtle" color="red" onClick={() => void useMemoryStore.getState().deleteMemory(id)}>
          Remove
        </Button>
      </Group>
    </Group>
  );
}

function MemorySection() {
  const memories = useMemoryStore((s) => s.memories);
  return (
    <Section
      title="Memory"
      testId="settings-memory"
      description="Durable facts and preferences Claude keeps about you and reads at the start of every chat. Add one with Ctrl+Shift+P → Remember…, or accept a memory Claude suggests in chat."
    >
      {memories.length === 0 ? (
        <Text size="sm" c="var(--text-tertiary)">
          Nothing remembered yet.
        </Text>
      ) : (
        memories.map((m) => <MemoryRow key={m.id} id={m.id} text={m.text} kind={m.kind ?? null} />)
      )}
    </Section>
  );
}

export function SettingsView({ leftPanelOpened = true, onToggleLeftPanel }: SettingsViewProps) {
  const workspace = useWorkspaceStore((s) => s.workspace);
  const dev = useDevOnlyFeatures();
  return (
    <div data-testid="settings-view" style={{ height: '100%', position: 'relative', overflow: 'hidden' }}>
      <HeaderBar
        area="main"
        overlay
        windowInset={leftPanelOpened ? undefined : 'collapsed-sidebar'}
        leading={!leftPanelOpened && onToggleLeftPanel ? <HeaderActionIcon icon="sidebar" label="Show sidebar" onClick={onToggleLeftPanel} /> : undefined}
      >
        <Text fw={700} size="sm" ta="center" style={{ width: '100%' }}>
          Settings
        </Text>
      </HeaderBar>
      <div
        data-testid="settings-scroll"
        // Below the header, which has no backdrop of its own: text scrolled under its title
        // would run through it.
        style={{
          position: 'absolute',
          top: 'var(--main-area-header-height, 52px)',
          right: 0,
          bottom: 0,
          left: 0,
          overflowY: 'auto',
          padding: '0 24px 24px',
          boxSizing: 'border-box',
        }}
      >
        <Stack gap={24} maw={520} mx="auto" mt={12}>
          <AppearanceSection withFlags={dev.enabled('appearance-settings')} />
          <TextAssistanceSection />
          <AiSection />
          <ReferenceManagersSection />
          <AgentConnectionsSection />
          {workspace ? (
            <>
              <CaptureHotkeySection />
              <MemorySection />
              {dev.enabled('skills-settings') && <SkillsSection />}
            </>
          ) : (
            <Section title="Workspace settings" testId="settings-workspace" description="Open or create a workspace to configure the capture hotkey." />
          )}
        </Stack>
      </div>
    </div>
  );
}
