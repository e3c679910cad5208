// One keyring credential: whether it is stored, and saving, replacing or removing it. The
// value goes straight to the native command and is never kept beyond the input.
import { Button, Group, PasswordInput, Stack, Text } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';

import { confirmAction, invoke, isShell, notifications, notify } from '../../core';
import { useAiReadinessStore } from '../../model';
import { CREDENTIAL_NOTICE_MS, REMOVED_MESSAGE, SAVED_MESSAGE, type CredentialSpec } from './credentials';

export function CredentialField({ spec }: { spec: CredentialSpec }) {
  // Null while unknown.
  const [configured, setConfigured] = useState<boolean | null>(null);
  const [replacing, setReplacing] = useState(false);
  const [input, setInput] = useState('');
  const [busy, setBusy] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    if (!isShell) {
      setConfigured(false);
      return;
    }
    void (async () => {
      try {
        const has = await invoke<unknown>(spec.has);
        if (!mounted.current) return;
        setConfigured(has === true);
        void useAiReadinessStore.getState().refreshAiReady();
      } catch (error) {
        if (!mounted.current) return;
        notifications.notifyError("Couldn't read the keyring", error);
        setConfigured(false);
        useAiReadinessStore.getState().setAiReady(false);
      }
    })();
    return () => {
      mounted.current = false;
    };
  }, [spec.has]);

  const endEditing = () => {
    setReplacing(false);
    setInput('');
  };

  const save = async () => {
    const value = input.trim();
    if (value === '' || busy) return;
    setBusy(true);
    try {
      await invoke(spec.set, { [spec.argument]: value });
      notify({ title: `${spec.noun} saved`, message: SAVED_MESSAGE, tone: 'success', autoClose: CREDENTIAL_NOTICE_MS });
      if (!mounted.current) return;
      setConfigured(true);
      void useAiReadinessStore.getState().refreshAiReady();
      endEditing();
    } catch (error) {
      notifications.notifyError(`Couldn't save ${spec.noun.toLowerCase()}`, error);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const remove = async () => {
    if (!confirmAction(spec.question)) return;
    setBusy(true);
    try {
      await invoke(spec.remove);
      if (mounted.current) {
        setConfigured(false);
        endEditing();
      }
      void useAiReadinessStore.getState().refreshAiReady();
      notify({ title: `${spec.noun} removed`, message: REMOVED_MESSAGE, tone: 'info', autoClose: CREDENTIAL_NOTICE_MS });
    } catch (error) {
      notifications.notifyError(`Couldn't remove ${spec.noun.toLowerCase()}`, error);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <Stack gap={6} data-testid={`credential-${spec.has}`}>
      <Text size="sm" fw={600}>
        {spec.label}
      </Text>
      <Text size="xs" c="var(--text-secondary)">
        {spec.description}
      </Text>
      {configured === null ? (
        <Text size="sm" c="var(--text-tertiary)">
          Loading...
        </Text>
      ) : configured && !replacing ? (
        // "Replace" takes the place of the "Save" just pressed, at the row's end: the pointer
        // resting there after a save is over a harmless button, not over "Remove".
        <Group gap={8} wrap="nowrap" justify="space-between">
          <Text size="sm">{`${spec.noun} configured`}</Text>
          <Group gap={8} wrap="nowrap">
            <Button size="xs" variant="subtle" color="red" onClick={() => void remove()} disabled={busy}>
              Remove
            </Button>
            <Button size="xs" variant="subtle" onClick={() => setReplacing(true)} disabled={busy}>
              Replace
            </Button>
          </Group>
        </Group>
      ) : (
        <Group gap={8} wrap="nowrap" align="flex-start">
          <PasswordInput
            style={{ flex: 1 }}
            size="xs"
            aria-label={spec.label}
            placeholder={spec.placeholder}
            autoComplete="off"
            autoFocus={replacing}
            value={input}
            onChange={(event) => setInput(event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                void save();
              }
            }}
          />
          <Button size="xs" onClick={() => void save()} disabled={input.trim() === '' || busy}>
            Save
          </Button>
          {replacing && (
            <Button size="xs" variant="subtle" onClick={endEditing}>
              Cancel
            </Button>
          )}
        </Group>
      )}
    </Stack>
  );
}
