// The design-system kit: theme, typography, icons, buttons, chips, menus, headers, inputs,
// loaders, tree and Markdown. Import from here, not from the files. The style sheets
// (`theme.css`, `fonts.css`) are imported once by each page's entry.
export { Icon, type IconProps } from './icons/Icon';
export { ICONS, ICON_NAMES, iconPath, isIconName, type IconEntry, type IconName, type IconWeight } from './icons/registry';
export * from './typography';
export * from './buttons';
export * from './chips';
export * from './menus';
export * from './headers';
export { InputCard, type InputCardProps } from './InputCard';
export * from './loaders';
export {
  appTheme,
  buttonVariables,
  EMPHASIZED_EASING,
  labelColorPalette,
  MODAL_Z_INDEX,
  motionDurations,
  POPOVER_Z_INDEX,
} from './theme';
export * from './classMaps';
export { useLocalSetting, type UseLocalSettingOptions } from './hooks/useLocalSetting';
// The editor-setting hooks (./hooks/editorSettings) are imported from their module: they bring
// the editor engine with them, which the frame's start must not load.
export { deriveExpandedState, isExpanded, type TreeExpandedState, type TreeNodeData } from './tree/expansion';
export {
  TREE_COLLAPSE_UNMOUNT_MS,
  TreeView,
  type TreeController,
  type TreeLeafElementProps,
  type TreeLeafInput,
  type TreeViewProps,
} from './tree/TreeView';
export { RowMenu, RowMenuButton, TreeRow, type RowMenuButtonProps, type RowMenuProps, type TreeRowProps } from './tree/TreeRow';
export { ActionPopover, AnchoredPopover, type ActionPopoverProps, type AnchoredPopoverProps } from './AnchoredPopover';
export {
  DocumentHeader,
  FindButton,
  ReaderHeader,
  ReaderHeaderChip,
  SurfaceActionButton,
  TitleMenu,
  type DocumentHeaderProps,
  type FindButtonProps,
  type ReaderHeaderChipProps,
  type ReaderHeaderProps,
  type TitleMenuProps,
} from './readerHeaders';
export { splitMarkdownChunks } from './markdown/chunks';
export { WrappedText, type RenderText, type WrappedTextProps } from './markdown/WrappedText';
export { APP_SCHEMES, isRemoteUrl } from './markdown/remote';
export { RemoteImage } from './markdown/RemoteImage';
// The app's layout pieces: modals, panels, lists, rows, resize handles and the two shells.
export * from './layout';
