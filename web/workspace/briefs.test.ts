import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { AGENTS_MD_HEADER, createProjectBriefStore, extractAgentNotes, renderAgentsMd } from './briefs';
import { createNodeFs } from './fs';
import { createWorkspaceStorage } from './storage';
import type { ProjectBrief } from './schemas';

const brief = (over: Partial<ProjectBrief> = {}): ProjectBrief => ({ folder_id: 'f-1', schema_version: 1, updated_at: 't', ...over });

describe('AGENTS.md text', () => {
  it('has the header, the folder title and the non-blank sections in order', () => {
    expect(renderAgentsMd(brief({ voice: ' Plain ', description: 'About', audience: ' ', research_conventions: 'x' }), 'Drafts')).toBe(
      `${AGENTS_MD_HEADER}\n\n# Drafts\n\n## Description\nAbout\n\n## Voice\nPlain\n`,
    );
    expect(renderAgentsMd(brief({ research_conventions: 'only' }), 'Drafts')).toBe('');
  });
  it('agent notes run to the next second-level heading', () => {
    expect(extractAgentNotes('# X\n## Agent notes\n\nline 1\nline 2\n## Other\nz')).toBe('line 1\nline 2');
    expect(extractAgentNotes('## Agent notes\n  \n')).toBeUndefined();
    expect(extractAgentNotes('## Voice\nx')).toBeUndefined();
    // Written with Windows line ends: the same notes.
    expect(extractAgentNotes('# X\r\n## Agent notes\r\n\r\nline 1\r\nline 2\r\n## Other\r\nz')).toBe('line 1\nline 2');
  });
});

describe('the brief store on a real folder', () => {
  let root: string;
  let store: ReturnType<typeof createProjectBriefStore>;
  const folders = [{ id: 'f-1', name: 'Drafts' }];
  const agents = () => readFile(join(root, 'documents/Drafts/AGENTS.md'), 'utf8');

  beforeEach(async () => {
    root = await mkdtemp(join(tmpdir(), 'ws-briefs-'));
    const storage = createWorkspaceStorage(await createNodeFs(), { registerSelfWrite: () => {} });
    store = createProjectBriefStore(() => storage, () => 'now');
    await store.getState().hydrateFromDisk(root, folders);
  });
  afterEach(async () => {
    await rm(root, { recursive: true, force: true });
  });

  it('quick saves of two folders, and of two fields of one, all stay', async () => {
    const save = (folderId: string, fields: Record<string, string>) => store.getState().saveBriefFields(root, folderId, 'Drafts', fields);
    await Promise.all([save('f-1', { description: 'About' }), save('f-1', { voice: 'Plain' }), save('f-2', { description: 'Second' })]);
    const onDisk = JSON.parse(await readFile(join(root, '.tavlin/projects.json'), 'utf8')) as { projects: ProjectBrief[] };
    const summary = (list: readonly ProjectBrief[]) => list.map((b) => [b.folder_id, b.description, b.voice]).sort();
    expect(summary(onDisk.projects)).toEqual([
      ['f-1', 'About', 'Plain'],
      ['f-2', 'Second', undefined],
    ]);
    expect(summary(Object.values(store.getState().briefs))).toEqual(summary(onDisk.projects));
  });

  it('an AGENTS.md an agent writes again while its last one is taken in is taken in too, not written over', async () => {
    expect(await store.getState().saveBriefFields(root, 'f-1', 'Drafts', { description: 'About' })).toBe(true);
    const file = join(root, 'documents/Drafts/AGENTS.md');
    const withNotes = async (notes: string) => `${(await agents()).replace(/\n## Agent notes[\s\S]*$/u, '')}\n## Agent notes\n${notes}\n`;
    const storage = createWorkspaceStorage(await createNodeFs(), { registerSelfWrite: () => {} });
    // The second write lands once the first has been read, before the program writes the file.
    let reads = -1;
    const racing = createProjectBriefStore(
      () => ({
        ...storage,
        readAgentsMd: async (r: string, name: string) => {
          const read = await storage.readAgentsMd(r, name);
          if (reads >= 0) reads += 1;
          if (reads === 1) await writeFile(file, await withNotes('Second note.'));
          return read;
        },
      }),
      () => 'now',
    );
    await racing.getState().hydrateFromDisk(root, folders);
    reads = 0;
    await writeFile(file, await withNotes('First note.'));
    expect(await racing.getState().handleExternalAgentsMdChange(root, 'f-1', 'Drafts')).toBe(true);
    expect(racing.getState().briefs['f-1']?.agent_notes).toBe('Second note.');
    expect(await agents()).toContain('## Agent notes\nSecond note.');
  });

  it('saving fields writes projects.json and AGENTS.md; an emptied field removes its section', async () => {
    expect(await store.getState().saveBriefFields(root, 'f-1', 'Drafts', { description: 'About', voice: 'Plain' })).toBe(true);
    expect(await agents()).toContain('## Voice\nPlain');
    await store.getState().saveBriefFields(root, 'f-1', 'Drafts', { voice: '' });
    expect(await agents()).not.toContain('## Voice');
    expect(store.getState().getBriefForFolder('f-1')?.voice).toBe('');
  });

  it('an agent extending its notes keeps them; an edit elsewhere is replaced; our own write is a no-op', async () => {
    await store.getState().saveBriefFields(root, 'f-1', 'Drafts', { description: 'About', voice: 'Plain' });
    expect(await store.getState().handleExternalAgentsMdChange(root, 'f-1', 'Drafts')).toBe(false);
    const edited = (await agents()).replace('Plain', 'Florid') + '\n## Agent notes\nUse short sentences.\n';
    await writeFile(join(root, 'documents/Drafts/AGENTS.md'), edited);
    expect(await store.getState().handleExternalAgentsMdChange(root, 'f-1', 'Drafts')).toBe(true);
    const text = await agents();
    expect(text).toContain('## Voice\nPlain');
    expect(text).toContain('## Agent notes\nUse short sentences.');
    expect(store.getState().getBriefForFolder('f-1')?.agent_notes).toBe('Use short sentences.');
  });

  it('a deleted AGENTS.md is generated again from the brief on hydration', async () => {
    await store.getState().saveBriefFields(root, 'f-1', 'Drafts', { description: 'About' });
    await rm(join(root, 'documents/Drafts/AGENTS.md'));
    await store.getState().hydrateFromDisk(root, folders);
    expect(await agents()).toContain('## Description\nAbout');
  });
});
