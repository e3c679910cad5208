// Export of a document for an outside assistant: the builder the dialog uses and the dialog.
import { Code, Group, Loader, ScrollArea, SegmentedControl, Stack, Text, ActionIcon } from '@mantine/core';
import { useEffect, useState } from 'react';

import { invokePlugin, isShell, notify, shellClipboard } from '../core';
import { Icon, ModalForm, useSubmission } from '../ui';
import { agentExport, cleanExport, exportFileName, type LinkTargets } from './agentContext';
import type { DocumentRecord } from './files';
import { indexById } from './helpers';
import type { Annotation, Bit, SourceRecord, Task } from './schemas';

export type ExportMode = 'agent' | 'clean';

export interface ExportResult {
  artifact: string;
  fileName: string;
}

/** Where the export reads the workspace from; the stores provide these when they are open. */
export interface AgentContextDeps {
  rootPath(): string | null;
  openDocument(): { relativePath: string; document: DocumentRecord } | null;
  loadDocument(root: string, path: string): Promise<DocumentRecord>;
  documents(): ReadonlyArray<{ id: string; title: string }>;
  sources(root: string): Promise<readonly SourceRecord[]>;
  annotations(root: string): Promise<readonly Annotation[]>;
  bits(root: string): Promise<readonly Bit[]>;
  tasks(root: string): Promise<readonly Task[]>;
  researchConventions(folderId: string): string | undefined;
  readSourceFile(root: string, path: string): Promise<string>;
  writeText(path: string, text: string): Promise<void>;
}

export function createAgentContextExport(deps: AgentContextDeps) {
  async function buildArtifact(targetPath?: string | null, mode: ExportMode = 'agent'): Promise<ExportResult | null> {
    const root = deps.rootPath();
    if (!root) return null;
    const open = deps.openDocument();
    let document: DocumentRecord | null = null;
    if (!targetPath || open?.relativePath === targetPath) document = open?.document ?? null;
    else document = await deps.loadDocument(root, targetPath).catch(() => null);
    if (!document) return null;
    const [sources, annotations, bits] = await Promise.all([deps.sources(root), deps.annotations(root), deps.bits(root)]);
    const targets: LinkTargets = {
      documents: indexById(deps.documents()),
      sources: indexById(sources),
      annotations: indexById(annotations),
      bits: indexById(bits),
    };
    const fileName = exportFileName(document.title);
    if (mode === 'clean') return { artifact: cleanExport(document.body, targets), fileName };
    const artifact = await agentExport({
      document,
      annotations,
      tasks: await deps.tasks(root),
      researchConventions: deps.researchConventions(document.folder_id),
      targets,
      readSource: (path) => deps.readSourceFile(root, path).catch(() => ''),
    });
    return { artifact, fileName };
  }

  async function copyArtifact(text: string): Promise<boolean> {
    try {
      return await shellClipboard().writeText(text);
    } catch {
      return false;
    }
  }

  async function saveArtifact(text: string, fileName: string): Promise<boolean> {
    const path = isShell
      ? await invokePlugin<string | null>('dialog', 'save', {
          options: { defaultPath: fileName, filters: [{ name: 'Markdown', extensions: ['md', 'markdown'] }] },
        })
      : null;
    if (!path) return false;
    await deps.writeText(path, text);
    return true;
  }

  return { buildArtifact, copyArtifact, saveArtifact };
}

export type AgentContextExport = ReturnType<typeof createAgentContextExport>;

export function ExportDialog(props: {
  opened: boolean;
  onClose: () => void;
  targetPath: string | null;
  mode: ExportMode;
  onModeChange: (mode: ExportMode) => void;
  exporter: AgentContextExport;
}) {
  const { opened, onClose, targetPath, mode, onModeChange, exporter } = props;
  const [building, setBuilding] = useState(false);
  const [result, setResult] = useState<ExportResult | null>(null);
  const { submitting, runSubmission } = useSubmission();

  useEffect(() => {
    if (!opened) return;
    let current = true;
    setBuilding(true);
    setResult(null);
    exporter
      .buildArtifact(targetPath, mode)
      .then(
        (built) => current && setResult(built),
        () => current && notify({ tone: 'error', message: "Couldn't build export" }),
      )
      .finally(() => current && setBuilding(false));
    return () => {
      current = false;
    };
  }, [opened, targetPath, mode, exporter]);

  const copy = async (text: string) => {
    if (await exporter.copyArtifact(text)) {
      notify({ tone: 'success', message: 'Copied export to clipboard' });
      onClose();
    } else {
      notify({ tone: 'error', title: "Couldn't copy", message: 'Clipboard unavailable' });
    }
  };

  const save = () =>
    runSubmission(async () => {
      if (!result) return;
      try {
        if (await exporter.saveArtifact(result.artifact, result.fileName)) {
          notify({ tone: 'success', message: 'Saved export' });
          onClose();
        }
      } catch {
        notify({ tone: 'error', message: "Couldn't save export" });
      }
    });

  return (
    <ModalForm
      opened={opened}
      onClose={onClose}
      title="Export"
      size="lg"
      primaryAction={{ label: 'Save', disabled: building || !result, loading: submitting, onClick: () => void save() }}
    >
      <Stack>
        <Text size="sm">Review the export before sharing.</Text>
        <SegmentedControl
          aria-label="Export format"
          value={mode}
          onChange={(value) => onModeChange(value as ExportMode)}
          data={[
            { label: 'Agent', value: 'agent' },
            { label: 'Clean', value: 'clean' },
          ]}
        />
        {building ? (
          <Group justify="center">
            <Loader aria-label="Building export" size="sm" />
          </Group>
        ) : result ? (
          <div style={{ position: 'relative' }}>
            <ScrollArea.Autosize mah={360}>
              <Code block>{result.artifact}</Code>
            </ScrollArea.Autosize>
            <ActionIcon aria-label="Copy export" variant="subtle" style={{ position: 'absolute', top: 4, right: 4 }} onClick={() => void copy(result.artifact)}>
              <Icon name="copy" size={14} />
            </ActionIcon>
          </div>
        ) : (
          <Text size="sm">Nothing to export for this document.</Text>
        )}
      </Stack>
    </ModalForm>
  );
}
