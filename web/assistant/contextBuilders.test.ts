import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { describe, expect, it } from 'vitest';

import { isDocumentAnnotation } from '../workspace';
import {
  aboutWriterText,
  buildAwareness,
  buildDocumentContext,
  buildSourceContext,
  buildWorkspaceContext,
  documentContextMessage,
  documentContextPreview,
  sourceContextMessage,
  workspaceContextMessage,
  type SkillResult,
} from './contextBuilders';
import { annotations, bits, documents, memories, openDocument, sources, tasks } from './testdata/fixtureWorkspace';

const golden = (name: string): string => readFileSync(join(__dirname, 'testdata', name), 'utf8');

const awareness = buildAwareness(documents, sources, bits, openDocument.id);
const documentComments = annotations.filter(isDocumentAnnotation);
const skillResults: SkillResult[] = [
  { skill_id: 'evidence', skill_label: 'Find evidence', target_source_id: 'src-1', status: 'ok', attached: 1, new_annotation_ids: ['an-9'] },
  { skill_id: 'evidence', skill_label: 'Find evidence', status: 'ok', attached: 3, new_annotation_ids: [] },
  { skill_id: 'gaps', skill_label: 'Spot gaps', status: 'skipped', new_annotation_ids: [] },
  { skill_id: 'gaps', skill_label: 'Spot gaps', status: 'error', reason: 'model refused', new_annotation_ids: [] },
];

describe('context builders on a fixture workspace', () => {
  it('the document context message matches its golden text', () => {
    const record = buildDocumentContext({
      document: openDocument,
      documentComments,
      sources,
      annotations,
      referencedSources: [
        { id: 'src-1', title: 'Urban canopy study', path: 'sources/urban-canopy.md', body: `  ${'Canopy. '.repeat(875)}  ` },
        { id: 'src-2', title: 'Heat island review', path: 'sources/heat-island.md', body: '', readError: 'No such file or directory (os error 2)' },
        { id: 'src-3', title: 'Empty', path: 'sources/empty.md', body: '   ' },
      ],
      tasks,
      skillResults,
      projectBrief: '# Drafts\n\n## Audience\nCity planners',
      awareness,
      memories,
    });
    expect(record.referencedSources[0]).toMatchObject({ bodyTruncated: true });
    expect(record.referencedSources[0].body).toHaveLength(6_000);
    expect(record.referencedSources[0].body.endsWith('…')).toBe(true);
    expect(`${documentContextMessage(record).content}\n`).toBe(golden('document-context.txt'));
  });

  it('the source and workspace context messages match their golden texts', () => {
    const source = buildSourceContext({ id: 'src-1', title: 'Urban canopy study', body: 'Canopy cover matters.\n\nMeasured in 12 cities.' }, annotations, awareness, memories);
    expect(`${sourceContextMessage(source).content}\n`).toBe(golden('source-context.txt'));
    expect(`${workspaceContextMessage(buildWorkspaceContext(awareness, memories)).content}\n`).toBe(golden('workspace-context.txt'));
  });

  it('a document chat with the body switched off keeps every other section and no body heading', () => {
    const text = documentContextPreview({ document: openDocument, sources, annotations, tasks, includeBody: false });
    expect(text).toContain('## Inquiry\nDo street trees cool cities enough to matter?');
    expect(text).toContain('## Comments');
    expect(text).not.toContain('## Body');
    expect(text).not.toContain('Trees shade streets.');
    expect(text).not.toContain('Already handled.');
  });

  it('a long body is cut to its first 50 blocks under its own heading', () => {
    const body = Array.from({ length: 51 }, (_, i) => `Paragraph ${i + 1}.`).join('\n\n');
    const text = documentContextPreview({ document: { ...openDocument, body }, sources, annotations: [], tasks: [] });
    expect(text).toContain('## Body (first 50 blocks)\nParagraph 1.');
    expect(text).toContain('Paragraph 50.');
    expect(text).not.toContain('Paragraph 51.');
  });

  it('the workspace map lists at most 60 other documents, never the open one', () => {
    const many = Array.from({ length: 70 }, (_, i) => ({ id: `doc-${i}`, title: `Doc ${i}` }));
    const map = buildAwareness([{ id: 'doc-open', title: 'Open' }, ...many], [], [], 'doc-open');
    expect(map.documents).toHaveLength(60);
    expect(map.documents.some((d) => d.id === 'doc-open')).toBe(false);
  });

  it('a workspace chat with no memories and no items sends only its first sentence', () => {
    expect(workspaceContextMessage(buildWorkspaceContext(buildAwareness([], [], []), [])).content).toBe(
      'For context: the writer is in a workspace-level session — no document is open yet.',
    );
    expect(aboutWriterText(undefined)).toBeNull();
  });
});
