#!/usr/bin/env node
// Compares the stylesheets of two builds of the front-end rule by rule (not a test): for each
// stylesheet of web/dist/assets, named without its content hash, the declarations each build has
// and the other has not, with their rule and at-rule context (scripts/css-rules.mjs), then
// whether the declarations both have come in the same order. Copy web/dist aside before a change,
// build again and compare:
//   node scripts/compare-built-css.mjs /tmp/dist-before web/dist
// Exits 1 when anything differs.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { cssDeclarations } from './css-rules.mjs';

const [before, after] = process.argv.slice(2);
if (!before || !after) {
  console.error('usage: node scripts/compare-built-css.mjs <dist before> <dist after>');
  process.exit(2);
}

/** @param {string} dist */
function sheets(dist) {
  const folder = join(dist, 'assets');
  /** @type {Map<string, string[]>} */
  const out = new Map();
  for (const name of readdirSync(folder).filter((file) => file.endsWith('.css')).sort()) {
    const key = name.replace(/-[\w-]{8}\.css$/, '.css');
    out.set(key, [...(out.get(key) ?? []), ...cssDeclarations(readFileSync(join(folder, name), 'utf8'))]);
  }
  return out;
}

/** @param {string[]} list @param {string[]} other */
function without(list, other) {
  /** @type {Map<string, number>} */
  const counts = new Map();
  for (const item of other) counts.set(item, (counts.get(item) ?? 0) + 1);
  return list.filter((item) => {
    const left = counts.get(item) ?? 0;
    if (left > 0) counts.set(item, left - 1);
    return left === 0;
  });
}

const a = sheets(before);
const b = sheets(after);
let differs = false;
for (const key of [...new Set([...a.keys(), ...b.keys()])].sort()) {
  const x = a.get(key) ?? [];
  const y = b.get(key) ?? [];
  const gone = without(x, y);
  const added = without(y, x);
  const goneSet = new Set(gone);
  const addedSet = new Set(added);
  const keptX = x.filter((item) => !goneSet.has(item));
  const keptY = y.filter((item) => !addedSet.has(item));
  const sameOrder = keptX.length === keptY.length && keptX.every((item, index) => item === keptY[index]);
  console.log(`${key}: ${x.length} declarations before, ${y.length} after; ${gone.length} only before, ${added.length} only after; the rest ${sameOrder ? 'in the same order' : 'in another order'}`);
  for (const item of gone) console.log(`  - ${item}`);
  for (const item of added) console.log(`  + ${item}`);
  if (gone.length || added.length || !sameOrder) differs = true;
}
process.exit(differs ? 1 : 0);
