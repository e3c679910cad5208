// The link form of the formatting toolbar's link button and the link toolbar's edit button: a
// URL field (and, when editing, a title field). A URL starting with "@" searches the workspace's
// documents, sources, comments and bits, and the picked one becomes an internal link.
import { isTableCellSelection } from '@blocknote/core';
import { FormattingToolbarExtension, LinkToolbarExtension, ShowSelectionExtension } from '@blocknote/core/extensions';
import {
  DeleteLinkButton,
  useBlockNoteEditor,
  useComponentsContext,
  useEditorDOMElement,
  useEditorState,
  useExtension,
  usePortalElement,
  type LinkToolbarProps,
} from '@blocknote/react';
import { TextInput } from '@mantine/core';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';

import { Icon } from '../ui';
import { formatObjectLink } from '../workspace';
import { editorHooks, type MentionCandidateGroup } from './hooks';
import { followLink, normalizeTypedUrl } from './links';
import classes from './LinkForm.module.css';

export const MENTION_LIST_MAX_HEIGHT = 240;

export interface LinkFormProps {
  initialUrl: string;
  /** Given when editing a link: the form then has a title field. */
  initialTitle?: string;
  /** The open document, left out of the "@" candidates. */
  excludeDocumentId: string;
  onSubmit: (url: string, title?: string) => void;
}

type Candidate = MentionCandidateGroup['items'][number];

