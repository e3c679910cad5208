// The inquiry overview of a document (its inquiry, the snapshot graph, its linked tasks), the
// retreat dialog and the document title menu that opens the overview.
import { Divider, Stack, Text, Textarea, TextInput } from '@mantine/core';
import { useEffect, useMemo, useState } from 'react';

import { notifications, revealItemInDir } from '../../core';
import { confirmAction } from '../../core/confirm';
import { formatDate, useDocumentStore, useTasksStore } from '../../editor';
import {
  ActionIcon,
  AppModal,
  flattenMenuGroups,
  type MenuGroup,
  MenuPopover,
  ModalForm,
  TextareaModal,
  TitleMenu,
} from '../../ui';
import { inquiryEvidence, joinPath, useWorkspaceStore, type DocumentRecord, type InquiryCommit } from '../../workspace';
import { assistantReaders } from '../hooks';
import { graphLines } from './graph';
import { InquiryGraph } from './InquiryGraph';
import { commitsForDocument, liveDocumentAnnotations } from './inquiryLog';
import { useInquiryLogStore } from './stores';

const blankAsNull = (text: string | null | undefined): string | null => {
  const t = (text ?? '').trim();
  return t === '' ? null : t;
};

export interface RetreatDialogProps {
  opened: boolean;
  onClose: () => void;
  target: InquiryCommit | null;
  rootPath: string | null;
  onRetreated: () => void;
}

export function RetreatDialog({ opened, onClose, target, rootPath, onRetreated }: RetreatDialogProps) {
  const [why, setWhy] = useState('');
  const [working, setWorking] = useState(false);
  useEffect(() => {
    if (opened) setWhy('');
  }, [opened]);
  const retreat = async () => {
    if (!target || !rootPath || why.trim() === '') return;
    setWorking(true);
    try {
      const left = await useInquiryLogStore.getState().retreatAndFork(rootPath, target.id, { why: why.trim() });
      if (left) onRetreated();
    } finally {
      setWorking(false);
    }
  };
  const inquiry = (target?.inquiry_text ?? '').trim();
  return (
    <TextareaModal
      opened={opened}
      onClose={onClose}
      title="Retreat to this snapshot"
      size="md"
      textareaLabel="Why are you leaving this line?"
      value={why}
      onValueChange={setWhy}
      textareaProps={{
        minRows: 3,
        maxRows: 8,
        autoFocus: true,
        label: 'Why are you leaving this line?',
        placeholder: 'What did this line miss? Your current draft is kept as an abandoned line you can return to.',
      }}
      aboveTextarea={
        target && (
          <Stack gap={2}>
            <Text size="xs" c="dimmed">
              {formatDate(target.committed_at, 'display')}
            </Text>
            {inquiry !== '' && <Text size="sm">{inquiry}</Text>}
          </Stack>
        )
      }
      onSubmit={() => void retreat()}
      primaryAction={{ label: 'Retreat', loading: working, disabled: why.trim() === '' || !rootPath }}
      cancelAction={{ label: 'Cancel', onClick: onClose }}
    />
  );
}

/** The "Rename Document" form; renames through the workspace store and closes on success. */
function RenameDocumentForm({ opened, title, path, onClose }: { opened: boolean; title: string; path: string | null; onClose: () => void }) {
  const [value, setValue] = useState(title);
  const [working, setWorking] = useState(false);
  useEffect(() => {
    if (opened) setValue(title);
  }, [opened, title]);
  return (
    <ModalForm
      opened={opened}
      onClose={onClose}
      title="Rename Document"
      onSubmit={async () => {
        if (value.trim() === '') return;
        setWorking(true);
        try {
          if (path && (await useWorkspaceStore.getState().renameDocument(path, value.trim()))) onClose();
        } finally {
          setWorking(false);
        }
      }}
      primaryAction={{ label: 'Rename', loading: working, disabled: value.trim() === '' }}
    >
      <TextInput label="Document title" value={value} data-autofocus onChange={(e) => setValue(e.currentTarget.value)} />
    </ModalForm>
  );
}

function deleteDocument(title: string, path: string): void {
  if (!confirmAction(`Delete "${title}"? This cannot be undone.`)) return;
  void useWorkspaceStore.getState().deleteDocument(path);
}

export interface InquiryOverviewDialogProps {
  opened: boolean;
  onClose: () => void;
  document: DocumentRecord | null;
  selectedRelativePath: string | null;
  onExportDocument?: (relativePath: string) => void;
}

