// Project briefs: projects.json, one brief a folder, and the AGENTS.md each brief renders into
// its folder.
import { atomicWrite } from '../atomicWrite';
import { renderAgentsMd } from '../briefs';
import { sha256Hex } from '../hash';
import { agentsPathFor, workspaceFiles } from '../paths';
import { ProjectBrief, ProjectsFile } from '../schemas';
import { errorText, log } from './base';
import type { CollectionSpec, StorageKit } from './collections';

const PROJECTS: CollectionSpec<typeof ProjectBrief> = {
  path: workspaceFiles.projects,
  fileSchema: ProjectsFile,
  key: 'projects',
  record: ProjectBrief,
  scope: 'projects',
  idOf: (r) => (r as { folder_id?: unknown } | null)?.folder_id,
};

export function createProjectBriefOps(kit: StorageKit) {
  const { fs, abs, readOr, register, exclusive, assertInsideWorkspace, readCollectionText, parseCollectionText, writeCollectionFileNow } = kit;

  async function loadProjects(root: string): Promise<{ projects: ProjectBrief[] } | null> {
    const text = await readCollectionText(root, PROJECTS);
    if (text === null) return null;
    try {
      return { projects: parseCollectionText(PROJECTS, text).records };
    } catch (error) {
      log.warn('loadProjects.parse_failed', { error: errorText(error) });
      return null;
    }
  }
  const saveProjects = async (root: string, file: { projects: readonly ProjectBrief[] }): Promise<void> => {
    await exclusive(root, PROJECTS.path, () => writeCollectionFileNow(root, PROJECTS, { projects: file.projects }));
  };

  async function readAgentsMd(root: string, folderName: string): Promise<{ body: string; sha: string } | null> {
    const body = await readOr<string | null>(() => fs.readText(abs(root, agentsPathFor(folderName))), () => null);
    return body === null ? null : { body, sha: sha256Hex(body) };
  }

  async function writeAgentsMdForBrief(root: string, folderName: string, brief: ProjectBrief): Promise<string | null> {
    const path = agentsPathFor(folderName);
    const text = renderAgentsMd(brief, folderName);
    return exclusive(root, path, async () => {
      if (text === '') {
        await assertInsideWorkspace(root, path, 'delete')
          .then(() => fs.remove(abs(root, path)))
          .catch(() => {});
        return null;
      }
      const { hash } = await atomicWrite(fs, root, path, text, { mark: true, registerSelfWrite: register });
      return hash;
    });
  }

  return { loadProjects, saveProjects, readAgentsMd, writeAgentsMdForBrief };
}

export type ProjectBriefOps = ReturnType<typeof createProjectBriefOps>;