export function LinkForm({ initialUrl, initialTitle, excludeDocumentId, onSubmit }: LinkFormProps) {
  const [url, setUrl] = useState(initialUrl);
  const [title, setTitle] = useState(initialTitle ?? '');
  const [highlighted, setHighlighted] = useState(0);
  const query = url.startsWith('@') ? url.slice(1) : null;
  const groups = query === null ? [] : editorHooks().mentionCandidates(query, excludeDocumentId);
  const flat = groups.flatMap((g) => g.items);
  const current = flat.length > 0 ? Math.min(highlighted, flat.length - 1) : -1;

  const withTitle = initialTitle !== undefined;
  const submit = (href: string) => onSubmit(href, withTitle ? title : undefined);
  const pick = (candidate: Candidate) => submit(formatObjectLink(candidate.target_kind, candidate.target_id));

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    if (query !== null) {
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        if (flat.length > 0) setHighlighted((current + (event.key === 'ArrowDown' ? 1 : flat.length - 1)) % flat.length);
        return;
      }
      if ((event.key === 'Enter' || event.key === 'Tab') && !event.metaKey && !event.ctrlKey) {
        event.preventDefault();
        if (current >= 0) pick(flat[current]);
        return;
      }
      return;
    }
    if (event.key === 'Enter') {
      event.preventDefault();
      const href = normalizeTypedUrl(url);
      if (href) submit(href);
    }
  };

  let index = -1;
  return (
    <div className={classes.form} data-testid="link-form">
      <TextInput
        size="xs"
        aria-label="URL"
        placeholder="Paste a link or type @ to link a workspace item"
        leftSection={<Icon name="link" size={14} />}
        value={url}
        autoFocus
        onChange={(event) => {
          setUrl(event.currentTarget.value);
          setHighlighted(0);
        }}
        onKeyDown={onKeyDown}
      />
      {withTitle && (
        <TextInput
          size="xs"
          aria-label="Title"
          placeholder="Title"
          value={title}
          onChange={(event) => setTitle(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.nativeEvent.isComposing || event.keyCode === 229 || event.key !== 'Enter') return;
            event.preventDefault();
            const href = query === null ? normalizeTypedUrl(url) : null;
            if (href) submit(href);
          }}
        />
      )}
      {query !== null && (
        <div
          className={classes.candidates}
          style={{ maxHeight: MENTION_LIST_MAX_HEIGHT }}
          role="listbox"
          aria-label="Workspace items"
          onMouseDown={(event) => event.preventDefault()}
        >
          {groups.length === 0 && <div className={classes.empty}>No matches</div>}
          {groups.map((group) => (
            <div key={group.kind} role="group" aria-label={group.label}>
              <div className={classes.groupLabel}>{group.label}</div>
              {group.items.map((item) => {
                index += 1;
                const mine = index;
                return (
                  <div
                    key={`${item.target_kind}:${item.target_id}`}
                    role="option"
                    aria-selected={mine === current}
                    data-kind={item.target_kind}
                    className={classes.candidate}
                    onMouseEnter={() => setHighlighted(mine)}
                    onClick={() => pick(item)}
                  >
                    <Icon name={group.icon} size={14} />
                    <span className={classes.label}>{item.label}</span>
                    {item.detail && <span className={classes.detail}>{item.detail}</span>}
                  </div>
                );
              })}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

/** The formatting toolbar's link button: opens the form over the selection (also on Ctrl+K or Cmd+K). */
export function EditorLinkButton({ documentId }: { documentId: string }) {
  const editor = useBlockNoteEditor();
  const Components = useComponentsContext();
  const element = useEditorDOMElement();
  const portal = usePortalElement();
  const toolbar = useExtension(FormattingToolbarExtension);
  const { showSelection } = useExtension(ShowSelectionExtension);
  const { editLink } = useExtension(LinkToolbarExtension);
  const [opened, setOpened] = useState(false);

  useEffect(() => {
    showSelection(opened, 'createLinkButton');
    return () => showSelection(false, 'createLinkButton');
  }, [opened, showSelection]);

  const selection = useEditorState({
    editor,
    selector: ({ editor: e }) => {
      const pm = e.prosemirrorState.selection;
      if (!e.isEditable || pm.empty || isTableCellSelection(pm)) return undefined;
      const blocks = e.getSelection()?.blocks ?? [e.getTextCursorPosition().block];
      if (!blocks.some((block) => block.content !== undefined)) return undefined;
      return { url: e.getSelectedLinkUrl() ?? '', text: e.getSelectedText(), from: pm.from, to: pm.to };
    },
  });
  const selectionKey = selection ? `${selection.from}:${selection.to}` : '';
  useEffect(() => setOpened(false), [selectionKey]);

  const setOpen = (next: boolean) => {
    if (!next) editor.focus();
    setOpened(next);
  };
  const setOpenRef = useRef(setOpen);
  setOpenRef.current = setOpen;
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (editor.isEditable && (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') {
        // Over a selection the key is the link form's, not the window's (which opens the chat).
        event.preventDefault();
        event.stopPropagation();
        setOpenRef.current(true);
      }
    };
    element?.addEventListener('keydown', onKey);
    return () => element?.removeEventListener('keydown', onKey);
  }, [editor, element]);

  if (!Components || !selection) return null;
  return (
    <Components.Generic.Popover.Root open={opened} onOpenChange={setOpen} portalElement={portal}>
      <Components.Generic.Popover.Trigger>
        <Components.FormattingToolbar.Button
          className="bn-button"
          label="Link"
          mainTooltip="Link"
          secondaryTooltip="Ctrl+K"
          icon={<Icon name="link" size={14} />}
          onClick={() => setOpen(!opened)}
        />
      </Components.Generic.Popover.Trigger>
      <Components.Generic.Popover.Content className="bn-popover-content bn-form-popover" variant="form-popover">
        <LinkForm
          initialUrl={selection.url}
          excludeDocumentId={documentId}
          onSubmit={(url) => {
            editLink(url, selection.text, selection.from);
            toolbar.store.setState(false);
            setOpened(false);
          }}
        />
      </Components.Generic.Popover.Content>
    </Components.Generic.Popover.Root>
  );
}

/** The toolbar over a link: edit, open (as a click on it would) and remove. */
export function EditorLinkToolbar({ documentId, ...props }: LinkToolbarProps & { documentId: string }) {
  const Components = useComponentsContext();
  const portal = usePortalElement();
  const { editLink } = useExtension(LinkToolbarExtension);
  if (!Components) return null;
  return (
    <Components.LinkToolbar.Root className="bn-toolbar bn-link-toolbar">
      <Components.Generic.Popover.Root onOpenChange={props.setToolbarPositionFrozen} portalElement={portal}>
        <Components.Generic.Popover.Trigger>
          <Components.LinkToolbar.Button className="bn-button" label="Edit link" mainTooltip="Edit link" isSelected={false} icon={<Icon name="pencil" size={14} />} />
        </Components.Generic.Popover.Trigger>
        <Components.Generic.Popover.Content className="bn-popover-content bn-form-popover" variant="form-popover">
          <LinkForm
            initialUrl={props.url}
            initialTitle={props.text}
            excludeDocumentId={documentId}
            onSubmit={(url, title) => {
              editLink(url, title ?? props.text, props.range.from);
              props.setToolbarOpen?.(false);
              props.setToolbarPositionFrozen?.(false);
            }}
          />
        </Components.Generic.Popover.Content>
      </Components.Generic.Popover.Root>
      <Components.LinkToolbar.Button
        className="bn-button"
        label="Open link"
        mainTooltip="Open link"
        isSelected={false}
        icon={<Icon name="pop-out" size={14} />}
        onClick={() => followLink(props.url)}
      />
      <DeleteLinkButton range={props.range} setToolbarOpen={props.setToolbarOpen} />
    </Components.LinkToolbar.Root>
  );
}
