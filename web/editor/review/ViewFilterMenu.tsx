// The open / useful / resolved menu of a review list.
import { Menu } from '@mantine/core';
import { useState } from 'react';

import { ChoiceDropdown } from '../../ui';
import type { ReviewView } from './annotationView';

export interface ViewFilterMenuProps {
  entries: ReadonlyArray<{ id: string; view: ReviewView; label: string }>;
  view: ReviewView;
  onChange: (view: ReviewView) => void;
  ariaLabel: string;
}

export function ViewFilterMenu({ entries, view, onChange, ariaLabel }: ViewFilterMenuProps) {
  const [opened, setOpened] = useState(false);
  if (entries.length === 0) return null;
  return (
    <Menu opened={opened} onChange={setOpened} position="bottom-end" radius={14} shadow="md" withinPortal>
      <Menu.Target>
        <ChoiceDropdown label={entries.find((m) => m.view === view)?.label ?? 'Open'} opened={opened} aria-label={ariaLabel} />
      </Menu.Target>
      <Menu.Dropdown>
        {entries.map((m) => (
          <Menu.Item key={m.id} data-menu-item-id={m.id} data-active={m.view === view || undefined} onClick={() => onChange(m.view)}>
            {m.label}
          </Menu.Item>
        ))}
      </Menu.Dropdown>
    </Menu>
  );
}
