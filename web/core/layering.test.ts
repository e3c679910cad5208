// The front-end's layers: `core` at the bottom imports no area, `ui` builds only on `core`, and
// the frame in `app` sits on top, so nothing else imports it. Every relative import of every
// source file is checked, tests included.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { describe, expect, it } from 'vitest';

const WEB = resolve(__dirname, '..');
const SKIP = new Set(['node_modules', 'dist', 'public']);

function sources(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    if (SKIP.has(name)) continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) sources(path, out);
    else if (/\.(ts|tsx)$/u.test(name)) out.push(path);
  }
  return out;
}

const SPECIFIER = /(?:from|import)\s*\(?\s*['"](\.{1,2}(?:\/[^'"]*)?)['"]/gu;
const areaOf = (path: string): string => relative(WEB, path).split(sep)[0] ?? '';

/** Each import that crosses from one top-level folder of the front-end into another. */
function crossings(): { from: string; area: string; to: string }[] {
  const found: { from: string; area: string; to: string }[] = [];
  for (const file of sources(WEB)) {
    const text = readFileSync(file, 'utf8');
    for (const match of text.matchAll(SPECIFIER)) {
      const target = resolve(dirname(file), match[1]!);
      if (!target.startsWith(WEB + sep)) continue;
      const from = areaOf(file);
      const to = areaOf(target);
      if (from !== to) found.push({ from: relative(WEB, file), area: from, to });
    }
  }
  return found;
}

describe('front-end layers', () => {
  const all = crossings();
  it.each([
    ['nothing outside the frame imports it', (c: { area: string; to: string }) => c.to === 'app'],
    ['core imports no other folder', (c: { area: string; to: string }) => c.area === 'core'],
    ['ui builds on core alone', (c: { area: string; to: string }) => c.area === 'ui' && c.to !== 'core'],
  ])('%s', (_name, breaks) => {
    expect(all.filter(breaks).map((c) => `${c.from} → ${c.to}`)).toEqual([]);
  });
  it('sees the imports it checks', () => {
    expect(all.some((c) => c.area === 'app' && c.to === 'core')).toBe(true);
  });
});
