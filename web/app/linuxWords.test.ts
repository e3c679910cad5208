// The program runs on Linux: no text it shows may name macOS places or keys. Every string and
// JSX text of the front-end's sources is read (comments and names in code are not texts).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const WEB = join(__dirname, '..');
const MAC_WORDS = /\bMac\b|\bmacOS\b|Finder|⌘|⌃|⌥|\bCmd\b/u;

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (name === 'node_modules' || name === 'dist' || name === 'public') return [];
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/u.test(name) && !/\.(test|bench)\.tsx?$/u.test(name) ? [path] : [];
  });
}

/** The string literals and JSX texts of a source, comments left out. */
export function shownTexts(code: string): string[] {
  const out: string[] = [];
  const token = /\/\/[^\n]*|\/\*[\s\S]*?\*\/|'(?:\\.|[^'\\\n])*'|"(?:\\.|[^"\\\n])*"|`(?:\\.|[^`\\])*`|>([^<>{}]+)</gu;
  for (const match of code.matchAll(token)) {
    const text = match[0];
    if (text.startsWith('//') || text.startsWith('/*')) continue;
    out.push(match[1] ?? text.slice(1, -1));
  }
  return out;
}

describe('texts on Linux', () => {
  it('finds strings and JSX text but not comments', () => {
    expect(shownTexts(`// Finder\nconst a = 'Show in Finder'; /* ⌘ */ <b>Open on this Mac</b>`)).toEqual(['Show in Finder', 'Open on this Mac']);
  });

  it('no text of the front-end names a Mac, the Finder or its keys', () => {
    const found = sources(WEB).flatMap((file) =>
      shownTexts(readFileSync(file, 'utf8'))
        .filter((text) => MAC_WORDS.test(text))
        .map((text) => `${relative(WEB, file)}: ${text.trim().slice(0, 100)}`),
    );
    expect(found).toEqual([]);
  });
});
