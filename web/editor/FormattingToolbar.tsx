// The formatting toolbar over a selection: block type, bold, italic and the link form, then the
// comment, bit and Margin actions.
import {
  BasicTextStyleButton,
  BlockTypeSelect,
  FormattingToolbar,
  FormattingToolbarController,
  useComponentsContext,
} from '@blocknote/react';
import { flip, offset, shift, size } from '@floating-ui/react';

import { Icon, type IconName } from '../ui';
import { editorHooks, type EditorHooks } from './hooks';
import { EditorLinkButton } from './LinkForm';

type ShortcutId = Parameters<EditorHooks['shortcutLabel']>[0];

export interface ToolbarActions {
  onAddComment: () => void;
  onExtractBit?: () => void;
  onMoveToMargin?: () => void;
}

function ActionButton({ label, icon, shortcut, onClick, keepSelection }: { label: string; icon: IconName; shortcut: ShortcutId; onClick: () => void; keepSelection?: boolean }) {
  const Components = useComponentsContext();
  if (!Components) return null;
  const keys = editorHooks().shortcutLabel(shortcut);
  return (
    <span
      onMouseDown={keepSelection ? (event) => event.preventDefault() : undefined}
      onPointerDown={keepSelection ? (event) => event.preventDefault() : undefined}
    >
      <Components.FormattingToolbar.Button
        mainTooltip={label}
        {...(keys ? { secondaryTooltip: keys } : {})}
        label={label}
        icon={<Icon name={icon} size={14} />}
        onClick={onClick}
      >
        {label}
      </Components.FormattingToolbar.Button>
    </span>
  );
}

// The editor's own placement (offset, shift, flip), and the toolbar kept as wide as the pane at
// most: in a narrow pane its buttons wrap onto a second row instead of running under its edge.
const floatingUIOptions = {
  useFloatingOptions: {
    middleware: [
      offset(10),
      shift(),
      flip(),
      size({
        apply: ({ availableWidth, elements }) => {
          elements.floating.style.maxWidth = `${Math.max(0, Math.floor(availableWidth))}px`;
        },
      }),
    ],
  },
};

export function EditorFormattingToolbar({ actions, documentId }: { actions: ToolbarActions; documentId: string }) {
  return (
    <FormattingToolbarController
      floatingUIOptions={floatingUIOptions}
      formattingToolbar={() => (
        <FormattingToolbar>
          <BlockTypeSelect key="blockTypeSelect" />
          <BasicTextStyleButton basicTextStyle="bold" key="boldStyleButton" />
          <BasicTextStyleButton basicTextStyle="italic" key="italicStyleButton" />
          <EditorLinkButton key="createLinkButton" documentId={documentId} />
          <span className="tavlin-toolbar-separator" aria-hidden="true" />
          <ActionButton label="Add Comment" icon="highlight" shortcut="add-comment" onClick={actions.onAddComment} keepSelection />
          {actions.onExtractBit && <ActionButton label="Save as Bit" icon="notepad" shortcut="extract-bit" onClick={actions.onExtractBit} />}
          {actions.onMoveToMargin && <ActionButton label="Move to Margin" icon="margin-ai" shortcut="move-margin" onClick={actions.onMoveToMargin} />}
        </FormattingToolbar>
      )}
    />
  );
}
