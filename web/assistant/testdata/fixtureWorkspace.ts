// A small workspace for the context tests: one open document with comments, a linked source
// annotation, tasks, and other items for the workspace map.
import type { Annotation, Task } from '../../workspace';

const at = '2024-03-01T10:00:00.000Z';

export const openDocument = {
  id: 'doc-open',
  title: 'Cities and heat',
  inquiry: 'Do street trees cool cities enough to matter?',
  body: '# Cities and heat\n\nTrees shade streets.\n\nShade lowers surface temperature.',
  folder_id: 'f-drafts',
};

export const sources = [
  { id: 'src-1', title: 'Urban canopy study' },
  { id: 'src-2', title: 'Heat island review' },
];

export const annotations: Annotation[] = [
  {
    id: 'cm-1',
    target_kind: 'document',
    target: { kind: 'document', document_id: 'doc-open' },
    anchor: { state: 'attached', text_snapshot: 'Shade lowers surface temperature.', prefix: '', suffix: '' },
    author: 'writer',
    body: 'Cite a measurement here.',
    links: [],
    mentions: [],
    created_at: at,
    updated_at: at,
  },
  {
    id: 'cm-2',
    target_kind: 'document',
    target: { kind: 'document', document_id: 'doc-open' },
    anchor: { state: 'doc-level', scope: 'inquiry' },
    author: 'ai',
    body: 'The inquiry fuses two claims.',
    links: [],
    mentions: [],
    created_at: at,
    updated_at: at,
  },
  {
    id: 'cm-resolved',
    target_kind: 'document',
    target: { kind: 'document', document_id: 'doc-open' },
    anchor: { state: 'doc-level', scope: 'document' },
    author: 'writer',
    body: 'Already handled.',
    lifecycle: 'resolved',
    links: [],
    mentions: [],
    created_at: at,
    updated_at: at,
  },
  {
    id: 'an-1',
    target_kind: 'source',
    target: { kind: 'source', source_id: 'src-1', source_path: 'sources/urban-canopy.md' },
    anchor: { state: 'attached', text_snapshot: 'Canopy cover of 40% lowered peak temperatures by 2 °C.', prefix: '', suffix: '' },
    author: 'writer',
    body: 'Key number.',
    kind: 'provenance',
    links: [
      { target_annotation_id: 'cm-1', target_kind: 'document', target_document_id: 'doc-open', relation: 'supports' },
      { target_annotation_id: 'cm-2', target_kind: 'document', target_document_id: 'doc-open', relation: 'context' },
    ],
    mentions: [],
    created_at: at,
    updated_at: at,
  },
  {
    id: 'an-deleted',
    target_kind: 'source',
    target: { kind: 'source', source_id: 'src-2', source_path: 'sources/heat-island.md' },
    anchor: { state: 'attached', text_snapshot: 'Gone.', prefix: '', suffix: '' },
    author: 'writer',
    links: [{ target_annotation_id: 'cm-1', target_kind: 'document', target_document_id: 'doc-open', relation: 'counters' }],
    mentions: [],
    created_at: at,
    updated_at: at,
    deleted_at: at,
  },
];

const task = (id: string, description: string, extra: Partial<Task> = {}): Task => ({
  id,
  project_id: 'f-drafts',
  description,
  status: 'open',
  links: [{ type: 'document', document_id: 'doc-open' }],
  deliverables: [],
  created_by: 'user',
  created_at: at,
  updated_at: at,
  ...extra,
});

export const tasks: Task[] = [
  task('task_1', 'Find a second canopy study', { links: [{ type: 'document', document_id: 'doc-open' }, { type: 'comment', comment_id: 'cm-1' }] }),
  task('task_2', 'Done already', { status: 'done' }),
  task('task_3', 'Other document', { links: [{ type: 'document', document_id: 'doc-other' }] }),
  task('task_4', 'Check the 2 °C figure', { created_by: 'claude' }),
];

export const documents = [
  { id: 'doc-open', title: 'Cities and heat', inquiry: 'ignored' },
  { id: 'doc-2', title: 'Water in cities', inquiry: '  Can   parks\nstore rain? ' },
  { id: 'doc-3', title: '', inquiry: null },
];

export const bits = [{ id: '2024-03-01-1000-abcdef', body: '\n\n  Heat kills more people than floods.  \nSecond line.' }];

export const memories = [
  { text: 'I write British English', kind: 'procedural' as const },
  { text: 'I am an urban geographer' },
];
