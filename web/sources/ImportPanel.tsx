// The "Add source" menu and its dialogs: a Markdown or PDF file, pasted text, a Zotero library
// and a DOI. A file import in progress shows a small card until it ends.
import { Button, Group, Loader, Paper, Portal, Radio, Stack, Text, TextInput } from '@mantine/core';
import { useEffect, useState, type ReactNode } from 'react';

import { createLogger, errorMessage, invoke, invokePlugin, notifications, whenIdle } from '../core';
import { ModalForm, TextareaModal } from '../ui';
import type { MenuEntry } from '../ui';
import { baseName, type SourceRecord } from '../workspace';
import {
  importByDoi,
  importZoteroLibrary,
  libraryOptionValue,
  listZoteroLibraries,
  zoteroImportSummary,
  type ZoteroLibrary,
} from './imports';
import { preloadPdfReader } from './reader/lazyReaders';
import { useSourcesStore } from './store';

const log = createLogger('sources');

export const DOI_NOTICE_MS = 4000;
export const DOI_FAILURE_MS = 5000;
export const ZOTERO_NOTICE_MS = 6000;
/** How long the reader's warming waits for a quiet moment once a PDF import has started. */
export const PDF_IMPORT_WARM_IDLE_MS = 300;

type FileFilter = { name: string; extensions: string[] };

/** One file from the open dialog, or null when cancelled. */
async function pickFile(filter: FileFilter): Promise<string | null> {
  const picked = await invokePlugin<string | string[] | null>('dialog', 'open', { options: { multiple: false, directory: false, filters: [filter] } });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return picked ?? null;
}

export interface SourceImportPanelOptions {
  workspacePath: string | null;
  onCreated?: (source: SourceRecord) => void;
  /**
   * Told when a PDF import starts, to have ready what showing the new source will need; what it
   * returns is waited for before the PDF reader's own code is loaded.
   */
  onPdfImportStarted?: () => Promise<unknown> | void;
}

/**
 * While a PDF is extracted the page has little to do, and the new source is shown the moment it
 * is in: what the caller needs to show it (the sources view's code), then the PDF reader's code,
 * then pdf.js's worker and its parsing code run once are made ready meanwhile. Each waits for a
 * quiet moment of its own once the one before is done, so that no two of them hold the page
 * together: loading two chunks at once had them compiled in one long task.
 */
function warmForPdfImport(onPdfImportStarted?: () => Promise<unknown> | void): void {
  const quiet = () => new Promise<void>((resolve) => whenIdle(PDF_IMPORT_WARM_IDLE_MS, resolve));
  void (async () => {
    await quiet();
    await Promise.resolve(onPdfImportStarted?.()).catch(() => undefined);
    await quiet();
    await preloadPdfReader();
    await quiet();
    await preloadPdfReader({ startWorker: true, warmPages: true });
  })();
}

