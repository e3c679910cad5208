// A document comment for the review views' tests: an open comment by the writer on "x" in d1.
import type { DocumentAnnotation } from '../../workspace';

export const TEST_AT = '2024-01-01T00:00:00.000Z';

export const documentComment = (id: string, extra: Partial<DocumentAnnotation> = {}): DocumentAnnotation => ({
  id,
  target_kind: 'document',
  target: { kind: 'document', document_id: 'd1' },
  anchor: { state: 'attached', text_snapshot: 'x', prefix: '', suffix: '' },
  body: 'b',
  author: 'writer',
  links: [],
  mentions: [],
  created_at: TEST_AT,
  updated_at: TEST_AT,
  ...extra,
});
