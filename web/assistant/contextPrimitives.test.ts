import { afterEach, describe, expect, it } from 'vitest';

import type { Annotation } from '../workspace';
import {
  projectSkillContext,
  researchConventions,
  skillContextInput,
  skillContextText,
  skillRunAvailability,
  type ContextContract,
  type SkillContextInput,
} from './contextPrimitives';
import { configureAssistant, resetAssistantConfiguration } from './hooks';
import { annotations, openDocument, sources } from './testdata/fixtureWorkspace';

afterEach(() => resetAssistantConfiguration());

const emptyInput = (extra: Partial<SkillContextInput> = {}): SkillContextInput => ({
  inquiry: null,
  comments: [],
  marginBody: '',
  sources: [],
  sourceAnnotations: [],
  documentTitle: 'Draft',
  documentBody: 'One.\n\nTwo.',
  selection: null,
  targetSource: null,
  projectBrief: null,
  ...extra,
});

const skill = (contract: Partial<ContextContract>) => ({
  manifest: { context_contract: { requires: [], prefers: [], missing_context: 'continue_with_available_context' as const, ...contract } },
});

describe('skill context', () => {
  it('a required selection that is missing refuses or continues as the contract says', () => {
    expect(projectSkillContext(skill({ requires: ['selection'], missing_context: 'refuse' }), emptyInput())).toEqual({
      ok: false,
      reason: 'refused',
      missing: ['selection'],
    });
    const continued = projectSkillContext(skill({ requires: ['selection'] }), emptyInput());
    expect(continued.ok && continued.payload.missing).toEqual(['selection']);
    expect(continued.ok && skillContextText(continued.payload).endsWith(
      '## Missing context\nThe following preferred primitives were unavailable: selection. Continue with what you have.',
    )).toBe(true);
  });

  it('leaves out what the skill neither requires nor prefers', () => {
    const result = projectSkillContext(skill({ prefers: ['inquiry'] }), emptyInput({ inquiry: 'Why?', marginBody: 'A margin note' }));
    expect(result.ok && result.payload).toEqual({
      bodyTruncated: false,
      totalBodyBlocks: 2,
      missing: [],
      documentTitle: 'Draft',
      documentBody: 'One.\n\nTwo.',
      inquiry: 'Why?',
    });
  });

  it('cuts a long body to 50 blocks and says so in its heading', () => {
    const body = Array.from({ length: 51 }, (_, i) => `P${i + 1}`).join('\n \n');
    const result = projectSkillContext(skill({}), emptyInput({ documentBody: body }));
    if (!result.ok) throw new Error('refused');
    expect(result.payload).toMatchObject({ bodyTruncated: true, totalBodyBlocks: 51 });
    const text = skillContextText(result.payload);
    expect(text).toContain('## Document body (first 50 of 51 blocks)\nP1\n\nP2');
    expect(text).not.toContain('P51');
  });

  it('counts sources as available when only annotations exist', () => {
    const sourceOnly = annotations.filter((a) => a.target_kind === 'source');
    expect(skillRunAvailability(emptyInput({ sourceAnnotations: sourceOnly }))).toEqual({
      inquiry: false,
      comments: false,
      margin: false,
      sources: true,
      selection: false,
      project_brief: false,
    });
  });

  it('renders every section of a full payload in order', () => {
    const input = emptyInput({
      projectBrief: '# Drafts',
      inquiry: 'Why trees?',
      comments: [
        { body: 'Source?', author: 'writer', anchor: { state: 'attached', text_snapshot: 'x', prefix: '', suffix: '' } },
        { body: 'Too broad.', author: 'ai', anchor: { state: 'doc-level', scope: 'inquiry' } },
      ],
      marginBody: 'Remember the 2019 data.',
      sources,
      sourceAnnotations: annotations as Annotation[],
      selection: { text: 'Trees shade streets.', firstBlockIndex: 2, lastBlockIndex: 4 },
      targetSource: { record: { id: 'src-1', title: 'Urban canopy study' }, content: 'Full text.' },
    });
    const contract = skill({ prefers: ['inquiry', 'comments', 'margin', 'sources', 'selection', 'project_brief'] });
    const result = projectSkillContext(contract, input);
    if (!result.ok) throw new Error('refused');
    expect(skillContextText(result.payload)).toBe(
      [
        '# Project context\n# Drafts',
        '# Document: Draft',
        '## Inquiry\nWhy trees?',
        '## Comments\n- Source?\n- Too broad. [scope:inquiry] [AI]',
        '## Margin\nRemember the 2019 data.',
        '## Sources\n- Urban canopy study (id: src-1)\n- Heat island review (id: src-2)',
        '## Source annotations\n- "Canopy cover of 40% lowered peak temperatures by 2 °C." (source: src-1)\n- "Gone." (source: src-2)',
        '## Selection (blocks 3–5)\nTrees shade streets.',
        '## Document body\nOne.\n\nTwo.',
        '# Source: Urban canopy study\n\nFull text.',
      ].join('\n\n'),
    );
    const one = projectSkillContext(contract, { ...input, selection: { text: 'x', firstBlockIndex: 0, lastBlockIndex: 0 } });
    expect(one.ok && skillContextText(one.payload)).toContain('## Selection (block 1)\nx');
  });

  it('builds the input from the installed readers', () => {
    configureAssistant({ annotations: () => annotations, marginBody: () => 'Margin text', sources: () => sources as never });
    const input = skillContextInput(openDocument, null, null);
    expect(input).toMatchObject({ inquiry: openDocument.inquiry, marginBody: 'Margin text', documentTitle: 'Cities and heat', projectBrief: null });
    expect(input.comments.map((c) => c.body)).toEqual(['Cite a measurement here.', 'The inquiry fuses two claims.', 'Already handled.']);
    expect(skillContextInput(null, null, null)).toMatchObject({ inquiry: null, comments: [], documentBody: null });
  });

  it('falls back to the default research conventions', () => {
    expect(researchConventions({ research_conventions: '  Cite with DOIs.  ' })).toBe('Cite with DOIs.');
    expect(researchConventions({ research_conventions: '   ' })).toMatch(/^Every citation to web-accessible material/u);
    expect(researchConventions(null)).toMatch(/^Every citation/u);
  });
});

describe('skill context input', () => {
  it('leaves deleted annotations out', () => {
    configureAssistant({ annotations: () => annotations });
    expect(skillContextInput(openDocument, null, null).sourceAnnotations.map((a) => a.id)).not.toContain('an-deleted');
  });
});
