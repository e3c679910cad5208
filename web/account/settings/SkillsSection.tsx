// The installed skills, for development builds: where they live, a rescan, one card per skill
// and the folders that were skipped with their reasons.
import { Badge, Button, Group, Stack, Text } from '@mantine/core';
import { useEffect } from 'react';

import { contextContractValues, missingContextRequirements, useSkillsStore, type Skill } from '../../assistant';
import { useAnnotationsStore, useDocumentStore, useMarginStore } from '../../editor';
import { useSourcesStore } from '../../sources';
import { CodeText } from '../../ui';
import { useProjectBriefStore } from '../../workspace';

const PRODUCES_LABELS: Record<string, string> = {
  ai_comments: 'comments',
  proposed_edit: 'suggested edit',
  structured_markdown: 'margin block',
  source_annotations: 'source annotations',
  inquiry_commit: 'inquiry commit',
  source_imports: 'source imports',
};

/** What the open document offers a skill's context contract. */
function useOpenDocumentAvailability() {
  const document = useDocumentStore((s) => s.document);
  const margin = useMarginStore((s) => s.body);
  const annotations = useAnnotationsStore((s) => s.annotations);
  const sources = useSourcesStore((s) => s.sources);
  const brief = useProjectBriefStore((s) => (document?.folder_id ? s.getBriefForFolder(document.folder_id) : null));
  if (!document) return null;
  return contextContractValues({
    inquiry: (document.inquiry ?? '').trim() !== '',
    comments: annotations.some((a) => a.target_kind === 'document' && a.target.document_id === document.id && !a.deleted_at),
    margin: margin.trim() !== '',
    sources: sources.length > 0,
    selection: false,
    projectBrief: brief !== null && brief !== undefined,
  });
}

function SkillCard({ skill, needs }: { skill: Skill; needs: string[] }) {
  const { manifest } = skill;
  return (
    <Stack gap={4} style={{ padding: 10, border: '1px solid var(--border-subtle)', borderRadius: 'var(--radius-sm)' }} data-testid="skill-card">
      <Group gap={6}>
        <Text size="sm" fw={600}>
          {manifest.display_name}
        </Text>
        <Badge size="xs" variant="light">
          {manifest.execution_mode}
        </Badge>
        <Badge size="xs" variant="light" color="gray">
          {PRODUCES_LABELS[manifest.output_contract.produces] ?? manifest.output_contract.produces}
        </Badge>
        {manifest.runtime.status === 'development' && (
          <Badge size="xs" color="yellow">
            development
          </Badge>
        )}
      </Group>
      <Text size="xs" c="var(--text-secondary)">
        {manifest.description}
      </Text>
      {needs.length > 0 && <Text size="xs" c="var(--text-tertiary)">{`Needs: ${needs.join(', ')}`}</Text>}
    </Stack>
  );
}

export function SkillsSection() {
  const skills = useSkillsStore((s) => s.skills);
  const errors = useSkillsStore((s) => s.errors);
  const loading = useSkillsStore((s) => s.loading);
  const hasLoaded = useSkillsStore((s) => s.hasLoaded);
  const root = useSkillsStore((s) => s.root);
  const availability = useOpenDocumentAvailability();

  useEffect(() => {
    if (!useSkillsStore.getState().hasLoaded) void useSkillsStore.getState().refresh();
  }, []);

  return (
    <section aria-label="Skills" data-testid="settings-skills">
      <Stack gap={10}>
        <Text fw={600} size="md">
          Skills
        </Text>
        <Text size="sm" c="var(--text-secondary)">
          {`Skills live in ${root ?? 'agentic/skills/'}. Drop a folder there with `}
          <CodeText>SKILL.md</CodeText>
          {' + '}
          <CodeText>tavlin.skill.json</CodeText>
          {' and rescan.'}
        </Text>
        <Group>
          <Button size="xs" variant="default" loading={loading} onClick={() => void useSkillsStore.getState().refresh()}>
            Rescan
          </Button>
        </Group>
        {hasLoaded && skills.length === 0 && errors.length === 0 && (
          <Text size="sm" c="var(--text-tertiary)">
            No skills installed in agentic/skills/.
          </Text>
        )}
        {skills.map((skill) => (
          <SkillCard key={skill.manifest.id} skill={skill} needs={availability ? missingContextRequirements(skill, availability) : []} />
        ))}
        {errors.length > 0 && (
          <Stack gap={2}>
            <Text size="sm" fw={600}>
              Skipped folders
            </Text>
            {errors.map((error) => (
              <Text key={error.folderId} size="xs" c="red">
                {`${error.folderId}: ${error.reason}`}
              </Text>
            ))}
          </Stack>
        )}
      </Stack>
    </section>
  );
}
