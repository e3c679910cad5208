import { describe, expect, it } from 'vitest';

import { makeBitId, makeId, slugify } from './ids';
import {
  agentsPathFor,
  baseName,
  bitPathFor,
  conflictCopyPath,
  deviceTag,
  dirName,
  documentPathFor,
  documentStatePath,
  inquiryObjectPath,
  isAgentsLikePath,
  isDocumentPath,
  isInquiryObjectPath,
  isMarginPath,
  isProvSidecarPath,
  marginPathFor,
  pdfSidecarPath,
  sourcePathFor,
  validateDocumentPath,
  validateFolderName,
  validateMarginPath,
  validateSourcePath,
  validateSourceSidecarPath,
} from './paths';

const throwsWith = (fn: () => unknown): string | null => {
  try {
    fn();
    return null;
  } catch (error) {
    return (error as Error).message;
  }
};

describe('document path rules', () => {
  it.each([
    ['', 'Document path cannot be empty'],
    ['/documents/a.md', 'Document path must be relative'],
    ['C:\\x.md', 'Document path must be relative'],
    ['documents\\a.md', 'Document path cannot contain backslashes or NUL bytes'],
    ['documents/a\u0000.md', 'Document path cannot contain backslashes or NUL bytes'],
    ['documents/a/../b.md', 'Document path cannot contain empty, current, or parent directory segments'],
    ['documents//b.md', 'Document path cannot contain empty, current, or parent directory segments'],
    ['documents/./b.md', 'Document path cannot contain empty, current, or parent directory segments'],
    ['bits/a.md', 'Document path must live under documents/'],
    ['documents/a.txt', 'Document path must point to a Markdown file'],
    ['documents/Drafts/a.md', null],
  ])('%j', (path, message) => expect(throwsWith(() => validateDocumentPath(path))).toBe(message));
});

describe('source and sidecar path rules', () => {
  it.each([
    [validateSourcePath, '', 'Source path cannot be empty'],
    [validateSourcePath, '/sources/a.md', 'Source path must be relative'],
    [validateSourcePath, 'sources/../a.md', 'Source path cannot contain parent directory segments'],
    [validateSourcePath, 'documents/a.md', 'Source path must live under sources/'],
    [validateSourcePath, 'sources/a.pdf', 'Source path must point to a Markdown file'],
    [validateSourcePath, 'sources/a.md', null],
    [validateSourceSidecarPath, '', 'Source sidecar path cannot be empty'],
    [validateSourceSidecarPath, 'sources/../x.pdf', 'Source sidecar path cannot contain parent directory segments'],
    [validateSourceSidecarPath, 'sources/a.md', 'Source sidecar path must be a .pdf or .prov.json file'],
    [validateSourceSidecarPath, 'sources/a.prov.json', null],
  ])('%o %j', (check, path, message) => expect(throwsWith(() => check(path))).toBe(message));
});

describe('folder names', () => {
  const shape = 'Folder name cannot contain "/" or "\\", start with ".", or have leading/trailing whitespace';
  it.each([
    ['', 'Folder name cannot be empty'],
    ['x'.repeat(65), 'Folder name must be 64 characters or fewer'],
    ['x'.repeat(64), null],
    [' Notes', shape],
    ['Notes ', shape],
    ['.hidden', shape],
    ['a/b', shape],
    ['..', shape],
    ['Research', null],
  ])('%j', (name, message) => expect(throwsWith(() => validateFolderName(name))).toBe(message));
});

describe('margin paths', () => {
  it('derive from documents only and refuse nesting', () => {
    expect(marginPathFor('documents/Drafts/x.md')).toBe('documents/Drafts/x.margin.md');
    expect(throwsWith(() => marginPathFor('documents/Drafts/x.margin.md'))).toBe('Margin path must be derived from a document path');
    expect(throwsWith(() => validateMarginPath('documents/Drafts/x.md'))).toBe('Margin path must end with .margin.md');
    expect(throwsWith(() => validateMarginPath('documents/a.margin.margin.md'))).toBe('Margin path cannot be nested');
  });
});