export function SourceImportPanel({ workspacePath, onCreated, onPdfImportStarted }: SourceImportPanelOptions) {
  const [pasteOpen, setPasteOpen] = useState(false);
  const [doiOpen, setDoiOpen] = useState(false);
  const [zoteroOpen, setZoteroOpen] = useState(false);
  const [importing, setImporting] = useState<{ name: string; extractionId?: string } | null>(null);

  const runFileImport = async (kind: 'markdown' | 'pdf', path?: string) => {
    if (!workspacePath) return;
    const label = kind === 'pdf' ? 'importPdfSource' : 'importMarkdownSource';
    try {
      const chosen = path ?? (await pickFile(kind === 'pdf' ? { name: 'PDF', extensions: ['pdf'] } : { name: 'Markdown', extensions: ['md', 'markdown'] }));
      if (!chosen) return;
      // A PDF's extraction can take a while: it runs under an id its card can cancel.
      const extractionId = kind === 'pdf' ? `import-${globalThis.crypto.randomUUID()}` : undefined;
      if (kind === 'pdf') warmForPdfImport(onPdfImportStarted);
      setImporting({ name: baseName(chosen), extractionId });
      const store = useSourcesStore.getState();
      const source =
        kind === 'pdf'
          ? await store.importPdfSource(workspacePath, chosen, undefined, undefined, undefined, extractionId)
          : await store.importMarkdownSource(workspacePath, chosen);
      if (source) onCreated?.(source);
    } catch (error) {
      log.error(`${label} failed`, error);
    } finally {
      setImporting(null);
    }
  };
  const importFile = () => runFileImport('markdown');

  useEffect(() => {
    if (!workspacePath) return undefined;
    // End-to-end runs cannot drive the system file dialog; they hand the path over here instead.
    if (typeof navigator === 'undefined' || !navigator.webdriver) return undefined;
    const target = window as unknown as { __morvaImportFile?: (kind: 'markdown' | 'pdf', path: string) => Promise<void> };
    const own = (kind: 'markdown' | 'pdf', path: string) => runFileImport(kind, path);
    target.__morvaImportFile = own;
    return () => {
      // Another panel (the sidebar's and the sources list's) may have taken the slot since.
      if (target.__morvaImportFile === own) delete target.__morvaImportFile;
    };
  });

  const disabled = !workspacePath;
  const menuItems: MenuEntry[] = [
    { id: 'import', label: 'Import file...', leftIcon: 'document', disabled, onSelect: () => void importFile() },
    { id: 'import-pdf', label: 'Import PDF...', leftIcon: 'pdf-file', disabled, onSelect: () => void runFileImport('pdf') },
    { id: 'paste', label: 'Paste source...', leftIcon: 'copy', disabled, onSelect: () => setPasteOpen(true) },
    { id: 'zotero', label: 'Import from Zotero...', leftIcon: 'document', disabled, onSelect: () => setZoteroOpen(true) },
    { id: 'doi', label: 'Import by DOI...', leftIcon: 'link', disabled, onSelect: () => setDoiOpen(true) },
  ];

  const modal: ReactNode = (
    <>
      <PasteSourceDialog opened={pasteOpen} workspacePath={workspacePath} onClose={() => setPasteOpen(false)} onCreated={onCreated} />
      <DoiImportDialog opened={doiOpen} workspacePath={workspacePath} onClose={() => setDoiOpen(false)} onCreated={onCreated} />
      <ZoteroImportDialog opened={zoteroOpen} workspacePath={workspacePath} onClose={() => setZoteroOpen(false)} />
      {importing && <ImportProgress label={`Importing ${importing.name}…`} extractionId={importing.extractionId} />}
    </>
  );

  return { menuItems, modal, importFile, openPaste: () => setPasteOpen(true), pasteOpen };
}

function ImportProgress({ label, extractionId }: { label: string; extractionId?: string }) {
  const [cancelling, setCancelling] = useState(false);
  const cancel = () => {
    if (!extractionId) return;
    setCancelling(true);
    invoke<boolean>('cancel_extract_pdf', { extractionId }).catch((error: unknown) => {
      setCancelling(false);
      log.warn('cancel_extract_pdf failed', { error: errorMessage(error) });
    });
  };
  // In the page's own layer: rendered inside the sidebar's panel, the card was drawn under the
  // panel's footer, which covered its Cancel button.
  return (
    <Portal>
      <Paper
        role="status"
        aria-live="polite"
        data-testid="source-import-progress"
        shadow="md"
        radius={10}
        p="xs"
        style={{ position: 'fixed', left: 16, bottom: 16, zIndex: 400, background: 'var(--bg-elevated, var(--mantine-color-dark-6))' }}
      >
        <Group gap={8} wrap="nowrap">
          <Loader size={12} />
          <Text size="xs">{cancelling ? 'Cancelling…' : label}</Text>
          {extractionId && (
            <Button size="compact-xs" variant="subtle" disabled={cancelling} onClick={cancel}>
              Cancel
            </Button>
          )}
        </Group>
      </Paper>
    </Portal>
  );
}

interface DialogProps {
  opened: boolean;
  workspacePath: string | null;
  onClose: () => void;
  onCreated?: (source: SourceRecord) => void;
}

export function PasteSourceDialog({ opened, workspacePath, onClose, onCreated }: DialogProps) {
  const [title, setTitle] = useState('');
  const [body, setBody] = useState('');
  const [busy, setBusy] = useState(false);
  const dismiss = () => {
    setTitle('');
    setBody('');
    onClose();
  };
  const blank = title.trim() === '' || body.trim() === '';
  return (
    <TextareaModal
      opened={opened}
      title="Paste source"
      onClose={dismiss}
      value={body}
      onValueChange={setBody}
      textareaLabel="Body"
      textareaProps={{ minRows: 8, label: 'Body' }}
      aboveTextarea={<TextInput label="Title" value={title} onChange={(e) => setTitle(e.currentTarget.value)} data-autofocus />}
      onSubmit={async () => {
        if (blank || !workspacePath) return;
        setBusy(true);
        try {
          const source = await useSourcesStore.getState().createPastedSource(workspacePath, { title, body });
          if (source) {
            onClose();
            onCreated?.(source);
          }
        } finally {
          setBusy(false);
        }
      }}
      primaryAction={{ label: 'Create', disabled: blank, loading: busy }}
    />
  );
}

