// The main window's layout and the app-level dialog, panel, row and list primitives.
export * from './sizes';
export * from './useResizeHandle';
export { AppShellLayout, type AppShellLayoutProps } from './AppShellLayout';
export { EditorSplitLayout, type EditorSplitLayoutProps, type SplitPane } from './EditorSplitLayout';
export * from './modals';
export * from './rows';
export * from './panels';
export * from './lists';
