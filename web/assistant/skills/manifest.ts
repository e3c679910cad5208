// Skill folders validated into loaded skills, the built-in skill, and the rules that decide which
// skills are offered to the writer. A skill is a manifest (`tavlin.skill.json`) that says how it
// runs, what context it needs and what it produces, and a procedure text (`SKILL.md`).
import Fuse from 'fuse.js';
import { z } from 'zod';

import { parseFrontMatter } from '../../workspace';
import { CONTEXT_PRIMITIVES, type ContextAvailability, type ContextPrimitive } from '../contextPrimitives';
import { SOCRATIC_INQUIRY_ID, SOCRATIC_INQUIRY_MANIFEST, SOCRATIC_INQUIRY_SKILL_MD } from './socraticInquiry';

/** A skill folder as the native listing returns it. */
export interface SkillFolder {
  folderId: string;
  manifestJson: string;
  skillMd: string;
  sourcePath: string;
}

/** A folder that could not be read or validated. */
export interface SkillLoadError {
  folderId: string;
  sourcePath: string;
  reason: string;
}

const nonEmpty = z.string().min(1);
const Primitive = z.enum(CONTEXT_PRIMITIVES);

const common = {
  id: z
    .string()
    .min(1)
    .regex(/^[a-z][a-z0-9-]*$/u, 'id must be kebab-case ASCII'),
  display_name: nonEmpty,
  description: nonEmpty,
  version: nonEmpty,
  category: nonEmpty,
  runtime: z.object({ kind: z.literal('prompt'), status: z.enum(['enabled', 'development']) }),
  context_contract: z.object({
    requires: z.array(Primitive).default([]),
    prefers: z.array(Primitive).default([]),
    missing_context: z.enum(['continue_with_available_context', 'refuse']).default('continue_with_available_context'),
  }),
};

const readOnlyPermissions = z.object({
  network: z.literal(false),
  filesystem: z.literal('skill_files_only'),
  side_effects: z.literal(false),
});

const outputCommon = {
  mode: nonEmpty,
  editor_mutation: z.literal('none'),
  voice: z.object({ critique_only: z.boolean().optional() }).optional(),
};

export const SkillManifest = z.discriminatedUnion('execution_mode', [
  z.object({
    ...common,
    execution_mode: z.literal('review'),
    permissions: readOnlyPermissions,
    output_contract: z.object({ ...outputCommon, produces: z.enum(['ai_comments', 'proposed_edit', 'structured_markdown']) }),
  }),
  z.object({
    ...common,
    execution_mode: z.literal('source_analysis'),
    permissions: readOnlyPermissions,
    output_contract: z.object({
      ...outputCommon,
      produces: z.literal('source_annotations'),
      attach_invoking_doc_mention: z.boolean().default(false),
    }),
  }),
  z.object({
    ...common,
    execution_mode: z.literal('dialogue'),
    permissions: readOnlyPermissions,
    output_contract: z.object({ ...outputCommon, produces: z.literal('inquiry_commit') }),
  }),
  z.object({
    ...common,
    execution_mode: z.literal('research'),
    permissions: z.object({ network: z.literal(true), filesystem: z.literal('skill_files_only'), side_effects: z.literal(true) }),
    output_contract: z.object({ ...outputCommon, produces: z.literal('source_imports') }),
  }),
]);
export type SkillManifest = z.infer<typeof SkillManifest>;
export type SkillExecutionMode = SkillManifest['execution_mode'];

export interface Skill {
  manifest: SkillManifest;
  procedureBody: string;
  sourcePath: string;
}

const MALFORMED_FRONT_MATTER = /^---[^\S\n]*\n/u;

export function validateSkillFolder(folder: SkillFolder): { ok: true; skill: Skill } | { ok: false; reason: string } {
  let raw: unknown;
  try {
    raw = JSON.parse(folder.manifestJson);
  } catch (error) {
    return { ok: false, reason: `tavlin.skill.json is not valid JSON: ${error instanceof Error ? error.message : String(error)}` };
  }
  const parsed = SkillManifest.safeParse(raw);
  if (!parsed.success) {
    const issues = parsed.error.issues.map((issue) => `${issue.path.map(String).join('.')}: ${issue.message}`).join('; ');
    return { ok: false, reason: `tavlin.skill.json failed schema validation: ${issues}` };
  }
  const manifest = parsed.data;
  if (manifest.id !== folder.folderId)
    return { ok: false, reason: `manifest.id "${manifest.id}" does not match folder name "${folder.folderId}"` };

  let front: ReturnType<typeof parseFrontMatter>;
  try {
    front = parseFrontMatter(folder.skillMd);
  } catch (error) {
    return { ok: false, reason: `SKILL.md frontmatter failed to parse as YAML: ${error instanceof Error ? error.message : String(error)}` };
  }
  if (!front && MALFORMED_FRONT_MATTER.test(folder.skillMd))
    return {
      ok: false,
      reason: 'SKILL.md starts with `---` but the frontmatter block is malformed (missing closing `---` or invalid YAML)',
    };
  const name = front?.front.name;
  if (typeof name === 'string' && name !== manifest.id)
    return { ok: false, reason: `SKILL.md frontmatter name "${name}" does not match manifest id "${manifest.id}"` };
  return {
    ok: true,
    skill: { manifest, procedureBody: front ? front.body : folder.skillMd.trim(), sourcePath: folder.sourcePath },
  };
}

