import { describe, expect, it } from 'vitest';

import { agentExport, cleanExport, exportFileName, rewriteInternalLinks, type LinkTargets } from './agentContext';
import { Annotation, type SourceRecord } from './schemas';

const source: SourceRecord = { id: 'src-1', title: 'Paper', path: 'sources/paper-1.md', created_at: 't', updated_at: 't', metadata: { url: 'https://x.org/a_(b)' } };
const targets: LinkTargets = {
  documents: new Map([['doc-1', { title: 'The draft' }]]),
  sources: new Map([['src-1', source]]),
  annotations: new Map(),
  bits: new Map(),
};

describe('internal links in exports', () => {
  it.each([
    ['[document: the draft](morva://document/doc-1)', 'document: the draft'],
    ['[see here](morva://document/doc-1)', 'see here (Document: The draft)'],
    ['[](morva://document/doc-1)', 'Document: doc-1 (Document: The draft)'],
    ['[a [b]](morva://source/src-1)', '[a \\[b\\]](https://x.org/a_(b%29)'],
    ['[x](morva://source/src-9)', 'x (Source: src-9)'],
    ['[plain](https://example.org)', '[plain](https://example.org)'],
  ])('%s', (text, expected) => expect(rewriteInternalLinks(text, targets)).toBe(expected));

  it('the clean form drops HTML comments; file names are slugs', () => {
    expect(cleanExport('Text <!-- hidden\nnote --> end  \n\n', targets)).toBe('Text  end\n');
    expect(exportFileName("It's Done!")).toBe('its-done.md');
  });
});

describe('the agent form', () => {
  const document = { id: 'doc-1', title: 'The draft', folder_id: 'f-1', body: 'Body.' };
  it('always carries the preamble and the research conventions, even with nothing else', async () => {
    const text = await agentExport({ document, annotations: [], tasks: [], targets, readSource: async () => '' });
    expect(text.startsWith('Body.\n\n<!-- morva:context\nMorva agent-context:')).toBe(true);
    expect(text).toContain('## Research conventions\nEvery citation to web-accessible material');
    expect(text.endsWith('\n-->\n')).toBe(true);
  });

  it('a comment body holding "-->" cannot close the hidden comment early', async () => {
    const comment = Annotation.parse({
      id: 'cm-1',
      target_kind: 'document',
      target: { kind: 'document', document_id: 'doc-1' },
      anchor: { state: 'attached', text_snapshot: 'Body' },
      body: 'ends --> here',
      links: [{ target_annotation_id: 'an-1', target_kind: 'source', target_source_id: 'src-1', relation: 'supports' }],
      created_at: 't',
      updated_at: 't',
    });
    const highlight = Annotation.parse({
      id: 'an-1',
      target_kind: 'source',
      target: { kind: 'source', source_id: 'src-1', source_path: 'sources/paper-1.md' },
      anchor: { state: 'attached', text_snapshot: 'key finding', prefix: '', suffix: '' },
      body: 'important',
      kind: 'pull_quote',
      created_at: 't',
      updated_at: 't',
    });
    const text = await agentExport({
      document: { ...document, inquiry: ' Why? ' },
      annotations: [comment, highlight],
      tasks: [],
      targets,
      readSource: async () => 'Intro.\n\nThe key finding is here.',
    });
    const hidden = text.slice(text.indexOf('<!-- morva:context'));
    expect(hidden.indexOf('-->')).toBe(hidden.length - 4);
    expect(hidden).toContain('- On "Body": ends - -> here [cites: Paper]');
    expect(hidden).toContain('## Inquiry\nWhy?');
    expect(hidden).toContain('### Paper (https://x.org/a_(b))\n> The key finding is here.\n— note: important (pull_quote)');
  });

  it('a highlighted passage is quoted from the source body without front matter or markers', async () => {
    const comment = Annotation.parse({
      id: 'cm-2',
      target_kind: 'document',
      target: { kind: 'document', document_id: 'doc-1' },
      anchor: { state: 'attached', text_snapshot: 'Body' },
      body: 'see source',
      links: [{ target_annotation_id: 'an-2', target_kind: 'source', target_source_id: 'src-1', relation: 'supports' }],
      created_at: 't',
      updated_at: 't',
    });
    const highlight = Annotation.parse({
      id: 'an-2',
      target_kind: 'source',
      target: { kind: 'source', source_id: 'src-1', source_path: 'sources/paper-1.md' },
      anchor: { state: 'attached', text_snapshot: 'key finding', prefix: 'The ', suffix: ' is' },
      created_at: 't',
      updated_at: 't',
    });
    const fileText =
      '---\nid: src-1\ntitle: Paper\ncreated_at: t\nupdated_at: t\ncontent_hash: h\n---\n\nIntro.\n\nThe <!-- comment-anchor id="an-2" -->key finding<!-- /comment-anchor id="an-2" --> is here.';
    const text = await agentExport({ document, annotations: [comment, highlight], tasks: [], targets, readSource: async () => fileText });
    expect(text).toContain('### Paper (https://x.org/a_(b))\n> The key finding is here.');
    expect(text).not.toContain('comment-anchor');
    expect(text).not.toContain('content_hash');
  });
});
