import { Selection } from '@tiptap/pm/state';
import { describe, expect, it } from 'vitest';

import { installSelectionIdGuard } from './selectionGuard';

describe('selection id guard', () => {
  it('lets "multiple-node" be registered twice and still refuses other repeats', () => {
    installSelectionIdGuard();
    const First = class {} as unknown as Parameters<typeof Selection.jsonID>[1];
    const Second = class {} as unknown as Parameters<typeof Selection.jsonID>[1];
    Selection.jsonID('multiple-node', First);
    expect(Selection.jsonID('multiple-node', Second)).toBe(Second);
    expect((Second as unknown as { prototype: { jsonID: string } }).prototype.jsonID).toBe('multiple-node');
    Selection.jsonID('guard-test-other', First);
    expect(() => Selection.jsonID('guard-test-other', Second)).toThrow('Duplicate use of selection JSON ID guard-test-other');
  });
});