export function DoiImportDialog({ opened, workspacePath, onClose, onCreated }: DialogProps) {
  const [doi, setDoi] = useState('');
  const [busy, setBusy] = useState(false);
  const dismiss = () => {
    setDoi('');
    onClose();
  };
  return (
    <ModalForm
      opened={opened}
      title="Import by DOI"
      onClose={dismiss}
      onSubmit={async () => {
        if (doi.trim() === '' || !workspacePath) return;
        setBusy(true);
        try {
          const result = await importByDoi(workspacePath, doi.trim());
          if (result.ok) {
            onClose();
            onCreated?.(result.source);
            notifications.notify(
              'info',
              result.deduped ? `Already imported as "${result.source.title}".` : `Imported "${result.source.title}".`,
              DOI_NOTICE_MS,
            );
          } else {
            notifications.notify('warning', result.reason || 'Import failed.', DOI_FAILURE_MS);
          }
        } finally {
          setBusy(false);
        }
      }}
      primaryAction={{ label: 'Import', disabled: doi.trim() === '', loading: busy }}
    >
      {/* The DOI kept from the last import is selected, so what the writer types replaces it. */}
      <TextInput
        label="DOI"
        placeholder="10.1371/journal.pone.0000308"
        value={doi}
        onChange={(e) => setDoi(e.currentTarget.value)}
        onFocus={(e) => e.currentTarget.select()}
        data-autofocus
      />
    </ModalForm>
  );
}

type LibrariesState = { status: 'loading' } | { status: 'failed'; error: string } | { status: 'ready'; libraries: ZoteroLibrary[] };

export function ZoteroImportDialog({ opened, workspacePath, onClose }: Omit<DialogProps, 'onCreated'>) {
  const [libraries, setLibraries] = useState<LibrariesState>({ status: 'loading' });
  const [selected, setSelected] = useState<string | null>(null);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [importing, setImporting] = useState(false);

  useEffect(() => {
    if (!opened) return undefined;
    let current = true;
    setLibraries({ status: 'loading' });
    setSelected(null);
    setProgress(null);
    setImporting(false);
    listZoteroLibraries().then(
      (list) => {
        if (!current) return;
        setLibraries({ status: 'ready', libraries: list });
        setSelected(list[0] ? libraryOptionValue(list[0]) : null);
      },
      (error) => current && setLibraries({ status: 'failed', error: errorMessage(error) }),
    );
    return () => {
      current = false;
    };
  }, [opened]);

  const library = libraries.status === 'ready' ? libraries.libraries.find((l) => libraryOptionValue(l) === selected) : undefined;
  return (
    <ModalForm
      opened={opened}
      title="Import from Zotero"
      onClose={onClose}
      onSubmit={async () => {
        if (!library || !workspacePath || importing) return;
        setImporting(true);
        try {
          const summary = await importZoteroLibrary(workspacePath, library, { onProgress: (done, total) => setProgress({ done, total }) });
          notifications.notify('info', zoteroImportSummary(summary), ZOTERO_NOTICE_MS);
          await useSourcesStore.getState().refreshSources(workspacePath);
          onClose();
        } catch (error) {
          notifications.notify('warning', `Zotero import failed: ${errorMessage(error)}`, ZOTERO_NOTICE_MS);
        } finally {
          setImporting(false);
        }
      }}
      primaryAction={{ label: importing ? 'Importing…' : 'Import', disabled: importing || !library || !workspacePath }}
    >
      {libraries.status === 'loading' && (
        <Group gap={8}>
          <Loader size="xs" />
          <Text size="sm">Loading libraries…</Text>
        </Group>
      )}
      {libraries.status === 'failed' && (
        <Text size="sm" c="var(--text-secondary)">
          {`Couldn't reach Zotero. Add your API key and user ID in Settings → Reference managers. (${libraries.error})`}
        </Text>
      )}
      {libraries.status === 'ready' && (
        <Stack gap="xs">
          <Radio.Group value={selected} onChange={setSelected}>
            <Stack gap={6}>
              {libraries.libraries.map((l) => (
                <Radio
                  key={libraryOptionValue(l)}
                  value={libraryOptionValue(l)}
                  label={l.name}
                  description={l.kind === 'group' ? 'Group library' : 'Your library'}
                  disabled={importing}
                />
              ))}
            </Stack>
          </Radio.Group>
          {importing && progress && <Text size="xs">{`Importing… ${progress.done}/${progress.total}`}</Text>}
        </Stack>
      )}
    </ModalForm>
  );
}

