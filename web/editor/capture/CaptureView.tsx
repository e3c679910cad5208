// The capture window's page: a small block editor whose content is saved as a bit into the
// workspace opened last in the main window, which hears of it through the bit-created event.
// BlockNote's own styles only: the page already carries Mantine's whole stylesheet, and loading
// its component styles a second time, after the frame's, would restyle the frame.
import '@blocknote/mantine/blocknoteStyles.css';
import { BlockNoteView } from '@blocknote/mantine';
import { useCreateBlockNote } from '@blocknote/react';
import { Button, Group, Kbd, Text } from '@mantine/core';
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';

import { BIT_CREATED_EVENT, createLogger, emit, errorMessage, invokePlugin } from '../../core';
import { useApplyTextAssistance, useTextAssistanceExtension } from '../../ui/hooks/editorSettings';
import { LAST_WORKSPACE_KEY, makeBitId, WorkspaceStorage, workspaceFs, type Bit } from '../../workspace';
import { resolveDocumentFileUrl } from '../links';

const log = createLogger('capture');

export const NO_WORKSPACE_TEXT = 'No workspace open. Open a workspace in tavlin before capturing.';
export const WORKSPACE_GONE_TEXT = 'The workspace opened last is no longer there. Open it again in tavlin before capturing.';

// The key the writer presses: Cmd on a Mac keyboard, Ctrl elsewhere.
const SAVE_KEY_LABEL = 'Ctrl Enter';

export function readLastWorkspace(): string | null {
  try {
    return globalThis.localStorage?.getItem(LAST_WORKSPACE_KEY) || null;
  } catch {
    return null;
  }
}

export function CaptureView() {
  // Settings changed in the main window while this one was hidden apply when it is shown again.
  const { settings, extension, domAttributes } = useTextAssistanceExtension({ refreshOnWindowFocus: true });
  const editor = useCreateBlockNote({ extensions: [extension], domAttributes, resolveFileUrl: resolveDocumentFileUrl });
  useApplyTextAssistance(editor, settings);
  const [error, setError] = useState<string | null>(null);
  const saving = useRef(false);

  const focusEditor = useCallback(() => editor.focus(), [editor]);

  useEffect(() => {
    focusEditor();
    window.addEventListener('focus', focusEditor);
    return () => window.removeEventListener('focus', focusEditor);
  }, [focusEditor]);

  const cancel = useCallback(() => {
    editor.removeBlocks(editor.document);
    setError(null);
    invokePlugin('window', 'hide').catch((e: unknown) => log.error('hide failed', { error: errorMessage(e) }));
  }, [editor]);

  const save = useCallback(async () => {
    if (saving.current) return;
    saving.current = true;
    try {
      const body = (await editor.blocksToMarkdownLossy(editor.document)).trim();
      if (!body) return;
      const root = readLastWorkspace();
      if (!root) {
        log.error('no workspace cached; capture cannot save');
        setError(NO_WORKSPACE_TEXT);
        return;
      }
      // A moved or removed workspace must not be recreated by the write's folders.
      if (!(await workspaceFs.exists(`${root.replace(/\/+$/u, '')}/.tavlin/settings.json`))) {
        log.error('remembered workspace is gone', { root });
        setError(WORKSPACE_GONE_TEXT);
        return;
      }
      setError(null);
      const bit: Bit = { id: makeBitId(), body, created_at: new Date().toISOString() };
      await WorkspaceStorage.saveBit(root, bit);
      log.debug('saved bit', { id: bit.id });
      await emit(BIT_CREATED_EVENT, bit);
      cancel();
    } catch (e) {
      log.error('saveBit failed', { error: errorMessage(e) });
      setError(`Couldn't save bit: ${errorMessage(e)}`);
    } finally {
      saving.current = false;
    }
  }, [editor, cancel]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Enter' && (event.metaKey || event.ctrlKey) && !event.shiftKey) {
      event.preventDefault();
      event.stopPropagation();
      void save();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      cancel();
    }
  };

  return (
    <section
      aria-label="Create bit window"
      data-capture-mode="live"
      data-shell-drag-region
      onKeyDownCapture={onKeyDown}
      style={{ position: 'fixed', inset: 0, padding: 16, display: 'flex', flexDirection: 'column', background: 'transparent' }}
    >
      <div style={{ flex: 1, overflow: 'auto', padding: '24px 0' }}>
        <BlockNoteView
          editor={editor}
          theme="dark"
          formattingToolbar={false}
          slashMenu={false}
          sideMenu={false}
          linkToolbar={false}
          filePanel={false}
          tableHandles={false}
          emojiPicker={false}
        />
      </div>
      {error && (
        <Text
          role="alert"
          size="sm"
          style={{
            margin: '8px 10px 0',
            padding: '6px 10px',
            borderRadius: 6,
            background: 'color-mix(in srgb, var(--mantine-primary-color-filled) 12%, transparent)',
            border: '1px solid color-mix(in srgb, var(--mantine-primary-color-filled) 30%, transparent)',
          }}
        >
          {error}
        </Text>
      )}
      <Group justify="space-between" style={{ minHeight: 42, padding: '8px 10px' }}>
        <Text size="xs" c="dimmed">
          <Kbd size="xs">Esc</Kbd> to cancel · <Kbd size="xs">{SAVE_KEY_LABEL}</Kbd> to save
        </Text>
        <Group gap={6}>
          <Button size="compact-sm" variant="transparent" onClick={cancel}>
            Cancel
          </Button>
          <Button size="compact-sm" variant="filled" onClick={() => void save()}>
            Save bit
          </Button>
        </Group>
      </Group>
    </section>
  );
}
