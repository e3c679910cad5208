// The dialogs the app frame opens for a new project folder and a new document, and the project
// view with the folder's brief and documents.
import { Button, Card, Divider, Group, Stack, Text, Textarea, TextInput, ActionIcon } from '@mantine/core';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';

import { notify } from '../core';
import { Icon, ModalForm, TextareaModal, useSubmission } from '../ui';
import type { DocumentListEntry } from './files';
import { documentSorters } from './files';
import { isCmdEnter } from './helpers';
import { defaultResearchConventions, type Folder, type ProjectBrief } from './schemas';
import type { OpenedWorkspace } from './storage';
import type { BriefFields } from './briefs';

export function NewProjectDialog(props: { opened: boolean; onClose: () => void; onCreate: (name: string) => Promise<unknown> | unknown }) {
  const [name, setName] = useState('');
  const { submitting, runSubmission } = useSubmission();
  const submit = () =>
    runSubmission(async () => {
      if (name.trim() === '') return;
      const created = await props.onCreate(name.trim());
      if (created !== null && created !== false && created !== undefined) {
        setName('');
        props.onClose();
      }
    });
  return (
    <ModalForm
      opened={props.opened}
      onClose={props.onClose}
      title="New Project"
      onSubmit={() => void submit()}
      primaryAction={{ label: 'Create', disabled: name.trim() === '', loading: submitting }}
    >
      <TextInput label="Folder name" placeholder="Project name (e.g. Research)" value={name} onChange={(e) => setName(e.currentTarget.value)} data-autofocus />
    </ModalForm>
  );
}

export function NewDocumentDialog(props: {
  opened: boolean;
  onClose: () => void;
  onCreate: (input: { title: string; inquiry: string | null }) => Promise<boolean> | boolean;
}) {
  const [title, setTitle] = useState('');
  const [inquiry, setInquiry] = useState('');
  // Once the document is made, the focus stays in its editor rather than going back to what
  // opened the dialog.
  const [created, setCreated] = useState(false);
  useEffect(() => {
    if (props.opened) setCreated(false);
  }, [props.opened]);
  const { submitting, runSubmission } = useSubmission();
  const submit = () =>
    runSubmission(async () => {
      if (title.trim() === '') return;
      const ok = await props.onCreate({ title: title.trim(), inquiry: inquiry.trim() === '' ? null : inquiry.trim() });
      if (ok !== false) {
        setTitle('');
        setInquiry('');
        setCreated(true);
        props.onClose();
      }
    });
  return (
    <TextareaModal
      opened={props.opened}
      onClose={props.onClose}
      returnFocus={!created}
      title="New Document"
      size="md"
      onSubmit={() => void submit()}
      primaryAction={{ label: 'Create', disabled: title.trim() === '', loading: submitting }}
      aboveTextarea={<TextInput label="Document title" value={title} onChange={(e) => setTitle(e.currentTarget.value)} data-autofocus />}
      textareaLabel="Initial inquiry"
      textareaProps={{ label: 'Initial inquiry', minRows: 4 }}
      value={inquiry}
      onValueChange={setInquiry}
    />
  );
}

const FIELDS = ['description', 'audience', 'voice', 'research_conventions'] as const;
type FormFields = Record<(typeof FIELDS)[number], string>;
const SAVED_MS = 1600;

const fromBrief = (brief: ProjectBrief | undefined): FormFields => ({
  description: brief?.description?.trim() ?? '',
  audience: brief?.audience?.trim() ?? '',
  voice: brief?.voice?.trim() ?? '',
  research_conventions: brief?.research_conventions?.trim() ?? '',
});

