// Bits: one Markdown file each under bits/, found by the id in its front matter.
import { parseBitFile, serializeBitFile } from '../files';
import { BIT_ID_PATTERN } from '../ids';
import { bitPathFor } from '../paths';
import type { Bit } from '../schemas';
import { errorText, log, type StorageBase } from './base';

export function createBitOps(base: StorageBase) {
  const { fs, abs, readOr, report, exclusive, trackedWrite, assertInsideWorkspace } = base;

  async function listBits(root: string): Promise<Bit[]> {
    const entries = await readOr(() => fs.listDir(abs(root, 'bits')), () => []);
    const bits: Bit[] = [];
    for (const entry of entries) {
      if (entry.isDirectory || !entry.name.endsWith('.md')) continue;
      const path = `bits/${entry.name}`;
      try {
        bits.push(parseBitFile(await fs.readText(abs(root, path))));
      } catch (error) {
        log.warn('bit.unparseable_skipped', { path, error: errorText(error) });
      }
    }
    return bits.sort((a, b) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0));
  }

  const loadBit = async (root: string, bitId: string): Promise<Bit> => parseBitFile(await fs.readText(abs(root, bitPathFor(bitId))));
  const saveBit = async (root: string, bit: Bit): Promise<void> => trackedWrite(root, bitPathFor(bit.id), serializeBitFile(bit));

  /** The id a bit file's front matter gives, or null when it cannot be read. */
  const bitIdIn = async (root: string, path: string): Promise<string | null> => {
    try {
      return parseBitFile(await fs.readText(abs(root, path))).id;
    } catch {
      return null;
    }
  };

  /**
   * The file of the bit with this id. A bit copied or renamed by hand may carry an id that is not
   * its file name: the file whose front matter names the id is the bit, the one named after it
   * only when no file names it.
   */
  async function bitFileFor(root: string, bitId: string): Promise<string> {
    const named = BIT_ID_PATTERN.test(bitId) ? bitPathFor(bitId) : null;
    if (named && (await bitIdIn(root, named)) === bitId) return named;
    const entries = await readOr(() => fs.listDir(abs(root, 'bits')), () => []);
    for (const entry of entries) {
      if (entry.isDirectory || !entry.name.endsWith('.md')) continue;
      const path = `bits/${entry.name}`;
      if (path !== named && (await bitIdIn(root, path)) === bitId) return path;
    }
    return named ?? bitPathFor(bitId);
  }

  async function deleteBit(root: string, bitId: string): Promise<void> {
    const path = await bitFileFor(root, bitId);
    await exclusive(root, path, async () => {
      await assertInsideWorkspace(root, path, 'delete');
      await fs.remove(abs(root, path));
    });
    report({ kind: 'delete', path });
  }

  return { listBits, loadBit, saveBit, deleteBit };
}
