// What the bridge's handlers read and call. The stores of lower areas are imported directly;
// the bits and annotations stores are installed by the frame (`configureBridge`), since their
// owner may still be a stand-in of the frame's.
import type { Annotation, Bit, DocumentListEntry, OpenedWorkspace, SourceAnnotation, WorkspaceStorageImpl } from '../workspace';
import type { DiscoveryProvider, DiscoveryResult } from '../model';
import type { useDocumentStore, useMarginStore, useTasksStore } from '../editor';
import type { useSourcesStore } from '../sources';

interface Readable<S> {
  getState(): S;
}

export interface BitsStoreHandle extends Readable<{ bits: Bit[]; error: string | null; loadedForWorkspace?: string | null; refreshBits(root: string): Promise<void> }> {}
export interface AnnotationsStoreHandle extends Readable<{ annotations: Annotation[] }> {}

export interface BridgeDeps {
  workspace: Readable<{ workspace: OpenedWorkspace | null; documents: DocumentListEntry[] }> & {
    subscribe(listener: (state: { workspace: OpenedWorkspace | null; documents: DocumentListEntry[] }) => void): () => void;
  };
  documents: Pick<typeof useDocumentStore, 'getState'>;
  margin: Pick<typeof useMarginStore, 'getState'>;
  tasks: Pick<typeof useTasksStore, 'getState'>;
  sources: Pick<typeof useSourcesStore, 'getState' | 'subscribe'>;
  bits: () => BitsStoreHandle;
  annotations: () => AnnotationsStoreHandle;
  appendAISourceAnnotations(root: string, records: readonly SourceAnnotation[]): Promise<boolean>;
  storage: () => Pick<WorkspaceStorageImpl, 'loadDocument' | 'loadMargin' | 'loadTasks' | 'readSourceFile' | 'loadInquiryLog'>;
  searchCatalogue(provider: DiscoveryProvider, query: string, limit?: number): Promise<DiscoveryResult[]>;
  now(): string;
  makeId(prefix: string): string;
}
