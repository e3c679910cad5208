// The tree of project folders and their documents: open, rename, move by drag and drop, pin,
// export, reveal and delete.
import { useCallback, useMemo, useRef, useState, type DragEvent, type MouseEvent, type ReactNode } from 'react';

import { flattenMenuGroups, Icon, RowMenu, TreeRow, TreeView, type MenuAction, type MenuGroup, type TreeExpandedState, type TreeLeafInput, type TreeNodeData } from '../../ui';
import type { DocumentListEntry, Folder } from '../../workspace';
import { AppModal, ModalFooter } from '../../ui/layout/modals';
import { RenameInput } from './RenameInput';
import { DOC_PATH_DRAG_TYPE, documentTreeData, folderNodeValue, isPinned, type PinRef } from './treeData';

export interface DocumentTreeProps {
  folders: readonly Folder[];
  documents: readonly DocumentListEntry[];
  expandedState?: TreeExpandedState;
  selectedDocPath?: string | null;
  selectedFolderId?: string | null;
  pinnedRefs?: readonly PinRef[];
  ariaLabel?: string;
  onSelectDocument?: (path: string) => void;
  onRenameFolder?: (id: string, name: string) => void;
  onRenameDocument?: (path: string, title: string) => void;
  onMoveDocument?: (path: string, folderId: string) => void;
  onRequestCreateDocumentInFolder?: (folderId: string) => void;
  onOpenProject?: (folderId: string) => void;
  onExportDocument?: (path: string) => void;
  onShowDocumentInFinder?: (path: string) => void;
  onExpandedStateChange?: (state: TreeExpandedState) => void;
  onPersistFolderDelete?: (id: string) => void;
  onPersistDocumentDelete?: (path: string) => void;
  onTogglePin?: (ref: PinRef) => void;
  /** The workspace's default folder: new documents go there, so it cannot be deleted. */
  defaultFolderId?: string | null;
}

const ROW_ICON_STYLE = { width: 'var(--sidebar-row-icon-size)', height: 'var(--sidebar-row-icon-size)' };

const later = (run: () => void) => void setTimeout(run, 0);

interface PendingDelete {
  question: string;
  remove: () => void;
}

/** The question before a delete, in the app's own dialog; deletes only on "Delete". */
function ConfirmDeleteModal({ pending, onClose }: { pending: PendingDelete | null; onClose: () => void }) {
  return (
    <AppModal opened={pending !== null} onClose={onClose} title="Delete" data-testid="confirm-delete">
      <p>{pending?.question}</p>
      <ModalFooter
        cancelAction={{ label: 'Cancel', onClick: onClose }}
        primaryAction={{
          label: 'Delete',
          color: 'red',
          onClick: () => {
            pending?.remove();
            onClose();
          },
        }}
      />
    </AppModal>
  );
}

const carriesDocPath = (event: DragEvent) => Array.from(event.dataTransfer.types).includes(DOC_PATH_DRAG_TYPE);

/** What the row menus and handlers need of a folder or document, read from its tree node. */
type RowFolder = Pick<Folder, 'id' | 'name'>;
type RowDocument = Pick<DocumentListEntry, 'id' | 'title' | 'relativePath'>;

/** Which handlers the tree was given: the rows' menus offer the actions that have one. */
const offeredActions = (p: DocumentTreeProps): string =>
  [
    p.onSelectDocument,
    p.onRenameFolder,
    p.onRenameDocument,
    p.onMoveDocument,
    p.onRequestCreateDocumentInFolder,
    p.onOpenProject,
    p.onExportDocument,
    p.onShowDocumentInFinder,
    p.onPersistFolderDelete,
    p.onPersistDocumentDelete,
    p.onTogglePin,
  ]
    .map((handler) => (handler ? '1' : '0'))
    .join('');

