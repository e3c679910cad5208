// The dialog that adds or edits a task: its description and, when adding, its project.
import { Select, Stack, Textarea } from '@mantine/core';
import { useEffect, useState } from 'react';

import { ModalForm, useSubmission } from '../../ui';
import type { Folder } from '../../workspace';

export interface TaskDialogProps {
  opened: boolean;
  title: string;
  primaryLabel: string;
  initialDescription?: string;
  initialProjectId?: string | null;
  folders: readonly Pick<Folder, 'id' | 'name'>[];
  lockProject?: boolean;
  onClose: () => void;
  onSubmit: (value: { description: string; projectId: string }) => Promise<unknown> | void;
}

export function TaskDialog({ opened, title, primaryLabel, initialDescription = '', initialProjectId, folders, lockProject, onClose, onSubmit }: TaskDialogProps) {
  const [description, setDescription] = useState(initialDescription);
  const [projectId, setProjectId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { submitting, runSubmission } = useSubmission();

  useEffect(() => {
    if (!opened) return;
    setDescription(initialDescription);
    setProjectId(initialProjectId ?? folders[0]?.id ?? null);
    setError(null);
  }, [opened]); // eslint-disable-line react-hooks/exhaustive-deps

  const disabled = description.trim() === '' || !projectId;
  return (
    <ModalForm
      opened={opened}
      onClose={onClose}
      title={title}
      primaryAction={{ label: primaryLabel, disabled, loading: submitting }}
      onSubmit={() => {
        if (disabled || !projectId) return;
        void runSubmission(async () => {
          try {
            await onSubmit({ description: description.trim(), projectId });
            onClose();
          } catch (failure) {
            setError(failure instanceof Error ? failure.message : String(failure));
          }
        });
      }}
    >
      <Stack gap="sm">
        {!lockProject && (
          <Select
            label="Project"
            data={folders.map((f) => ({ value: f.id, label: f.name }))}
            value={projectId}
            onChange={setProjectId}
            allowDeselect={false}
            comboboxProps={{ withinPortal: true, zIndex: 1100 }}
          />
        )}
        <Textarea
          label="Task"
          data-autofocus
          autosize
          minRows={3}
          placeholder="What does the project need?"
          value={description}
          error={error}
          onChange={(event) => {
            setDescription(event.currentTarget.value);
            setError(null);
          }}
        />
      </Stack>
    </ModalForm>
  );
}