describe('slugs, ids and derived paths', () => {
  it.each([
    ["It's a Test — Part 2!", 'its-a-test-part-2'],
    ['???', 'untitled'],
    ['"Quoted"', 'quoted'],
    [`${'a'.repeat(59)} b${'c'.repeat(10)}`, `${'a'.repeat(59)}-`],
  ])('slugify(%j)', (title, slug) => expect(slugify(title)).toBe(slug));

  it('derive document, source and sidecar paths', () => {
    expect(documentPathFor('Drafts', 'Hello World', 'doc-1a2b3c4d')).toBe('documents/Drafts/hello-world-1a2b3c4d.md');
    expect(documentPathFor('Drafts', 'x', 'doc-')).toBe('documents/Drafts/x-document.md');
    expect(sourcePathFor('src-9f8e7d6c', 'Paper')).toBe('sources/paper-9f8e7d6c.md');
    expect(sourcePathFor('src-9f8e7d6c00', 'Paper')).toBe('sources/paper-9f8e7d6c.md');
    expect(pdfSidecarPath('sources/p-1.MD')).toBe('sources/p-1.pdf');
    expect(agentsPathFor('Drafts')).toBe('documents/Drafts/AGENTS.md');
  });

  it('ids have their forms', () => {
    expect(makeId('doc')).toMatch(/^doc-[0-9a-f]{8}$/u);
    expect(makeId()).toMatch(/^[0-9a-f]{8}$/u);
    expect(makeBitId(new Date(2024, 0, 5, 7, 3))).toMatch(/^2024-01-05-0703-[0-9a-f]{6}$/u);
  });

  it('values read from files never become paths outside their folder', () => {
    expect(throwsWith(() => bitPathFor('../../etc/passwd'))).toMatch(/Invalid bit id/u);
    expect(bitPathFor('2024-01-05-0703-abc123')).toBe('bits/2024-01-05-0703-abc123.md');
    expect(throwsWith(() => inquiryObjectPath('../x'))).toMatch(/Invalid inquiry object hash/u);
    expect(throwsWith(() => inquiryObjectPath('A'.repeat(64)))).toMatch(/Invalid inquiry object hash/u);
    expect(throwsWith(() => agentsPathFor('../..'))).toMatch(/Folder name cannot contain/u);
    expect(throwsWith(() => documentStatePath('../x'))).toBe('Document id cannot contain path separators, NUL bytes, or parent segments');
  });
});

describe('path predicates and names', () => {
  it.each([
    [isDocumentPath, 'documents/a/b.md', true],
    [isDocumentPath, 'documents/a/b.margin.md', false],
    [isMarginPath, 'documents/a/b.margin.md', true],
    [isProvSidecarPath, 'sources/a.prov.json', true],
    [isInquiryObjectPath, `.tavlin/inquiry-objects/${'a'.repeat(64)}.bin`, true],
    [isInquiryObjectPath, `.tavlin/inquiry-objects/${'A'.repeat(64)}.bin`, false],
    [isAgentsLikePath, 'documents/Drafts/CLAUDE.md', true],
    [isAgentsLikePath, 'sources/AGENTS.md', false],
  ])('%o(%j) is %s', (predicate, path, expected) => expect(predicate(path)).toBe(expected));

  it('names and conflict copies', () => {
    expect(baseName('a/b\\c/')).toBe('c');
    expect(baseName('')).toBe('');
    expect(dirName('x.md')).toBe('.');
    expect(deviceTag('dev-3f2a9c1e-1234')).toBe('3f2a9c');
    expect(conflictCopyPath('documents/a.md', 'dev-3f2a9c1e', 'abcdef0123')).toBe('documents/a.conflict-3f2a9c-abcdef01.md');
    expect(conflictCopyPath('.tavlin/tasks.json', 'dev-1', 'ff')).toBe('.tavlin/tasks.conflict-1-ff.json');
    expect(conflictCopyPath('.tavlin/settings.json', 'dev-1', 'ff')).toBeNull();
    expect(conflictCopyPath('sources/a.pdf', 'dev-1', 'ff')).toBeNull();
  });
});
