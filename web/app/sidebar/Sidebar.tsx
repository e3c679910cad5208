// The left panel: workspace navigation, pinned items, the project folders as a tree, and the
// sources. The app frame owns the state shown here and passes it in.
import { Button, Stack, Text } from '@mantine/core';
import { startTransition, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';

import {
  GlassPanel,
  HeaderActionIcon,
  HeaderBar,
  PanelNavButton,
  PanelSection,
  type TreeExpandedState,
} from '../../ui';
import { NewProjectDialog, useWorkspaceStore, type DocumentListEntry } from '../../workspace';
import { SidebarFooter, SourcesTree, useBitsStore, useDocumentStore, useSourceImportPanel, useSourcesStore } from '../areas';
import type { MainView } from '../navigate';
import { preloadSourcesView } from '../panes';
import { DocumentTree, type DocumentTreeProps } from './DocumentTree';
import { revealDocument, revealSource } from './finderActions';
import { mergeExpansion, NEW_PROJECT_COLOUR, pinnedItems } from './treeData';

export type SectionKey = 'pinned' | 'projects' | 'sources';
export type SectionCollapseState = Record<SectionKey, boolean>;
export const DEFAULT_SECTION_COLLAPSE: SectionCollapseState = { pinned: false, projects: false, sources: false };

export interface SidebarProps {
  mainView: MainView;
  documentTreeExpandedState: TreeExpandedState;
  sectionCollapsedState: SectionCollapseState;
  selectedProjectFolderId?: string | null;
  sourceTreeExpandedState: TreeExpandedState;
  onSelectMainView: (view: MainView) => void;
  onOpenDocument: (path: string) => void;
  onDocumentTreeExpandedStateChange: (state: TreeExpandedState) => void;
  onSectionCollapsedChange: (key: SectionKey, collapsed: boolean) => void;
  onSourceTreeExpandedStateChange: (state: TreeExpandedState) => void;
  onTogglePanel: () => void;
  onOpenWorkspaceSearch: () => void;
  onOpenProject: (folderId: string) => void;
  onSelectSource: (id: string) => void;
  onOpenSourceBeside?: (id: string) => void;
  onRequestCreateDocument: (folderId: string) => void;
  onExportDocument: (path: string) => void;
  showTasks?: boolean;
  showDialogues?: boolean;
}

/** A document tree over the workspace's list, which it reads itself. */
function DocumentTreeOfList(props: Omit<DocumentTreeProps, 'documents'>) {
  const documents = useWorkspaceStore((s) => s.documents);
  return <DocumentTree {...props} documents={documents} />;
}

export function Sidebar(props: SidebarProps) {
  const { mainView, showTasks = true, showDialogues = false } = props;
  const workspace = useWorkspaceStore((s) => s.workspace);
  // Only the pinned documents of the list: a new list (every listing of a large workspace)
  // leaves the panel alone, and the trees read the list themselves.
  const pinnedDocuments = useWorkspaceStore(
    useShallow((s) => (workspace ? pinnedItems(workspace.settings.pinned_refs, workspace.folders, s.documents).documents : [])),
  );
  const openWorkspaceDialog = useWorkspaceStore((s) => s.openWorkspaceDialog);
  const bitCount = useBitsStore((s) => s.bits.length);
  const openPath = useDocumentStore((s) => s.selectedRelativePath);
  const sources = useSourcesStore((s) => s.sources);
  const selectedSourceId = useSourcesStore((s) => s.selectedSourceId);
  const [newProjectOpened, setNewProjectOpened] = useState(false);
  // A PDF imported here is shown in the sources view once it is in. The view is rendered as a
  // transition, in short slices: drawn at once, a long PDF's view held the page for a while.
  const sourceImport = useSourceImportPanel({
    workspacePath: workspace?.rootPath ?? null,
    onCreated: (source) => startTransition(() => props.onSelectSource(source.id)),
    onPdfImportStarted: preloadSourcesView,
  });

  const header = (
    <HeaderBar
      area="left"
      trailing={
        <>
          {workspace && <HeaderActionIcon icon="search" label="Search Workspace" flipX onClick={props.onOpenWorkspaceSearch} />}
          <HeaderActionIcon icon="sidebar" label="Hide" onClick={props.onTogglePanel} />
        </>
      }
    />
  );
  const footer = <SidebarFooter settingsActive={mainView === 'settings'} onOpenSettings={() => props.onSelectMainView('settings')} />;

  if (!workspace) {
    return (
      <GlassPanel variant="glass" scrollFade="bottom" header={header} footer={footer}>
        <Stack gap={6} p="md" align="flex-start">
          <Text fw={600}>No workspace</Text>
          <Text size="sm" c="var(--text-secondary)">
            Choose a local folder to start.
          </Text>
          <Button size="xs" variant="default" onClick={() => void openWorkspaceDialog()}>
            Choose Folder
          </Button>
        </Stack>
      </GlassPanel>
    );
  }

  const store = useWorkspaceStore.getState();
  const root = workspace.rootPath;
  const folders = workspace.folders;
  const pinnedRefs = workspace.settings.pinned_refs;
  const pinned = { folders: pinnedItems(pinnedRefs, folders, []).folders, documents: pinnedDocuments };
  const pinnedFolderIds = new Set(pinned.folders.map((f) => f.id));
  const editorPath = mainView === 'editor' ? openPath : null;

  const treeHandlers: Partial<DocumentTreeProps> = {
    expandedState: props.documentTreeExpandedState,
    onExpandedStateChange: (state) => props.onDocumentTreeExpandedStateChange(mergeExpansion(props.documentTreeExpandedState, state, folders)),
    selectedDocPath: editorPath,
    selectedFolderId: mainView === 'project' ? (props.selectedProjectFolderId ?? null) : null,
    pinnedRefs,
    onSelectDocument: props.onOpenDocument,
    onRenameFolder: (id, name) => void store.renameFolder(id, name),
    onRenameDocument: (path, title) => void store.renameDocument(path, title),
    onMoveDocument: (path, folderId) => void store.moveDocument(path, folderId),
    onRequestCreateDocumentInFolder: props.onRequestCreateDocument,
    onOpenProject: props.onOpenProject,
    onExportDocument: props.onExportDocument,
    onShowDocumentInFinder: (path) => void revealDocument(root, path),
    onPersistFolderDelete: (id) => void store.deleteFolder(id),
    defaultFolderId: workspace.settings.default_folder_id ?? null,
    onPersistDocumentDelete: (path) => void store.deleteDocument(path),
    onTogglePin: (ref) => void store.togglePin(ref),
  };

  const pinnedDocButton = (doc: DocumentListEntry) => (
    <PanelNavButton key={doc.id} label={doc.title} icon="document" active={editorPath === doc.relativePath} onClick={() => props.onOpenDocument(doc.relativePath)} />
  );

  return (
    <GlassPanel variant="glass" scrollFade="bottom" header={header} footer={footer} panelProps={{ 'aria-label': 'Sidebar' }}>
      <PanelSection title="Workspace">
        <PanelNavButton label="Recent" icon="clock" active={mainView === 'recent'} onClick={() => props.onSelectMainView('recent')} />
        <PanelNavButton label="Bits" icon="note" count={bitCount} active={mainView === 'bits'} onClick={() => props.onSelectMainView('bits')} />
        {showTasks && <PanelNavButton label="Tasks" icon="task-list" active={mainView === 'tasks'} onClick={() => props.onSelectMainView('tasks')} />}
        {showDialogues && (
          <PanelNavButton label="Dialogues" icon="sparkle-bold" active={mainView === 'dialogues'} onClick={() => props.onSelectMainView('dialogues')} />
        )}
      </PanelSection>
      {(pinned.folders.length > 0 || pinned.documents.length > 0) && (
        <PanelSection
          title="Pinned"
          collapsible
          collapsed={props.sectionCollapsedState.pinned}
          onCollapsedChange={(collapsed) => props.onSectionCollapsedChange('pinned', collapsed)}
        >
          {pinned.folders.length > 0 && <DocumentTreeOfList {...treeHandlers} ariaLabel="Pinned" folders={pinned.folders} />}
          {pinned.documents.map(pinnedDocButton)}
        </PanelSection>
      )}
      <PanelSection
        title="Projects"
        collapsible
        collapsed={props.sectionCollapsedState.projects}
        onCollapsedChange={(collapsed) => props.onSectionCollapsedChange('projects', collapsed)}
        action={{ icon: 'plus', label: 'New Project', onClick: () => setNewProjectOpened(true) }}
      >
        <DocumentTreeOfList {...treeHandlers} ariaLabel="Projects" folders={folders.filter((f) => !pinnedFolderIds.has(f.id))} />
      </PanelSection>
      <PanelSection
        title="Sources"
        collapsible
        collapsed={props.sectionCollapsedState.sources}
        onCollapsedChange={(collapsed) => props.onSectionCollapsedChange('sources', collapsed)}
        action={{ icon: 'plus', label: 'Add source', menuItems: sourceImport.menuItems }}
      >
        <SourcesTree
          active={mainView === 'sources'}
          expandedState={props.sourceTreeExpandedState}
          onExpandedStateChange={props.onSourceTreeExpandedStateChange}
          sources={sources}
          selectedSourceId={selectedSourceId}
          onSelectSource={props.onSelectSource}
          {...(props.onOpenSourceBeside ? { onOpenSourceBeside: props.onOpenSourceBeside } : {})}
          onRenameSource={async (id, title) => (await useSourcesStore.getState().updateSourceMetadata(root, id, { title })) !== null}
          onShowSourceInFinder={(id) => {
            const source = useSourcesStore.getState().sources.find((s) => s.id === id);
            if (source) void revealSource(root, source);
          }}
          onPersistSourceDelete={(id) => void useSourcesStore.getState().deleteSource(root, id)}
        />
      </PanelSection>
      {sourceImport.modal}
      <NewProjectDialog
        opened={newProjectOpened}
        onClose={() => setNewProjectOpened(false)}
        onCreate={(name) => useWorkspaceStore.getState().createFolder(name, NEW_PROJECT_COLOUR)}
      />
    </GlassPanel>
  );
}