export function loadSkillFolders(folders: readonly SkillFolder[]): { loaded: Skill[]; errors: SkillLoadError[] } {
  const loaded: Skill[] = [];
  const errors: SkillLoadError[] = [];
  for (const folder of folders) {
    const result = validateSkillFolder(folder);
    if (result.ok) loaded.push(result.skill);
    else errors.push({ folderId: folder.folderId, sourcePath: folder.sourcePath, reason: result.reason });
  }
  loaded.sort((a, b) => a.manifest.id.localeCompare(b.manifest.id));
  return { loaded, errors };
}

// ---- the built-in skill ----

function loadBuiltIns(): Skill[] {
  const result = validateSkillFolder({
    folderId: SOCRATIC_INQUIRY_ID,
    manifestJson: SOCRATIC_INQUIRY_MANIFEST,
    skillMd: SOCRATIC_INQUIRY_SKILL_MD,
    sourcePath: `core/${SOCRATIC_INQUIRY_ID}`,
  });
  if (!result.ok) throw new Error(`Core Socratic dialogue skill failed to load: ${result.reason}`);
  return [result.skill];
}

export const BUILT_IN_SKILLS: readonly Skill[] = loadBuiltIns();
const builtInIds = new Set(BUILT_IN_SKILLS.map((s) => s.manifest.id));

export function builtInSkill(id: string): Skill | null {
  return BUILT_IN_SKILLS.find((s) => s.manifest.id === id) ?? null;
}

/** Installed skills not shadowed by a built-in skill of the same id. */
export function installedOnly(installed: readonly Skill[]): Skill[] {
  return installed.filter((s) => !builtInIds.has(s.manifest.id));
}

export function findSkill(id: string, installed: readonly Skill[]): Skill | null {
  return builtInSkill(id) ?? installedOnly(installed).find((s) => s.manifest.id === id) ?? null;
}

// ---- what is offered ----

const isEnabled = (skill: Skill): boolean => skill.manifest.runtime.status === 'enabled';

export function missingContextRequirements(skill: Skill, availability: ContextAvailability): ContextPrimitive[] {
  return skill.manifest.context_contract.requires.filter((p) => !availability[p]);
}

export function isReviewSkillRunnable(skill: Skill, availability: ContextAvailability): boolean {
  return isEnabled(skill) && skill.manifest.execution_mode === 'review' && missingContextRequirements(skill, availability).length === 0;
}

export function isSkillOffered(skill: Skill, options: { availability: ContextAvailability; hasConnectedSources: boolean }): boolean {
  if (!isEnabled(skill) || skill.manifest.execution_mode === 'dialogue') return false;
  if (missingContextRequirements(skill, options.availability).length > 0) return false;
  return skill.manifest.execution_mode !== 'source_analysis' || options.hasConnectedSources;
}

export function defaultDialogueSkill(installed: readonly Skill[], availability: ContextAvailability): Skill | null {
  return (
    [...BUILT_IN_SKILLS, ...installedOnly(installed)].find(
      (s) => isEnabled(s) && s.manifest.execution_mode === 'dialogue' && missingContextRequirements(s, availability).length === 0,
    ) ?? null
  );
}

export interface SkillPickerItem {
  skill_id: string;
  label: string;
  description: string;
}

export function skillPickerItems(
  context: { skills: readonly Skill[]; availability: ContextAvailability; hasConnectedSources: boolean },
  query: string,
  options: { mode?: 'discovery' | 'available' } = {},
): SkillPickerItem[] {
  const trimmed = query.trim();
  const mode = options.mode ?? 'discovery';
  const kept =
    mode === 'available' || trimmed !== ''
      ? context.skills.filter((s) => isSkillOffered(s, context))
      : context.skills.filter((s) => isEnabled(s) && s.manifest.execution_mode !== 'dialogue');
  const rows = kept.map((s) => ({ skill_id: s.manifest.id, label: s.manifest.display_name, description: s.manifest.description }));
  if (trimmed === '') return rows;
  const fuse = new Fuse(rows, { keys: ['label', 'skill_id'], threshold: 0.4, ignoreLocation: true });
  return fuse.search(trimmed).map((r) => r.item);
}

/** The label after "/" on a skill mention chip: lower case, white space runs as "-". */
export function skillMentionLabel(label: string): string {
  if (label.trim() === '') return label;
  return label.trim().toLowerCase().replace(/\s+/gu, '-');
}
