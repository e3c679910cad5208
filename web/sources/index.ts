// Sources: the sources store and annotation operations, the imports (files, pasted text, Zotero,
// DOI) and the sources tree. Import from here, not from the files.
export * from './discovery';
export * from './annotations';
export * from './store';
export * from './imports';
export { SourceImportPanel, PasteSourceDialog, DoiImportDialog, ZoteroImportDialog, type SourceImportPanelOptions } from './ImportPanel';
export { buildSourceTree, confirmDelete, EditSourceDialog, SourcesTree, type EditSourceDialogProps, type SourcesTreeProps } from './SourcesTree';
export { SourcePane, type SourcePaneProps } from './SourcesView';
