// What the readers need from the frame and from higher areas, installed with
// configureSourceReaders. Each hook does nothing until it is installed.
import { registerHookArea } from '../../core';
import type { SourceRecord, TextAnchor } from '../../workspace';

export interface ReaderCopy {
  text: string;
  origin: { kind: 'source'; id: string; title: string; path: string };
  anchor?: TextAnchor;
  firstBlockIndex?: number;
  lastBlockIndex?: number;
}

export interface SourceReaderHooks {
  /** Writes the copied passage with where it came from; false leaves the default copy alone. */
  copySelection: (transfer: DataTransfer, copy: ReaderCopy) => boolean;
  /** Shows the source's file in the desktop's file manager. */
  revealSource: (root: string, source: SourceRecord) => Promise<void> | void;
}

const hooks: SourceReaderHooks = {
  copySelection: () => false,
  revealSource: () => {},
};

registerHookArea('source readers', { ...hooks }, () => hooks as unknown as Record<string, unknown>);

export function configureSourceReaders(installed: Partial<SourceReaderHooks>): void {
  Object.assign(hooks, installed);
}

export function sourceReaderHooks(): Readonly<SourceReaderHooks> {
  return hooks;
}
