// The remember dialog: a note the assistant keeps about the writer across chats.
import { notifications as mantineNotifications } from '@mantine/notifications';
import { useCallback, useState } from 'react';

import { toneStyle } from '../../core';
import { MemoryCapError, useMemoryStore } from '../areas';
import { TextareaModal, useSubmission } from '../../ui';

export interface RememberModal {
  opened: boolean;
  text: string;
  setText: (text: string) => void;
  open: () => void;
  close: () => void;
  submit: () => Promise<void>;
}

export function useRememberModal(): RememberModal {
  const [opened, setOpened] = useState(false);
  const [text, setText] = useState('');
  const open = useCallback(() => {
    setText('');
    setOpened(true);
  }, []);
  const close = useCallback(() => setOpened(false), []);
  const submit = async () => {
    const trimmed = text.trim();
    if (trimmed === '') return;
    try {
      await useMemoryStore.getState().createMemory({ text: trimmed, author: 'writer' });
      setOpened(false);
    } catch (error) {
      const full = error instanceof MemoryCapError;
      mantineNotifications.show({
        title: full ? 'Memory is full' : "Couldn't save memory",
        message: full ? 'Remove an entry in Settings → Memory to add more.' : 'Try again.',
        ...toneStyle('error'),
        color: 'red',
      });
    }
  };
  return { opened, text, setText, open, close, submit };
}

export function RememberDialog({ modal }: { modal: RememberModal }) {
  const { submitting, runSubmission } = useSubmission();
  return (
    <TextareaModal
      opened={modal.opened}
      onClose={modal.close}
      title="Remember"
      textareaLabel="Memory"
      value={modal.text}
      onValueChange={modal.setText}
      textareaProps={{ minRows: 3, autoFocus: true, placeholder: 'Something Claude should remember about you or how you work…' }}
      onSubmit={() => void runSubmission(modal.submit)}
      primaryAction={{ label: 'Remember', disabled: modal.text.trim() === '', loading: submitting }}
    />
  );
}
