// Sources: the sources store and annotation operations, the imports (files, pasted text, Zotero,
// DOI), the sources tree, the readers and the split view beside the draft. Import from here, not
// from the files (the frame loads the panes and the PDF reader from their own chunks).
export * from './discovery';
export * from './annotations';
export * from './store';
export * from './imports';
export { SourceImportPanel, PasteSourceDialog, DoiImportDialog, ZoteroImportDialog, type SourceImportPanelOptions } from './ImportPanel';
export { buildSourceTree, confirmDelete, EditSourceDialog, SourcesTree, type EditSourceDialogProps, type SourcesTreeProps } from './SourcesTree';
export { configureSourceReaders, type ReaderCopy, type SourceReaderHooks } from './reader/hooks';
export { preloadPdfReader } from './reader/lazyReaders';
export type { SourcePaneProps } from './reader/SourcePane';
export type { SourceSplitPaneProps } from './split/SourceSplitPane';
export { createSourceSplitStore, splitStorageKey, useSourceSplitStore, type SourceSplitState } from './split/splitStore';
