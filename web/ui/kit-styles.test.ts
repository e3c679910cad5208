import { readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

import { cssDeclarations } from '../../scripts/css-rules.mjs';
import { appTheme } from './theme';

const modules = resolve(__dirname, '../../node_modules');
const kitFolder = resolve(modules, '@mantine/core/styles');
const read = (path: string) => readFileSync(path, 'utf8');
const kitStyles = read(resolve(__dirname, 'kit-styles.css'));
const imports = [...kitStyles.matchAll(/^@import '([^']+)';$/gm)].map((match) => match[1]);
const kitImports = imports.filter((path) => path.startsWith('@mantine/core/styles/'));
const KIT_RESET = '*,*::before,*::after { box-sizing:border-box }';
const OUR_RESET = '*,:where(:not(.bn-block-group *))::before,:where(:not(.bn-block-group *))::after { box-sizing:border-box }';

describe('the kit stylesheets the pages load', () => {
  it('are all of the kit’s but its baseline, our copy in its place, in the order of its whole stylesheet', () => {
    const kitFiles = readdirSync(kitFolder).filter((name) => name.endsWith('.css') && !name.endsWith('.layer.css'));
    const imported = kitImports.map((path) => path.slice('@mantine/core/styles/'.length));
    expect(imports[0]).toBe('./kit-baseline.css');
    expect(imports.length).toBe(kitImports.length + 1);
    expect([...imported, 'baseline.css'].sort()).toEqual([...kitFiles].sort());
    // Declaration by declaration, in order, against the bundle the kit offers in one file.
    const pieces = ['baseline.css', ...imported].flatMap((name) => cssDeclarations(read(resolve(kitFolder, name))));
    expect(pieces).toEqual(cssDeclarations(read(resolve(modules, '@mantine/core/styles.css'))));
    // The per-component stylesheets give in pixels what the bundle gives in rem times the kit's
    // scale: the same lengths only while the scale stays at 1.
    expect(appTheme.scale ?? 1).toBe(1);
  });

  it('read as the kit’s baseline but for the reset, which leaves out the generated content of a document’s blocks', () => {
    const kit = cssDeclarations(read(resolve(kitFolder, 'baseline.css')));
    const ours = cssDeclarations(read(resolve(__dirname, 'kit-baseline.css')));
    expect(kit).toContain(KIT_RESET);
    expect(ours).toEqual(kit.map((line) => (line === KIT_RESET ? OUR_RESET : line)));
  });

  it('give no style to every element’s ::before or ::after, which a long document would resolve for each of its elements', () => {
    const sheets = {
      'kit-baseline.css': read(resolve(__dirname, 'kit-baseline.css')),
      'theme.css': read(resolve(__dirname, 'theme.css')),
      'fonts.css': read(resolve(__dirname, 'fonts.css')),
      '@mantine/notifications/styles.css': read(resolve(modules, '@mantine/notifications/styles.css')),
      '@mantine/spotlight/styles.css': read(resolve(modules, '@mantine/spotlight/styles.css')),
      ...Object.fromEntries(kitImports.map((path) => [path, read(resolve(modules, path))])),
    };
    const everyElement = /^\*?::?(before|after)$/;
    const found = Object.entries(sheets).flatMap(([name, css]) =>
      cssDeclarations(css)
        .map((line) => line.split(' { ')[0].split(' | ').pop() ?? '')
        .filter((selector) => selector.split(',').some((part) => everyElement.test(part.trim())))
        .map((selector) => `${name}: ${selector}`),
    );
    expect([...new Set(found)]).toEqual([]);
  });
});
