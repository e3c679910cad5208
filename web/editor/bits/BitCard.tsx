// One bit in the inbox: its time, text (or its edit field), shared-link preview and actions.
import { Button, Group, Menu, Text, Textarea } from '@mantine/core';
import { useState, type KeyboardEvent } from 'react';

import { ActionIcon, Icon, MenuItemsDropdown, type MenuEntry } from '../../ui';
import { firstLine, isCmdEnter, type Bit } from '../../workspace';
import { formatDate } from '../time';
import classes from './bits.module.css';

export type BitPlacement = 'new-draft' | 'insert' | 'margin' | 'delete';

export interface BitCardProps {
  bit: Bit;
  hasDocuments: boolean;
  busy: boolean;
  onSave: (body: string) => Promise<unknown>;
  onAction: (action: BitPlacement) => void;
}

/** The host of an address, or the address itself when it cannot be read. */
export function linkHost(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

function LinkPreview({ origin }: { origin: Extract<NonNullable<Bit['origin']>, { type: 'web-share' }> }) {
  const host = linkHost(origin.url);
  const title = origin.link_preview?.title || origin.page_title || host;
  const image = origin.link_preview?.thumbnail_url ?? origin.link_preview?.favicon_url;
  return (
    <div className={classes.linkPreview} role="group" aria-label={`Shared link: ${title}`}>
      {image ? <img className={classes.linkImage} src={image} alt="" /> : <Icon name="link" size={14} />}
      <div className={classes.linkText}>
        <Text size="xs" c="dimmed">
          {host}
        </Text>
        <Text size="sm" lineClamp={1}>
          {title}
        </Text>
        {origin.link_preview?.description && (
          <Text size="xs" c="dimmed" lineClamp={2}>
            {origin.link_preview.description}
          </Text>
        )}
      </div>
    </div>
  );
}

export function BitCard({ bit, hasDocuments, busy, onSave, onAction }: BitCardProps) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState('');
  const canSave = draft.trim() !== '' && draft.trim() !== bit.body.trim();

  const save = async () => {
    if (!canSave) return;
    await onSave(draft);
    setEditing(false);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (isCmdEnter(event)) {
      event.preventDefault();
      void save();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      setEditing(false);
    }
  };

  const menu: MenuEntry[] = [
    { id: 'new-draft', label: 'Start New Draft', leftIcon: 'promote', disabled: busy, onSelect: () => onAction('new-draft') },
    { id: 'insert', label: 'Insert into Draft…', leftIcon: 'document', disabled: busy || !hasDocuments, onSelect: () => onAction('insert') },
    { id: 'margin', label: 'Add to Margin…', leftIcon: 'notepad-filled', disabled: busy || !hasDocuments, onSelect: () => onAction('margin') },
    { id: 'divider', type: 'divider' },
    { id: 'delete', label: 'Delete', leftIcon: 'trash', color: 'red', onSelect: () => onAction('delete') },
  ];

  return (
    <article className={classes.card} data-bit-id={bit.id} aria-label={firstLine(bit.body) || 'Untitled bit'}>
      <Group justify="space-between" wrap="nowrap" gap={4}>
        <Text size="xs" c="dimmed">
          {formatDate(bit.created_at, 'display')}
        </Text>
        <Group gap={2} wrap="nowrap">
          <ActionIcon
            icon="pencil"
            label="Edit bit"
            variant="transparent"
            size={24}
            onClick={() => {
              setDraft(bit.body);
              setEditing(true);
            }}
          />
          <Menu position="bottom-end" radius={14} shadow="md" withinPortal>
            <Menu.Target>
              <ActionIcon icon="more-vertical" label="More actions" variant="transparent" size={24} />
            </Menu.Target>
            <MenuItemsDropdown items={menu} />
          </Menu>
        </Group>
      </Group>
      {editing ? (
        <div className={classes.editor}>
          <Textarea
            aria-label="Edit bit"
            autosize
            minRows={2}
            maxRows={10}
            autoFocus
            value={draft}
            onChange={(event) => setDraft(event.currentTarget.value)}
            onKeyDown={onKeyDown}
          />
          <Group justify="flex-end" gap={6} mt={6}>
            <Button size="compact-sm" variant="subtle" onClick={() => setEditing(false)}>
              Cancel edit
            </Button>
            <Button size="compact-sm" disabled={!canSave} onClick={() => void save()}>
              Save edit
            </Button>
          </Group>
        </div>
      ) : (
        <Text className={classes.body} lineClamp={2}>
          {bit.body}
        </Text>
      )}
      {bit.origin?.type === 'web-share' && <LinkPreview origin={bit.origin} />}
    </article>
  );
}
