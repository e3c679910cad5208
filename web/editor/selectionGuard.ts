// Two copies of the editor's selection classes can meet in one page (the editor chunk and a
// library that brings its own): the second registration of the id "multiple-node" would throw.
// This guard, installed once before any editor exists, lets that id be registered again.
import { Selection } from '@tiptap/pm/state';

const GUARDED_ID = 'multiple-node';
let installed = false;

export function installSelectionIdGuard(): void {
  if (installed) return;
  installed = true;
  const register = Selection.jsonID.bind(Selection);
  type SelectionClass = Parameters<typeof Selection.jsonID>[1];
  Selection.jsonID = (id: string, selectionClass: SelectionClass): SelectionClass => {
    try {
      return register(id, selectionClass);
    } catch (error) {
      if (id === GUARDED_ID && error instanceof Error && error.message.startsWith('Duplicate use of selection JSON ID ')) {
        (selectionClass as unknown as { prototype: { jsonID?: string } }).prototype.jsonID = id;
        return selectionClass;
      }
      throw error;
    }
  };
}
