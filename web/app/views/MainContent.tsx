// The main area: the view the writer chose in the sidebar, or the first-run view while no
// workspace is open.
import type { ComponentProps, ReactElement } from 'react';

import { type BootstrapError, type OpenedWorkspace, useWorkspaceStore } from '../../workspace';
import type { FrameActions } from '../frameActions';
import type { FrameState } from '../frameState';
import { BitsPane, DialoguesPane, SettingsView, SourcePane, TasksPane } from '../panes';
import { NoWorkspaceView } from '../sidebar/NoWorkspaceView';
import { RecentView } from '../sidebar/RecentView';
import { ProjectPage } from './ProjectPage';

export interface MainContentProps {
  frame: FrameState;
  actions: FrameActions;
  workspace: OpenedWorkspace | null;
  bootstrapError: BootstrapError | null;
  rightShown: boolean;
  selectedSourceId: string | null;
  /** The editor view, shown for the editor and for any view not listed here. */
  editor: ReactElement;
}

/**
 * The first-run view with the workspace store's loading state, read here: the frame around it
 * does not render again each time a workspace starts or ends loading.
 */
function NoWorkspaceOfStore(props: Omit<ComponentProps<typeof NoWorkspaceView>, 'loading'>) {
  const loading = useWorkspaceStore((s) => s.loading);
  return <NoWorkspaceView {...props} loading={loading} />;
}

export function MainContent({ frame, actions, workspace, bootstrapError, rightShown, selectedSourceId, editor }: MainContentProps): ReactElement | null {
  const { mainView, leftOpened, setLeftOpened, sourceFocus, projectFolderId, setProjectDirty } = frame;
  const { openDocument, openDocumentFromCitation, openSourceInView, showCapture, toggleRightPanel, focusSourceFor, resumeDialogue } = actions;
  const toggleLeftPanel = () => setLeftOpened((o) => !o);
  if (!workspace && mainView !== 'settings')
    return (
      <NoWorkspaceOfStore
        leftPanelOpened={leftOpened}
        bootstrapError={bootstrapError}
        onOpenWorkspace={() => void useWorkspaceStore.getState().openWorkspaceDialog()}
        onRetry={() => void useWorkspaceStore.getState().restoreOrBootstrap()}
        onStartFresh={() => void useWorkspaceStore.getState().forgetCachedAndBootstrap()}
        onToggleLeftPanel={toggleLeftPanel}
      />
    );
  switch (mainView) {
    case 'recent':
      return (
        <RecentView
          leftPanelOpened={leftOpened}
          onToggleLeftPanel={toggleLeftPanel}
          onOpenDocument={(path) => void openDocument(path)}
          onOpenSource={openSourceInView}
        />
      );
    case 'bits':
      return (
        <BitsPane
          leftPanelOpened={leftOpened}
          onToggleLeftPanel={toggleLeftPanel}
          onCreateBit={showCapture}
          onPromoted={(path) => {
            void useWorkspaceStore
              .getState()
              .refreshDocuments()
              .then(() => openDocument(path));
          }}
        />
      );
    case 'sources':
      return (
        <SourcePane
          leftPanelOpened={leftOpened}
          rightPanelOpened={rightShown}
          onToggleLeftPanel={toggleLeftPanel}
          onToggleRightPanel={toggleRightPanel}
          focusTarget={sourceFocus}
          onFocusAnnotation={(id) => focusSourceFor(selectedSourceId, id)}
          onOpenDocumentFromCitation={(path, annotationId) => void openDocumentFromCitation(path, annotationId)}
        />
      );
    case 'tasks':
      return <TasksPane leftPanelOpened={leftOpened} onToggleLeftPanel={toggleLeftPanel} />;
    case 'dialogues':
      return <DialoguesPane leftPanelOpened={leftOpened} onToggleLeftPanel={toggleLeftPanel} onResume={(threadId) => void resumeDialogue(threadId)} />;
    case 'settings':
      return <SettingsView leftPanelOpened={leftOpened} onToggleLeftPanel={toggleLeftPanel} />;
    case 'project':
      return (
        <ProjectPage
          workspace={workspace}
          folderId={projectFolderId}
          leftPanelOpened={leftOpened}
          onToggleLeftPanel={toggleLeftPanel}
          onDirtyChange={setProjectDirty}
          onOpenDocument={(path) => {
            setProjectDirty(false);
            void openDocument(path);
          }}
        />
      );
    default:
      return editor;
  }
}
