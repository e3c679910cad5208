import { describe, expect, it } from 'vitest';

import { contextContractValues } from '../contextPrimitives';
import {
  BUILT_IN_SKILLS,
  builtInSkill,
  defaultDialogueSkill,
  findSkill,
  installedOnly,
  isReviewSkillRunnable,
  isSkillOffered,
  loadSkillFolders,
  skillMentionLabel,
  skillPickerItems,
  validateSkillFolder,
  type Skill,
  type SkillFolder,
} from './manifest';
import { READ_ONLY_PERMISSIONS, skillFolder, skillManifest } from './testing';

const permissions = READ_ONLY_PERMISSIONS;
const manifest = skillManifest;
const folder = skillFolder;

const loadOne = (f: SkillFolder): Skill => {
  const result = validateSkillFolder(f);
  if (!result.ok) throw new Error(result.reason);
  return result.skill;
};

const none = contextContractValues({ inquiry: false, comments: false, margin: false, sources: false, selection: false, projectBrief: false });
const withSelection = { ...none, selection: true };

describe('skill folders', () => {
  it('reports the first problem of a folder in its fixed words', () => {
    const cases: Array<[SkillFolder, string]> = [
      [folder('a', '{not json'), 'tavlin.skill.json is not valid JSON: '],
      [folder('Bad', manifest('Bad')), 'tavlin.skill.json failed schema validation: id: id must be kebab-case ASCII'],
      [
        folder('r', manifest('r', { execution_mode: 'research', output_contract: { mode: 'm', editor_mutation: 'none', produces: 'source_imports' } })),
        'tavlin.skill.json failed schema validation: permissions.network: ',
      ],
      [folder('n', manifest('n', { permissions: { ...permissions, network: true } })), 'tavlin.skill.json failed schema validation: permissions.network: '],
      [folder('other-name', manifest('real-name')), 'manifest.id "real-name" does not match folder name "other-name"'],
      [folder('y', manifest('y'), '---\nname: [unclosed\n---\nBody'), 'SKILL.md frontmatter failed to parse as YAML: '],
      [
        folder('m', manifest('m'), '---  \nname: m\nBody without a closing line'),
        'SKILL.md starts with `---` but the frontmatter block is malformed (missing closing `---` or invalid YAML)',
      ],
      [folder('f', manifest('f'), '---\nname: g\n---\nBody'), 'SKILL.md frontmatter name "g" does not match manifest id "f"'],
    ];
    for (const [f, reason] of cases) {
      const result = validateSkillFolder(f);
      expect(result.ok, reason).toBe(false);
      if (!result.ok) expect(result.reason.startsWith(reason), `${result.reason} / ${reason}`).toBe(true);
    }
  });

  it('accepts a research manifest with its own permissions and fills in defaults', () => {
    const research = loadOne(
      folder(
        'deep-research',
        manifest('deep-research', {
          execution_mode: 'research',
          permissions: { network: true, filesystem: 'skill_files_only', side_effects: true },
          output_contract: { mode: 'm', editor_mutation: 'none', produces: 'source_imports' },
          unknown_key: 1,
        }),
        '\n\n  Search widely.  \n',
      ),
    );
    expect(research.procedureBody).toBe('Search widely.');
    expect(research.manifest.context_contract).toEqual({ requires: [], prefers: [], missing_context: 'continue_with_available_context' });
    expect(research.manifest).not.toHaveProperty('unknown_key');
    const analysis = loadOne(
      folder('reader', manifest('reader', { execution_mode: 'source_analysis', output_contract: { mode: 'm', editor_mutation: 'none', produces: 'source_annotations' } })),
    );
    expect(analysis.manifest.output_contract).toMatchObject({ attach_invoking_doc_mention: false });
    expect(loadOne(folder('fm'))).toMatchObject({ procedureBody: 'Do it.', sourcePath: '/skills/fm' });
  });

  it('loads valid folders sorted by id and keeps the errors in input order', () => {
    const { loaded, errors } = loadSkillFolders([folder('zeta'), folder('Bad', manifest('Bad')), folder('alpha'), folder('x', '{')]);
    expect(loaded.map((s) => s.manifest.id)).toEqual(['alpha', 'zeta']);
    expect(errors.map((e) => e.folderId)).toEqual(['Bad', 'x']);
    expect(errors[0]).toMatchObject({ sourcePath: '/skills/Bad' });
  });
});