export function ProjectView(props: {
  workspace: OpenedWorkspace;
  folder: Folder;
  documents: readonly DocumentListEntry[];
  brief: ProjectBrief | undefined;
  saveBriefFields: (root: string, folderId: string, folderName: string, fields: BriefFields) => Promise<boolean>;
  leftPanelOpened: boolean;
  onToggleLeftPanel: () => void;
  onDirtyChange: (dirty: boolean) => void;
  onOpenDocument: (path: string) => void;
  formatDate?: (iso: string) => string;
}) {
  const { workspace, folder, brief } = props;
  const initial = useMemo(() => fromBrief(brief), [brief]);
  const [form, setForm] = useState<FormFields>(initial);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => setForm(fromBrief(brief)), [folder.id]); // eslint-disable-line react-hooks/exhaustive-deps
  const dirty = FIELDS.some((k) => form[k] !== initial[k]);
  useEffect(() => props.onDirtyChange(dirty), [dirty]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => void (savedTimer.current && clearTimeout(savedTimer.current)), []);

  const save = async () => {
    if (saving || !dirty) return;
    setSaving(true);
    try {
      const ok = await props.saveBriefFields(workspace.rootPath, folder.id, folder.name, form);
      if (ok) {
        setSaved(true);
        savedTimer.current = setTimeout(() => setSaved(false), SAVED_MS);
        notify({ tone: 'success', message: 'Project brief saved.', autoClose: 2500 });
      }
    } catch {
      // A failed save leaves the form dirty and shows nothing.
    } finally {
      setSaving(false);
    }
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (isCmdEnter(e)) {
      e.preventDefault();
      void save();
    }
  };
  const field = (key: keyof FormFields, label: string, placeholder: string, minRows: number, maxRows: number) => (
    <Textarea
      label={label}
      placeholder={placeholder}
      autosize
      minRows={minRows}
      maxRows={maxRows}
      value={form[key]}
      onKeyDown={onKeyDown}
      onChange={(e) => {
        const value = e.currentTarget.value;
        setForm((f) => ({ ...f, [key]: value }));
      }}
    />
  );
  const { byRecent } = documentSorters<DocumentListEntry>((d) => d.updated_at, (d) => d.title, (d) => d.relativePath);
  const docs = props.documents.filter((d) => d.folder_id === folder.id).sort(byRecent);
  const format = props.formatDate ?? ((iso: string) => new Date(iso).toLocaleDateString());

  return (
    <div style={{ height: '100%', overflow: 'hidden', display: 'flex', flexDirection: 'column' }}>
      <Group justify="center" style={{ position: 'relative', minHeight: 52 }}>
        {!props.leftPanelOpened && (
          <ActionIcon aria-label="Show sidebar" variant="subtle" onClick={props.onToggleLeftPanel} style={{ position: 'absolute', left: 12 }}>
            <Icon name="sidebar" size={14} />
          </ActionIcon>
        )}
        <Text fw={700}>{folder.name}</Text>
      </Group>
      <div style={{ overflowY: 'auto', padding: '0 24px 24px' }}>
        <Stack maw={640} mx="auto" mt={28}>
          {field('description', 'Description', 'What this folder of work is about.', 3, 8)}
          {field('audience', 'Audience', "Who you're writing for.", 2, 6)}
          {field('voice', 'Voice', 'How the prose should sound.', 2, 6)}
          {field('research_conventions', 'Source conventions', defaultResearchConventions, 3, 10)}
          <Group justify="space-between">
            <Text size="sm">{saved ? 'Saved.' : dirty ? 'Unsaved changes' : ''}</Text>
            <Group>
              <Button variant="default" disabled={!dirty || saving} onClick={() => setForm(initial)}>
                Discard
              </Button>
              <Button disabled={!dirty} loading={saving} onClick={() => void save()}>
                Save
              </Button>
            </Group>
          </Group>
          <Divider />
          <Text fw={600}>Documents</Text>
          {docs.length === 0 ? (
            <Text size="sm">No documents in this folder yet.</Text>
          ) : (
            docs.map((d) => (
              <Card
                key={d.relativePath}
                withBorder
                component="button"
                aria-label={`${d.title}, updated ${format(d.updated_at)}`}
                onClick={() => props.onOpenDocument(d.relativePath)}
                style={{ textAlign: 'left', cursor: 'pointer' }}
              >
                <Group gap={6} wrap="nowrap">
                  <Icon name="document" size={14} />
                  <Text>{d.title}</Text>
                </Group>
                <Text size="xs">Updated {format(d.updated_at)}</Text>
              </Card>
            ))
          )}
        </Stack>
      </div>
    </div>
  );
}
