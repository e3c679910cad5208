// The capture hotkey field: shows the accelerator as key caps and records a new one from the
// keys pressed while editing.
import { Button, Group, Kbd, Text } from '@mantine/core';
import { useRef, useState } from 'react';

import { addHotkeyPress, completedAccelerator, keyCapText } from './hotkeyKeys';

export interface HotkeyFieldProps {
  value: string | null;
  onSave: (accelerator: string) => void;
  onReset?: () => void;
}

function KeyCaps({ parts }: { parts: string[] }) {
  return (
    <Group gap={4} wrap="nowrap">
      {parts.map((part, index) => (
        <Kbd key={`${part}-${index}`} size="xs">
          {keyCapText(part)}
        </Kbd>
      ))}
    </Group>
  );
}

export function HotkeyField({ value, onSave, onReset }: HotkeyFieldProps) {
  const [editing, setEditing] = useState(false);
  const [keys, setKeys] = useState<string[]>([]);
  const box = useRef<HTMLDivElement>(null);

  const startEditing = () => {
    setKeys([]);
    setEditing(true);
    requestAnimationFrame(() => box.current?.focus());
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLDivElement>) => {
    if (!editing) return;
    if (event.key === 'Escape') {
      setEditing(false);
      setKeys([]);
      return;
    }
    event.preventDefault();
    const next = addHotkeyPress(keys, event);
    const accelerator = completedAccelerator(next);
    if (accelerator) {
      setEditing(false);
      setKeys([]);
      onSave(accelerator);
      return;
    }
    setKeys(next);
  };

  const dimmed = (text: string) => (
    <Text size="sm" c="var(--text-tertiary)">
      {text}
    </Text>
  );

  return (
    <Group gap={8}>
      <div
        ref={box}
        role="textbox"
        aria-label="Capture hotkey"
        tabIndex={0}
        data-editing={editing || undefined}
        onKeyDown={onKeyDown}
        style={{
          minWidth: 180,
          padding: '4px 8px',
          borderRadius: 'var(--radius-md)',
          border: `0.5px solid ${editing ? 'var(--border-focus)' : 'var(--border-control)'}`,
          background: editing ? 'var(--surface-control)' : 'transparent',
          outline: 'none',
        }}
      >
        {editing
          ? keys.length > 0
            ? <KeyCaps parts={keys} />
            : dimmed('Press a combo…')
          : value
            ? <KeyCaps parts={value.split('+')} />
            : dimmed('Not set')}
      </div>
      {editing ? (
        <Button
          size="xs"
          variant="subtle"
          onClick={() => {
            setEditing(false);
            setKeys([]);
          }}
        >
          Cancel
        </Button>
      ) : (
        <>
          <Button size="xs" variant="subtle" onClick={startEditing}>
            Edit
          </Button>
          {onReset && value && (
            <Button size="xs" variant="subtle" color="red" onClick={onReset}>
              Reset
            </Button>
          )}
        </>
      )}
    </Group>
  );
}
