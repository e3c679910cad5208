// A page of the kit's components in the dark theme, built only into test builds, for the
// end-to-end screenshot that shows the theme, the fonts and the window material rendering.
import '../kit-styles.css';
import '../fonts.css';
import '../theme.css';
import { Button, MantineProvider, Stack, Group } from '@mantine/core';
import { StrictMode, useState } from 'react';

import { mountRoot } from '../../core';
import {
  ActionIcon,
  CenteredPixelLoader,
  Footnote,
  Heading,
  HeaderBar,
  Icon,
  ICON_NAMES,
  InputCard,
  LabelChip,
  SectionHeader,
  ToggleChip,
  TreeRow,
  TreeView,
  WrappedText,
  appTheme,
} from '..';

const MARKDOWN = `## Reading notes

Plex Sans for the interface, **bold** and *italic*, \`inline code\`, and a [link](https://example.org).

- one
- two

\`\`\`ts
const answer = 42;
\`\`\``;

function Kit() {
  const [pressed, setPressed] = useState(true);
  return (
    <Stack gap="md" p="md" style={{ height: '100%', overflow: 'auto' }}>
      <HeaderBar leading={<Heading>Kit</Heading>} trailing={<ActionIcon icon="gear" label="Settings" />}>
        <Footnote variant="secondary" text="Components in the dark theme" />
      </HeaderBar>
      <Group gap="xs">
        <Button>Default</Button>
        <Button variant="filled">Filled</Button>
        <Button variant="light">Light</Button>
        <LabelChip label="neutral" />
        <LabelChip label="accent" tone="accent" />
        <LabelChip label="custom" tone="#34d399" />
        <ToggleChip pressed={pressed} onToggle={() => setPressed(!pressed)} pressedLabel="On" unpressedLabel="Off" label="Toggle" />
      </Group>
      <Group gap={6}>
        {ICON_NAMES.map((name) => (
          <Icon key={name} name={name} size={16} />
        ))}
      </Group>
      <SectionHeader title="Section" icon="folder" />
      <TreeView
        ariaLabel="Sample tree"
        data={[
          { value: 'drafts', label: 'Drafts', children: [{ value: 'chapter-1', label: 'Chapter one' }] },
          { value: 'notes', label: 'Notes' },
        ]}
        renderLeaf={(leaf) => (
          <TreeRow
            elementProps={leaf.elementProps}
            hasChildren={leaf.hasChildren}
            isFolder={leaf.hasChildren}
            selected={leaf.selected}
            icon={<Icon name={leaf.hasChildren ? 'folder' : 'document'} size={13} />}
            label={leaf.node.label}
          />
        )}
      />
      <InputCard variant="default" value="A quick note" onValueChange={() => {}} footerRight={<Footnote text="Enter to send" />} />
      <WrappedText text={MARKDOWN} />
      <CenteredPixelLoader label="Loading" h={60} />
    </Stack>
  );
}

mountRoot('root').render(
  <StrictMode>
    <MantineProvider theme={appTheme} defaultColorScheme="dark" forceColorScheme="dark">
      <Kit />
    </MantineProvider>
  </StrictMode>,
);
document.documentElement.dataset.ready = 'true';
