// New sources: pasted text, an imported Markdown file or PDF, and a PDF extracted again. Each
// writes its files first and joins the list last, so a failure leaves no row without its files.
import { TEMP_WRITE_MARK } from '../atomicWrite';
import { buildSourceFile, buildSourceFileAsync, serializeProvSidecar } from '../files';
import { updateById } from '../helpers';
import { makeId } from '../ids';
import { validateWith } from '../json';
import { bodyExcerpt } from '../markdown';
import { baseName, pdfSidecarPath, provSidecarPath, sourcePathFor, validateSourcePath, validateSourceSidecarPath } from '../paths';
import { ExtractPdfResult, ProvSidecar, SourceRecord, sourceFormat, type SourceMetadata, type SourceProvenance } from '../schemas';
import { nextTask, type StorageBase } from './base';
import { validateWithBlocks } from './provBlocks';
import { withAdded, type SourceOps } from './sources';

type NewSource = { title: string; body: string; provenance?: SourceProvenance; metadata?: SourceMetadata };

const SOURCE_PATH_ATTEMPTS = 5;
export function createSourceImportOps(
  base: StorageBase,
  { loadSources, updateSources, writeSourceFile }: Pick<SourceOps, 'loadSources' | 'updateSources' | 'writeSourceFile'>,
) {
  const { fs, abs, now, options, register, report, trackedWrite, removeRegistered } = base;

  async function reserveSource(
    root: string,
    input: { title: string; provenance?: SourceProvenance; metadata?: SourceMetadata },
    at: string,
  ): Promise<SourceRecord> {
    for (let attempt = 0; attempt < SOURCE_PATH_ATTEMPTS; attempt++) {
      const id = makeId('src');
      const path = sourcePathFor(id, input.title);
      validateSourcePath(path);
      if (await fs.exists(abs(root, path))) continue;
      return {
        id,
        title: input.title,
        path,
        created_at: at,
        updated_at: at,
        ...(input.provenance ? { provenance: input.provenance } : {}),
        ...(input.metadata ? { metadata: input.metadata } : {}),
      };
    }
    throw new Error('Could not generate a unique source path');
  }

  function withExcerpt(record: SourceRecord, body: string): SourceRecord {
    const { body_excerpt, ...rest } = record;
    void body_excerpt;
    const excerpt = bodyExcerpt(body, { title: record.title });
    return excerpt ? { ...rest, body_excerpt: excerpt } : rest;
  }

  async function prepareTextSource(root: string, item: NewSource, defaultProvenance: SourceProvenance): Promise<{ record: SourceRecord; body: string }> {
    const title = item.title.trim();
    if (title === '') throw new Error('Source title is required');
    if (item.body.trim() === '') throw new Error('Source body is required');
    const record = await reserveSource(root, { title, provenance: item.provenance ?? defaultProvenance, metadata: item.metadata }, now());
    const complete = withExcerpt(validateWith(SourceRecord, record), item.body);
    await writeSourceFile(root, complete.path, buildSourceFile(complete, item.body));
    return { record: complete, body: item.body };
  }

  async function createPastedSource(root: string, item: NewSource): Promise<SourceRecord> {
    await loadSources(root); // an unreadable list fails the creation before any file is written
    const { record } = await prepareTextSource(root, item, { kind: 'paste', imported_at: now() });
    await updateSources(root, (current) => withAdded(current, [record]));
    return record;
  }

  async function createPastedSources(root: string, items: readonly NewSource[]): Promise<SourceRecord[]> {
    if (items.length === 0) return [];
    await loadSources(root);
    const created: SourceRecord[] = [];
    for (const item of items) created.push((await prepareTextSource(root, item, { kind: 'paste', imported_at: now() })).record);
    await updateSources(root, (current) => withAdded(current, created));
    return created;
  }

  async function importMarkdownSource(
    root: string,
    input: { sourceFilePath: string; title?: string; metadata?: SourceMetadata },
  ): Promise<SourceRecord> {
    const body = await fs.readText(input.sourceFilePath);
    if (body.trim() === '') throw new Error('Imported Markdown cannot be empty');
    const title = input.title?.trim() || baseName(input.sourceFilePath).replace(/\.md$/u, '').trim();
    if (!title) throw new Error('Source title is required');
    await loadSources(root);
    const { record } = await prepareTextSource(
      root,
      { title, body, metadata: input.metadata },
      { kind: 'markdown-import', original_path: input.sourceFilePath, imported_at: now() },
    );
    await updateSources(root, (current) => withAdded(current, [record]));
    return record;
  }

  async function extract(path: string, extractionId?: string) {
    if (!options.extractPdf) return null;
    return validateWithBlocks(ExtractPdfResult, await (extractionId === undefined ? options.extractPdf(path) : options.extractPdf(path, extractionId)));
  }

  // A PDF whose page tree holds no page has nothing to read or cite.
  function requirePages(result: ExtractPdfResult): ExtractPdfResult {
    if (result.page_count < 1) throw new Error('This PDF has no pages, so there is nothing to import.');
    return result;
  }

  // Each step of a long document's files runs in a task of its own; the texts are hashed off the
  // page's thread.
  async function writePdfSourceFiles(root: string, record: SourceRecord, result: ExtractPdfResult, pdf: { copiedFrom: string; hash: string } | null) {
    await nextTask();
    await writeSourceFile(root, record.path, await buildSourceFileAsync(record, result.markdown));
    const pdfPath = pdfSidecarPath(record.path);
    validateSourceSidecarPath(pdfPath);
    if (pdf) {
      // The PDF was copied natively beside its final place; it is moved in like any atomic write.
      register(pdfPath, pdf.hash);
      await fs.rename(pdf.copiedFrom, abs(root, pdfPath));
      report({ kind: 'upsert', path: pdfPath, hash: pdf.hash });
    }
    const provPath = provSidecarPath(record.path);
    validateSourceSidecarPath(provPath);
    // The blocks were checked with the extraction's answer; the sidecar's own fields are checked here.
    const prov: ProvSidecar = {
      ...validateWith(ProvSidecar, {
        extractor: result.extractor,
        extractor_version: result.extractor_version,
        page_count: result.page_count,
        blocks: [],
      }),
      blocks: result.blocks,
    };
    await nextTask();
    const provText = serializeProvSidecar(prov);
    await nextTask();
    await trackedWrite(root, provPath, provText);
  }

  /**
   * Imports a PDF: the file is copied natively into the sources folder (its bytes never pass
   * through the page), named by its hash, extracted, and only then given its source file,
   * sidecars and row. A failure at any step leaves no part of the new source behind.
   */
  async function importPdfSource(
    root: string,
    input: { pdfFilePath: string; title?: string; metadata?: SourceMetadata; provenance?: SourceProvenance; extractionId?: string },
  ): Promise<SourceRecord> {
    if (!options.extractPdf) throw new Error('PDF extraction is unavailable in this environment');
    await fs.mkdir(abs(root, 'sources'));
    // Named as every write's temporary file, so one a crash leaves behind is cleaned on open.
    const staged = abs(root, `sources/import-${makeId()}.pdf${TEMP_WRITE_MARK}${globalThis.crypto.randomUUID()}`);
    const written: string[] = [];
    try {
      const copied = await fs.copyFile(input.pdfFilePath, staged, { headBytes: 1024 });
      if (copied.size === 0) throw new Error('PDF file is empty');
      const pdfHash = copied.sha256;
      const current = await loadSources(root);
      const existing = current.find((s) => !s.deleted_at && s.pdf?.pdf_hash === pdfHash);
      if (existing) return existing;
      const result = requirePages((await extract(input.pdfFilePath, input.extractionId)) as ExtractPdfResult);
      const fileName = baseName(input.pdfFilePath);
      const title = input.title?.trim() || fileName.replace(/\.pdf$/iu, '').trim() || 'Untitled PDF';
      const provenance = input.provenance ?? { kind: 'pdf-import' as const, original_path: input.pdfFilePath, imported_at: now() };
      const reserved = await reserveSource(root, { title, provenance, metadata: input.metadata }, now());
      await nextTask();
      const record = validateWith(SourceRecord, {
        ...withExcerpt(reserved, result.markdown),
        format: 'pdf',
        pdf: {
          original_filename: fileName,
          page_count: result.page_count,
          fingerprint: copied.headSha256 ?? pdfHash,
          pdf_hash: pdfHash,
          extractor: result.extractor,
          extractor_version: result.extractor_version,
          extraction_status: result.status,
        },
      });
      written.push(record.path, pdfSidecarPath(record.path), provSidecarPath(record.path));
      await writePdfSourceFiles(root, record, result, { copiedFrom: staged, hash: pdfHash });
      await updateSources(root, (latest) => withAdded(latest, [record]));
      written.length = 0;
      return record;
    } catch (error) {
      for (const rel of written) await removeRegistered(root, rel).catch(() => {});
      throw error;
    } finally {
      await fs.remove(staged).catch(() => {});
    }
  }

  async function reextractSource(root: string, sourceId: string): Promise<{ ok: true; source: SourceRecord } | { ok: false; reason: string }> {
    if (!options.extractPdf) return { ok: false, reason: 'PDF extraction is unavailable in this environment' };
    const current = await loadSources(root);
    const record = current.find((s) => s.id === sourceId);
    if (!record) throw new Error(`Source "${sourceId}" not found`);
    if (sourceFormat(record) !== 'pdf' || !record.pdf) return { ok: false, reason: 'Only PDF sources can be re-extracted' };
    const pdfPath = pdfSidecarPath(record.path);
    validateSourceSidecarPath(pdfPath);
    let size: number;
    try {
      size = await fs.fileSize(abs(root, pdfPath));
    } catch {
      return { ok: false, reason: "The PDF isn't on this device yet" };
    }
    if (size === 0) return { ok: false, reason: 'The stored PDF is empty' };
    const result = (await extract(abs(root, pdfPath))) as ExtractPdfResult;
    if (result.page_count < 1) return { ok: false, reason: 'This PDF has no pages' };
    if (result.markdown.trim() === '' || (result.status === 'needs_enhanced' && record.pdf.extraction_status === 'ok'))
      return { ok: false, reason: 'Re-extraction produced worse text; keeping the current version' };
    const updated = validateWith(SourceRecord, {
      ...withExcerpt(record, result.markdown),
      updated_at: now(),
      pdf: {
        ...record.pdf,
        page_count: result.page_count,
        extractor: result.extractor,
        extractor_version: result.extractor_version,
        extraction_status: result.status,
      },
    });
    await writePdfSourceFiles(root, updated, result, null);
    await updateSources(root, (latest) => updateById(latest, sourceId, updated));
    return { ok: true, source: updated };
  }

  return { createPastedSource, createPastedSources, importMarkdownSource, importPdfSource, reextractSource };
}
