// The sidebar's sources: one row per source, in folders where a source file lies in a subfolder
// of `sources/`. The tree only presents and forwards; every change is made by its caller.
import { TextInput } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';

import { invokePlugin, isShell } from '../core';
import {
  EmptyNote,
  flattenMenuGroups,
  Icon,
  type MenuEntry,
  ModalForm,
  RowMenu,
  type TreeExpandedState,
  type TreeNodeData,
  TreeRow,
  TreeView,
} from '../ui';
import type { SourceRecord } from '../workspace';

export const SOURCE_NODE_PREFIX = 'source:';
export const FOLDER_NODE_PREFIX = 'source-folder:';

const instant = (text: string | undefined): number => {
  const time = text ? Date.parse(text) : Number.NaN;
  return Number.isNaN(time) ? 0 : time;
};

/** The folder segments of a source path below `sources/`, the last one being the file. */
function pathSegments(path: string): string[] {
  const normal = path.replace(/\\/gu, '/');
  if (!normal.startsWith('sources/')) {
    const parts = normal.split('/').filter((p) => p !== '');
    return [parts[parts.length - 1] ?? normal];
  }
  return normal
    .slice('sources/'.length)
    .split('/')
    .filter((p) => p !== '');
}

/** The root's nodes: newest first, folders made as they are first met. */
export function buildSourceTree(sources: readonly Pick<SourceRecord, 'id' | 'title' | 'path' | 'updated_at'>[]): TreeNodeData[] {
  const ordered = [...sources].sort((a, b) => instant(b.updated_at) - instant(a.updated_at) || a.title.localeCompare(b.title));
  const root: TreeNodeData[] = [];
  const folders = new Map<string, TreeNodeData>();
  for (const source of ordered) {
    const segments = pathSegments(source.path);
    let children = root;
    let folderPath = '';
    for (const name of segments.slice(0, -1)) {
      folderPath = folderPath === '' ? name : `${folderPath}/${name}`;
      let folder = folders.get(folderPath);
      if (!folder) {
        folder = { label: name, value: `${FOLDER_NODE_PREFIX}${folderPath}`, nodeProps: { kind: 'folder' }, children: [] };
        folders.set(folderPath, folder);
        children.push(folder);
      }
      children = folder.children as TreeNodeData[];
    }
    children.push({ label: source.title, value: `${SOURCE_NODE_PREFIX}${source.id}`, nodeProps: { kind: 'source', sourceId: source.id } });
  }
  return root;
}

/** The system confirmation; outside the desktop app, the browser's. */
export async function confirmDelete(message: string): Promise<boolean> {
  if (!isShell) return window.confirm(message);
  return invokePlugin<boolean>('dialog', 'message', { message, kind: 'warning', okLabel: 'Delete', cancelLabel: 'Cancel' });
}

export interface SourcesTreeProps {
  active: boolean;
  expandedState?: TreeExpandedState;
  onExpandedStateChange?: (state: TreeExpandedState) => void;
  selectedSourceId: string | null;
  sources: readonly SourceRecord[];
  onSelectSource: (id: string) => void;
  onOpenSourceBeside?: (id: string) => void;
  onRenameSource?: (id: string, title: string) => Promise<boolean>;
  onShowSourceInFinder?: (id: string) => void;
  onPersistSourceDelete?: (id: string) => void;
  /** The confirmation asked before a delete (the system one unless given). */
  confirm?: (message: string) => Promise<boolean>;
}

