// The project view of one folder: its brief and the documents in it.
import { formatDate } from '../areas';
import { type OpenedWorkspace, useProjectBriefStore, useWorkspaceStore } from '../../workspace';
import { ProjectView } from '../panes';

/**
 * The project view with the workspace's document list. The list is read here, not by the
 * frame: a change to it (every listing of a large workspace) then redraws this view alone.
 */
function ProjectViewOfList(props: Omit<Parameters<typeof ProjectView>[0], 'documents'>) {
  const documents = useWorkspaceStore((s) => s.documents);
  return <ProjectView {...props} documents={documents} />;
}

export interface ProjectPageProps {
  workspace: OpenedWorkspace | null;
  folderId: string | null;
  leftPanelOpened: boolean;
  onToggleLeftPanel: () => void;
  onDirtyChange: (dirty: boolean) => void;
  onOpenDocument: (path: string) => void;
}

/** The chosen folder's project view; nothing while the folder is not (or no longer) in the workspace. */
export function ProjectPage({ workspace, folderId, leftPanelOpened, onToggleLeftPanel, onDirtyChange, onOpenDocument }: ProjectPageProps) {
  const folder = workspace?.folders.find((f) => f.id === folderId);
  if (!workspace || !folder) return null;
  return (
    <ProjectViewOfList
      workspace={workspace}
      folder={folder}
      brief={useProjectBriefStore.getState().getBriefForFolder(folder.id)}
      saveBriefFields={(rootPath, briefFolderId, folderName, fields) => useProjectBriefStore.getState().saveBriefFields(rootPath, briefFolderId, folderName, fields)}
      leftPanelOpened={leftPanelOpened}
      onToggleLeftPanel={onToggleLeftPanel}
      onDirtyChange={onDirtyChange}
      onOpenDocument={onOpenDocument}
      formatDate={(iso) => formatDate(iso, 'display')}
    />
  );
}
