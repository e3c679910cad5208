// The small dialogs of the bits and tasks panes: choosing a document, and confirming a delete.
import { Select, Text } from '@mantine/core';
import { useEffect, useState } from 'react';

import { ModalForm } from '../../ui';

export interface DocumentChoice {
  relativePath: string;
  title: string;
}

export interface DocumentPickerModalProps {
  opened: boolean;
  title: string;
  primaryLabel: string;
  placeholder: string;
  documents: readonly DocumentChoice[];
  busy: boolean;
  onClose: () => void;
  onConfirm: (relativePath: string) => void;
}

export function DocumentPickerModal({ opened, title, primaryLabel, placeholder, documents, busy, onClose, onConfirm }: DocumentPickerModalProps) {
  const [chosen, setChosen] = useState<string | null>(null);
  useEffect(() => {
    if (opened) setChosen(null);
  }, [opened]);
  return (
    <ModalForm
      opened={opened}
      onClose={onClose}
      title={title}
      primaryAction={{ label: primaryLabel, disabled: chosen === null, loading: busy }}
      onSubmit={() => chosen && onConfirm(chosen)}
    >
      <Select
        aria-label={title}
        data-autofocus
        searchable
        placeholder={placeholder}
        nothingFoundMessage="No documents"
        maxDropdownHeight={280}
        data={documents.map((d) => ({ value: d.relativePath, label: d.title }))}
        value={chosen}
        onChange={setChosen}
        comboboxProps={{ withinPortal: true, zIndex: 1100 }}
      />
    </ModalForm>
  );
}

export interface ConfirmModalProps {
  opened: boolean;
  title: string;
  message: string;
  confirmLabel: string;
  onClose: () => void;
  onConfirm: () => void;
}

/** A yes/no question before a step that cannot be undone. */
export function ConfirmModal({ opened, title, message, confirmLabel, onClose, onConfirm }: ConfirmModalProps) {
  return (
    <ModalForm
      opened={opened}
      onClose={onClose}
      title={title}
      primaryAction={{ label: confirmLabel, color: 'red' }}
      onSubmit={() => {
        onConfirm();
        onClose();
      }}
    >
      <Text size="sm">{message}</Text>
    </ModalForm>
  );
}
