import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

import { buttonVariables } from './theme';

const sheet = readFileSync(resolve(__dirname, 'theme.css'), 'utf8');
const fonts = readFileSync(resolve(__dirname, 'fonts.css'), 'utf8');

function declarations(block: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const match of block.matchAll(/(--[\w-]+|color-scheme):\s*([^;]+);/g)) out.set(match[1], match[2].trim());
  return out;
}

function blockAfter(selector: string): string {
  const start = sheet.indexOf(selector);
  expect(start, selector).toBeGreaterThanOrEqual(0);
  const open = sheet.indexOf('{', start);
  return sheet.slice(open + 1, sheet.indexOf('}', open));
}

describe('theme sheet', () => {
  const light = declarations(blockAfter(':root {'));
  const dark = declarations(blockAfter(":root[data-mantine-color-scheme='dark'] {"));
  const systemDark = declarations(blockAfter(':root:not([data-mantine-color-scheme]) {'));

  it('gives the dark set to a dark system appearance without a scheme attribute, value for value', () => {
    expect([...systemDark]).toEqual([...dark]);
    expect(dark.get('--bg-window')).toBe('rgba(15, 15, 15, .875)');
    expect(systemDark.get('--bg-subtle')).toBe('rgba(250, 249, 245, .075)');
    expect(dark.get('color-scheme')).toBe('dark');
  });

  it('has a dark value for every light colour', () => {
    const lightOnly = [...light.keys()].filter((name) => !dark.has(name));
    expect(lightOnly).toEqual(['--prose-assistant-heading-color']);
  });

  it('switches the body font with the root attribute and widens the main minimum while split', () => {
    expect(sheet).toMatch(/:root\[data-body-font='serif'\] \{\s*--font-body: var\(--font-serif\);/);
    expect(sheet).toMatch(/:root\[data-split-open\] \{\s*--main-min-width: 690px;/);
    expect(sheet).toContain('--font-ui: var(--font-sans);');
  });
});

describe('fonts', () => {
  const faces = [...fonts.matchAll(/@font-face \{([^}]+)\}/g)].map((match) => match[1]);
  const field = (face: string, name: string) => face.match(new RegExp(`${name}:\\s*([^;]+);`))?.[1].trim();

  it('ships the eighteen Plex faces as WOFF2 files that block until loaded', () => {
    const distinct = new Set(faces.map((face) => `${field(face, 'font-family')} ${field(face, 'font-weight')} ${field(face, 'font-style')}`));
    expect(distinct.size).toBe(18);
    expect([...distinct].filter((key) => key.includes('Mono')).sort()).toEqual(["'IBM Plex Mono' 400 normal", "'IBM Plex Mono' 500 normal"]);
    for (const face of faces) {
      expect(field(face, 'font-display')).toBe('block');
      expect(field(face, 'src')).toMatch(/\.woff2'\) format\('woff2'\)$/);
    }
  });
});

describe('button variables', () => {
  it('skins each variant and leaves a coloured button alone', () => {
    expect(buttonVariables('filled', undefined)['--button-bg']).toBe('var(--accent)');
    expect(buttonVariables(undefined, undefined)['--button-bd']).toBe('0.5px solid var(--tavlin-button-border)');
    expect(buttonVariables('transparent', undefined)).toEqual(buttonVariables('subtle', undefined));
    expect(buttonVariables('filled', 'red')).toEqual({});
  });
});
