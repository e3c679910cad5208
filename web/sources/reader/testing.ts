// Records the reader tests share.
import type { Annotation } from '../../workspace';

/** An attached writer's (or the assistant's) highlight on a source. */
export function sourceHighlight(id: string, options: { snapshot?: string; author?: 'writer' | 'ai'; sourceId?: string } = {}): Annotation {
  const sourceId = options.sourceId ?? 's1';
  return {
    id,
    target_kind: 'source',
    target: { kind: 'source', source_id: sourceId, source_path: `sources/${sourceId}.md` },
    anchor: { state: 'attached', text_snapshot: options.snapshot ?? id, prefix: '', suffix: '' },
    author: options.author ?? 'writer',
    links: [],
    mentions: [],
    created_at: '2026-01-01T00:00:00.000Z',
    updated_at: '2026-01-01T00:00:00.000Z',
  } as unknown as Annotation;
}