describe('the built-in skill', () => {
  it('loads from the program with its manifest and procedure', () => {
    const skill = builtInSkill('socratic-inquiry')!;
    expect(BUILT_IN_SKILLS).toHaveLength(1);
    expect(skill.sourcePath).toBe('core/socratic-inquiry');
    expect(skill.manifest).toMatchObject({
      id: 'socratic-inquiry',
      display_name: 'Socratic dialogue',
      execution_mode: 'dialogue',
      context_contract: { requires: [], prefers: ['inquiry', 'comments', 'sources'] },
      output_contract: { produces: 'inquiry_commit', voice: { critique_only: true } },
    });
    expect(skill.procedureBody.startsWith('# Socratic dialogue\n\nYou are the writer\'s Socratic thinking partner')).toBe(true);
    for (const heading of ['## The one rule: provoke, never provide', '## Opening move', '## Running the dialogue', '## Where this is going'])
      expect(skill.procedureBody).toContain(heading);
  });

  it('shadows an installed skill of the same id', () => {
    const impostor = loadOne(folder('socratic-inquiry', manifest('socratic-inquiry'), 'x'));
    const other = loadOne(folder('other'));
    expect(installedOnly([impostor, other])).toEqual([other]);
    expect(findSkill('socratic-inquiry', [impostor])).toBe(builtInSkill('socratic-inquiry'));
    expect(findSkill('other', [impostor, other])).toBe(other);
    expect(findSkill('missing', [other])).toBeNull();
  });
});

describe('offered skills', () => {
  const needsSelection = loadOne(folder('tighten', manifest('tighten', { display_name: 'Tighten prose', context_contract: { requires: ['selection'] } })));
  const counter = loadOne(folder('counter', manifest('counter', { display_name: 'Find  Counter Evidence' })));
  const dev = loadOne(folder('wip', manifest('wip', { runtime: { kind: 'prompt', status: 'development' } })));
  const reader = loadOne(
    folder('reader', manifest('reader', { execution_mode: 'source_analysis', output_contract: { mode: 'm', editor_mutation: 'none', produces: 'source_annotations' } })),
  );
  const dialogue = loadOne(
    folder('debate', manifest('debate', { execution_mode: 'dialogue', output_contract: { mode: 'dialogue', editor_mutation: 'none', produces: 'inquiry_commit' } })),
  );
  const skills = [needsSelection, counter, dev, reader, dialogue];
  const ids = (rows: { skill_id: string }[]) => rows.map((r) => r.skill_id);

  it('lists every enabled non-dialogue skill for an empty query; a query hides what cannot run', () => {
    const context = { skills, availability: none, hasConnectedSources: false };
    expect(ids(skillPickerItems(context, '  '))).toEqual(['tighten', 'counter', 'reader']);
    expect(ids(skillPickerItems(context, '', { mode: 'available' }))).toEqual(['counter']);
    expect(ids(skillPickerItems(context, 'tighten'))).toEqual([]);
    expect(ids(skillPickerItems({ ...context, availability: withSelection }, 'tighten'))).toEqual(['tighten']);
    expect(skillPickerItems(context, 'countr evidence')[0]).toEqual({ skill_id: 'counter', label: 'Find  Counter Evidence', description: 'Does a thing.' });
  });

  it('offers a source-analysis skill only with a connected source', () => {
    expect(isSkillOffered(reader, { availability: none, hasConnectedSources: false })).toBe(false);
    expect(isSkillOffered(reader, { availability: none, hasConnectedSources: true })).toBe(true);
    expect(isSkillOffered(dialogue, { availability: none, hasConnectedSources: true })).toBe(false);
    expect(isReviewSkillRunnable(needsSelection, none)).toBe(false);
    expect(isReviewSkillRunnable(needsSelection, withSelection)).toBe(true);
    expect(isReviewSkillRunnable(dev, none)).toBe(false);
  });

  it('takes the built-in dialogue skill first', () => {
    expect(defaultDialogueSkill([dialogue], none)?.manifest.id).toBe('socratic-inquiry');
  });

  it('labels a skill mention in lower-case kebab form', () => {
    const cases: Array<[string, string]> = [
      ['Find  Counter Evidence', 'find-counter-evidence'],
      ['  Tighten prose ', 'tighten-prose'],
      ['   ', '   '],
    ];
    for (const [label, shown] of cases) expect(skillMentionLabel(label)).toBe(shown);
  });
});