export function DocumentTree(latestProps: DocumentTreeProps) {
  const { folders, documents } = latestProps;
  const nodes = useRef(new WeakMap<DocumentListEntry, TreeNodeData>());
  const data = useMemo(() => documentTreeData(folders, documents, nodes.current), [folders, documents]);
  // The rows read the handlers through a ref and each row's folder or document from its node:
  // a new list (every listing of a large workspace) leaves the rows' drawing as it was, and
  // only the rows whose entries changed draw again.
  const live = useRef(latestProps);
  live.current = latestProps;
  const props = useMemo(() => new Proxy({} as DocumentTreeProps, { get: (_target, name) => live.current[name as keyof DocumentTreeProps] }), []);
  const offered = offeredActions(latestProps);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const [pendingDelete, setPendingDelete] = useState<PendingDelete | null>(null);

  /** The red Delete entry: asks after the menu has closed, and deletes only on a yes. */
  const deleteEntry = (question: string, remove: () => void): MenuAction => ({
    id: 'delete',
    label: 'Delete',
    color: 'red',
    leftIcon: 'trash',
    onSelect: () => later(() => setPendingDelete({ question, remove })),
  });

  const selectedValue = latestProps.selectedDocPath ?? (latestProps.selectedFolderId ? folderNodeValue(latestProps.selectedFolderId) : null);
  const pinnedRefs = latestProps.pinnedRefs;

  const pinEntry = (ref: PinRef, id: string) =>
    props.onTogglePin && {
      id,
      label: isPinned(pinnedRefs, ref) ? 'Unpin' : 'Pin',
      leftIcon: isPinned(pinnedRefs, ref) ? ('pin-filled' as const) : ('pin' as const),
      onSelect: () => props.onTogglePin?.(ref),
    };

  const folderMenu = (folder: RowFolder): MenuGroup[] => [
    {
      id: 'folder-primary',
      items: [
        props.onOpenProject && { id: 'view-project', label: 'View Project', leftIcon: 'folder-open', onSelect: () => props.onOpenProject?.(folder.id) },
        props.onRequestCreateDocumentInFolder && {
          id: 'add-document',
          label: 'Add Document',
          leftIcon: 'add-document',
          onSelect: () => props.onRequestCreateDocumentInFolder?.(folder.id),
        },
      ],
    },
    {
      id: 'folder-organize',
      items: [
        pinEntry({ kind: 'folder', id: folder.id }, 'pin'),
        props.onRenameFolder && { id: 'rename', label: 'Rename', leftIcon: 'pencil', onSelect: () => later(() => setRenaming(folderNodeValue(folder.id))) },
      ],
    },
    {
      id: 'folder-destructive',
      items: [
        props.onPersistFolderDelete &&
          folder.id !== props.defaultFolderId &&
          deleteEntry(`Delete folder "${folder.name}"? The folder must be empty. This cannot be undone.`, () => props.onPersistFolderDelete?.(folder.id)),
      ],
    },
  ];

  const documentMenu = (doc: RowDocument): MenuGroup[] => [
    {
      id: 'document-organize',
      items: [
        pinEntry({ kind: 'document', id: doc.id }, 'pin'),
        props.onRenameDocument && { id: 'rename', label: 'Rename', leftIcon: 'pencil', onSelect: () => later(() => setRenaming(doc.relativePath)) },
      ],
    },
    {
      id: 'document-file',
      items: [
        props.onExportDocument && { id: 'export', label: 'Export', leftIcon: 'export', onSelect: () => props.onExportDocument?.(doc.relativePath) },
        props.onShowDocumentInFinder && {
          id: 'show-in-finder',
          label: 'Show in file manager',
          leftIcon: 'folder-open',
          onSelect: () => props.onShowDocumentInFinder?.(doc.relativePath),
        },
      ],
    },
    {
      id: 'document-destructive',
      items: [
        props.onPersistDocumentDelete &&
          deleteEntry(`Delete "${doc.title}"? This cannot be undone.`, () => props.onPersistDocumentDelete?.(doc.relativePath)),
      ],
    },
  ];

  const renderLeaf = ({ node, expanded, hasChildren, elementProps, meta, selected }: TreeLeafInput) => {
    const isFolder = meta?.kind === 'folder';
    const folder: RowFolder | undefined = isFolder ? { id: String(meta?.folderId), name: node.label } : undefined;
    const doc: RowDocument | undefined = isFolder ? undefined : { id: String(meta?.id), title: node.label, relativePath: node.value };
    const icon = isFolder ? (
      <Icon name={expanded && hasChildren ? 'folder-open' : 'folder'} size={14} style={ROW_ICON_STYLE} color="var(--text-tertiary)" />
    ) : (
      <Icon name="document" size={14} style={ROW_ICON_STYLE} color="var(--text-secondary)" />
    );
    const label =
      renaming === node.value ? (
        <RenameInput
          initial={node.label}
          onCancel={() => setRenaming((current) => (current === node.value ? null : current))}
          onCommit={(value) => {
            setRenaming((current) => (current === node.value ? null : current));
            if (folder) props.onRenameFolder?.(folder.id, value);
            else if (doc) props.onRenameDocument?.(doc.relativePath, value);
          }}
        />
      ) : (
        node.label
      );
    const dropProps = folder
      ? {
          onDragOver: (event: DragEvent<HTMLDivElement>) => {
            if (!carriesDocPath(event)) return;
            event.preventDefault();
            event.dataTransfer.dropEffect = 'move';
            setDropTarget(node.value);
          },
          onDragLeave: () => setDropTarget((current) => (current === node.value ? null : current)),
          onDrop: (event: DragEvent<HTMLDivElement>) => {
            setDropTarget(null);
            const path = event.dataTransfer.getData(DOC_PATH_DRAG_TYPE);
            if (!path) return;
            event.preventDefault();
            props.onMoveDocument?.(path, folder.id);
          },
        }
      : {};
    const dragProps = doc
      ? {
          draggable: renaming !== node.value,
          onDragStart: (event: DragEvent<HTMLDivElement>) => {
            event.dataTransfer.setData(DOC_PATH_DRAG_TYPE, doc.relativePath);
            event.dataTransfer.effectAllowed = 'move';
          },
        }
      : {};
    const row = (action?: ReactNode, onContextMenu?: (event: MouseEvent<HTMLElement>) => void) => (
      <TreeRow
        kind={isFolder ? 'folder' : 'document'}
        selected={selected}
        menuOpened={menuFor === node.value}
        elementProps={elementProps}
        hasChildren={hasChildren}
        isFolder={isFolder}
        isDropTarget={dropTarget === node.value}
        icon={icon}
        label={label}
        action={action}
        onActivate={doc && renaming !== node.value ? () => props.onSelectDocument?.(doc.relativePath) : undefined}
        onContextMenu={onContextMenu}
        {...dragProps}
        {...dropProps}
      />
    );
    const groups = folder ? folderMenu(folder) : doc ? documentMenu(doc) : [];
    const items = flattenMenuGroups(groups);
    if (items.length === 0) return row();
    return (
      <RowMenu
        items={items}
        label={`More actions for ${node.label}`}
        menuOpened={menuFor === node.value}
        returnFocus={false}
        onMenuOpenedChange={(opened) => setMenuFor((current) => (opened ? node.value : current === node.value ? null : current))}
      >
        {(action, onContextMenu) => row(action, onContextMenu)}
      </RowMenu>
    );
  };

  // The rows look the same until one of these changes; the handlers are read live.
  const stableLeaf = useCallback(renderLeaf, [renaming, menuFor, dropTarget, pinnedRefs, offered]);

  return (
    <>
      <TreeView
        data={data}
        ariaLabel={props.ariaLabel ?? 'Documents'}
        expandedState={props.expandedState}
        onExpandedStateChange={props.onExpandedStateChange}
        selectedValue={selectedValue}
        renderLeaf={stableLeaf}
      />
      <ConfirmDeleteModal pending={pendingDelete} onClose={() => setPendingDelete(null)} />
    </>
  );
}