export function SourcesTree(props: SourcesTreeProps) {
  const { sources, active, selectedSourceId } = props;
  const data = buildSourceTree(sources);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ source: SourceRecord | null; opened: boolean }>({ source: null, opened: false });
  const editingRef = useRef(editing);
  editingRef.current = editing;
  const confirm = props.confirm ?? confirmDelete;

  const hasActions = Boolean(props.onOpenSourceBeside || props.onRenameSource || props.onShowSourceInFinder || props.onPersistSourceDelete);
  // The dialogs open on the next turn of the event loop, after the menu has closed.
  const later = (action: () => void) => () => {
    setMenuFor(null);
    setTimeout(action, 0);
  };

  const menuItems = (source: SourceRecord): MenuEntry[] =>
    flattenMenuGroups([
      {
        id: 'source-primary',
        items: [props.onOpenSourceBeside && { id: 'open-beside', label: 'Open to the side', leftIcon: 'pop-out', onSelect: () => (setMenuFor(null), props.onOpenSourceBeside?.(source.id)) }],
      },
      {
        id: 'source-organize',
        items: [props.onRenameSource && { id: 'rename', label: 'Rename', leftIcon: 'pencil', onSelect: later(() => setEditing({ source, opened: true })) }],
      },
      {
        id: 'source-file',
        items: [props.onShowSourceInFinder && { id: 'show-in-finder', label: 'Show in file manager', leftIcon: 'folder-open', onSelect: () => (setMenuFor(null), props.onShowSourceInFinder?.(source.id)) }],
      },
      {
        id: 'source-destructive',
        items: [
          props.onPersistSourceDelete && {
            id: 'delete',
            label: 'Delete',
            leftIcon: 'trash',
            color: 'red',
            onSelect: later(() => {
              void confirm(`Delete source "${source.title}"? This cannot be undone.`).then((yes) => {
                if (yes) props.onPersistSourceDelete?.(source.id);
              });
            }),
          },
        ],
      },
    ]);

  return (
    <>
      <TreeView
        data={data}
        ariaLabel="Sources"
        // The selection is the open source's: back in the list, no row stays selected.
        selectedValue={active && selectedSourceId ? `${SOURCE_NODE_PREFIX}${selectedSourceId}` : null}
        expandedState={props.expandedState}
        onExpandedStateChange={props.onExpandedStateChange}
        emptyState={<EmptyNote>No sources yet.</EmptyNote>}
        renderLeaf={(leaf) => {
          const kind = leaf.node.nodeProps?.kind;
          if (kind === 'folder') {
            return (
              <TreeRow
                kind="folder"
                isFolder
                hasChildren={leaf.hasChildren}
                elementProps={leaf.elementProps}
                icon={<SourceTreeIcon kind="folder" open={leaf.expanded && leaf.hasChildren} />}
                label={leaf.node.label}
              />
            );
          }
          const id = leaf.node.nodeProps?.sourceId as string;
          const record = sources.find((s) => s.id === id);
          const row = (action?: React.ReactNode, onContextMenu?: (event: React.MouseEvent<HTMLElement>) => void) => (
            <TreeRow
              kind="source"
              selected={active && id === selectedSourceId}
              menuOpened={menuFor === id}
              elementProps={leaf.elementProps}
              icon={<SourceTreeIcon kind="source" />}
              label={leaf.node.label}
              action={action}
              onActivate={() => props.onSelectSource(id)}
              onContextMenu={onContextMenu}
            />
          );
          if (!record || !hasActions) return row();
          return (
            <RowMenu
              items={menuItems(record)}
              label={`More actions for ${leaf.node.label}`}
              menuOpened={menuFor === id}
              onMenuOpenedChange={(opened) => setMenuFor(opened ? id : null)}
            >
              {(action, onContextMenu) => row(action, onContextMenu)}
            </RowMenu>
          );
        }}
      />
      {props.onRenameSource && (
        <EditSourceDialog
          opened={editing.opened}
          source={editing.source}
          onClose={() => setEditing((e) => ({ ...e, opened: false }))}
          onExitTransitionEnd={() => {
            if (!editingRef.current.opened) setEditing({ source: null, opened: false });
          }}
          onSave={async (title) => {
            const source = editingRef.current.source;
            if (!source) return;
            if (await props.onRenameSource?.(source.id, title)) setEditing((e) => ({ ...e, opened: false }));
          }}
        />
      )}
    </>
  );
}

const ICON_SIZE = { width: 'var(--sidebar-row-icon-size)', height: 'var(--sidebar-row-icon-size)' };

function SourceTreeIcon({ kind, open }: { kind: 'folder' | 'source'; open?: boolean }) {
  if (kind === 'folder') return <Icon name={open ? 'folder-open' : 'folder'} style={{ ...ICON_SIZE, color: 'var(--text-tertiary)' }} />;
  return <Icon name="book" style={{ ...ICON_SIZE, color: 'var(--text-secondary)' }} />;
}

export interface EditSourceDialogProps {
  opened: boolean;
  source: SourceRecord | null;
  onClose: () => void;
  onExitTransitionEnd?: () => void;
  onSave: (title: string) => unknown;
}

export function EditSourceDialog({ opened, source, onClose, onExitTransitionEnd, onSave }: EditSourceDialogProps) {
  const [title, setTitle] = useState(source?.title ?? '');
  useEffect(() => {
    setTitle(source?.title ?? '');
  }, [source?.id, source?.title]);
  return (
    <ModalForm
      opened={opened && source !== null}
      title="Edit source"
      onClose={onClose}
      onExitTransitionEnd={onExitTransitionEnd}
      onSubmit={() => {
        if (title.trim() !== '') void onSave(title);
      }}
      primaryAction={{ label: 'Save', disabled: title.trim() === '' }}
    >
      <TextInput label="Title" value={title} onChange={(event) => setTitle(event.currentTarget.value)} data-autofocus />
    </ModalForm>
  );
}