export function InquiryOverviewDialog({ opened, onClose, document, selectedRelativePath, onExportDocument }: InquiryOverviewDialogProps) {
  const workspace = useWorkspaceStore((s) => s.workspace);
  const root = workspace?.rootPath ?? null;
  const commits = useInquiryLogStore((s) => s.commits);
  const allTasks = useTasksStore((s) => s.allTasks);
  const [edit, setEdit] = useState('');
  const [reason, setReason] = useState('');
  const [changeOpen, setChangeOpen] = useState(false);
  const [retreatTarget, setRetreatTarget] = useState<InquiryCommit | null>(null);
  const [renameOpen, setRenameOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [preparing, setPreparing] = useState(false);

  useEffect(() => {
    if (!opened) return;
    setEdit(document?.inquiry ?? '');
    setChangeOpen(false);
    setRetreatTarget(null);
    setRenameOpen(false);
    setReason('');
    if (root && useTasksStore.getState().rootPath !== root) void useTasksStore.getState().loadTasks(root);
    // Reset on each opening only, not on every edit of the record.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [opened]);

  const documentId = document?.id ?? null;
  const lines = useMemo(
    () => (documentId ? graphLines(commits, documentId, document?.inquiry_base) : { current: null, abandoned: [] }),
    [commits, documentId, document?.inquiry_base],
  );
  if (!document) return null;

  const saved = blankAsNull(document.inquiry);
  const edited = blankAsNull(edit);
  const dirty = saved !== edited;
  const newest = commitsForDocument(commits, document.id)[0] ?? null;
  const drift = edited !== null && newest !== null && edited !== blankAsNull(newest.inquiry_text);
  const annotations = assistantReaders().annotations();
  const hasContent =
    document.body.trim() !== '' ||
    liveDocumentAnnotations(annotations, document.id).length > 0 ||
    inquiryEvidence(annotations, document.id).length > 0;
  const nestedOpen = changeOpen || retreatTarget !== null || renameOpen;

  const saveChange = async (why?: string) => {
    if (!root) return;
    setSaving(true);
    try {
      const commit = await useInquiryLogStore
        .getState()
        .saveInquiryChange(root, { documentId: document.id, fromInquiry: saved, toInquiry: edited, ...(why ? { why } : {}) });
      if (commit) {
        setChangeOpen(false);
        setReason('');
      }
    } finally {
      setSaving(false);
    }
  };
  const onSave = () => {
    if (!dirty) return;
    if (saved !== null || edited === null || hasContent) setChangeOpen(true);
    else void saveChange();
  };
  const onSnapshot = async () => {
    if (!root) return;
    setPreparing(true);
    try {
      if (await useInquiryLogStore.getState().snapshotCurrentState(root)) notifications.notifySuccess('Snapshot saved');
    } finally {
      setPreparing(false);
    }
  };
  const close = () => {
    if (nestedOpen) return;
    if (dirty && !confirmAction('Discard the unsaved inquiry edit?')) return;
    onClose();
  };
  const path = selectedRelativePath;
  const linkedTasks = allTasks.filter(
    (t) => !t.deleted_at && t.status === 'open' && t.links.some((l) => l.type === 'document' && l.document_id === document.id),
  );
  const actions: MenuGroup[] = [
    { id: 'doc', items: [{ id: 'rename', label: 'Rename', leftIcon: 'pencil', disabled: !path || renameOpen, onSelect: () => setRenameOpen(true) }] },
    { id: 'file', items: [{ id: 'export', label: 'Export', leftIcon: 'export', disabled: !path || !onExportDocument, onSelect: () => path && onExportDocument?.(path) }] },
    { id: 'danger', items: [{ id: 'delete', label: 'Delete', leftIcon: 'trash', color: 'red', disabled: !path, onSelect: () => path && setTimeout(() => deleteDocument(document.title, path), 0) }] },
  ];

  return (
    <>
      <AppModal
        opened={opened}
        onClose={close}
        closeOnEscape={!nestedOpen}
        title={document.title}
        size="lg"
        headerActions={
          <MenuPopover items={flattenMenuGroups(actions)} withinPortal target={<ActionIcon icon="more-vertical" label="Document actions" variant="subtle" />} />
        }
      >
        <Stack gap="sm" data-testid="inquiry-overview">
          <Textarea
            aria-label="Inquiry"
            autosize
            minRows={3}
            maxRows={10}
            placeholder="What are you investigating?"
            value={edit}
            onChange={(e) => setEdit(e.currentTarget.value)}
          />
          {drift && (
            <Text size="xs" c="dimmed">
              Your question shifted since the last snapshot.
            </Text>
          )}
          <InquiryGraph
            lines={lines}
            currentInquiryText={edit}
            dirty={dirty}
            saving={saving}
            preparing={preparing}
            canSnapshot={Boolean(root)}
            onSave={onSave}
            onSnapshot={() => void onSnapshot()}
            onRetreat={setRetreatTarget}
          />
          <Divider />
          <section aria-label="Tasks">
            <Text fw={600} size="sm" mb={4}>
              Tasks
            </Text>
            {linkedTasks.length === 0 ? (
              <Text size="sm" c="dimmed">
                No linked tasks yet.
              </Text>
            ) : (
              <Stack gap={6}>
                {linkedTasks.map((t) => (
                  <div key={t.id} className="squircle-base" style={{ padding: '6px 10px', background: 'var(--surface-raised, rgba(127,127,127,0.06))', borderRadius: 8 }}>
                    <Text size="xs" c="dimmed">
                      {t.created_by === 'claude' ? 'Suggested in chat' : 'Added by you'}
                    </Text>
                    <Text size="sm" lineClamp={3}>
                      {t.description}
                    </Text>
                  </div>
                ))}
              </Stack>
            )}
          </section>
        </Stack>
      </AppModal>
      <TextareaModal
        opened={changeOpen}
        onClose={() => {
          if (confirmAction('Cancel this inquiry change? The edit will stay unsaved.')) setChangeOpen(false);
        }}
        title="Save inquiry change"
        withCloseButton
        textareaLabel="Why (optional)"
        value={reason}
        onValueChange={setReason}
        textareaProps={{ minRows: 2, maxRows: 6, autoFocus: true, label: 'Why (optional)', placeholder: 'Why this shift? What did the old framing miss? (optional)' }}
        onSubmit={() => void saveChange(reason.trim() || undefined)}
        primaryAction={{ label: 'Save', loading: saving, disabled: !root }}
        secondaryAction={{ label: 'Skip', disabled: saving, onClick: () => void saveChange() }}
        cancelAction={false}
      />
      <RetreatDialog
        opened={retreatTarget !== null}
        onClose={() => setRetreatTarget(null)}
        target={retreatTarget}
        rootPath={root}
        onRetreated={() => {
          setRetreatTarget(null);
          onClose();
        }}
      />
      <RenameDocumentForm opened={renameOpen} title={document.title} path={path} onClose={() => setRenameOpen(false)} />
    </>
  );
}

export interface DocumentTitleMenuProps {
  opened: boolean;
  onOpenedChange: (opened: boolean) => void;
  onExportDocument: (relativePath: string) => void;
  /** Opens the inquiry overview of the open document. */
  onOpenOverview: () => void;
}

/** The open document's title chip: its overview, pin, rename, export, reveal and delete. */
export function DocumentTitleMenu({ opened, onOpenedChange, onExportDocument, onOpenOverview }: DocumentTitleMenuProps) {
  const document = useDocumentStore((s) => s.document);
  const path = useDocumentStore((s) => s.selectedRelativePath) || null;
  const workspace = useWorkspaceStore((s) => s.workspace);
  const commits = useInquiryLogStore((s) => s.commits);
  const pending = useInquiryLogStore((s) => s.pendingReTriage);
  const [renameOpen, setRenameOpen] = useState(false);
  if (!document) return null;
  const inquiry = (document.inquiry ?? '').trim();
  const newest = commitsForDocument(commits, document.id)[0];
  const attention =
    (inquiry !== '' && inquiry !== (newest?.inquiry_text ?? '').trim()) ||
    (pending !== null && pending.documentId === document.id && pending.edgeAnnotationIds.length > 0);
  const pinned = Boolean(workspace?.settings.pinned_refs?.some((r) => r.kind === 'document' && r.id === document.id));
  const title = document.title || 'Untitled document';
  const groups: MenuGroup[] = [
    { id: 'overview', items: [{ id: 'overview', label: 'Overview', leftIcon: 'lightbulb', onSelect: onOpenOverview }] },
    {
      id: 'organize',
      items: [
        workspace && {
          id: 'pin',
          label: pinned ? 'Unpin' : 'Pin',
          leftIcon: pinned ? 'pin-filled' : 'pin',
          onSelect: () => void useWorkspaceStore.getState().togglePin({ kind: 'document', id: document.id }),
        },
        !!path && { id: 'rename', label: 'Rename', leftIcon: 'pencil', disabled: renameOpen, onSelect: () => setRenameOpen(true) },
      ],
    },
    {
      id: 'file',
      items: [
        !!path && { id: 'export', label: 'Export', leftIcon: 'export', onSelect: () => onExportDocument(path) },
        !!path && workspace && { id: 'reveal', label: 'Show in file manager', leftIcon: 'folder-open', onSelect: () => void revealItemInDir(joinPath(workspace.rootPath, path)) },
      ],
    },
    { id: 'danger', items: [!!path && { id: 'delete', label: 'Delete', leftIcon: 'trash', color: 'red', onSelect: () => setTimeout(() => deleteDocument(title, path), 0) }] },
  ];
  return (
    <>
      <TitleMenu
        items={flattenMenuGroups(groups)}
        opened={opened}
        onOpenedChange={onOpenedChange}
        label={title}
        ariaLabel="Document actions"
        attention={attention}
        data-testid="document-title-menu"
      />
      <RenameDocumentForm opened={renameOpen} title={document.title} path={path} onClose={() => setRenameOpen(false)} />
    </>
  );
}
