// The UI kit's packages as one bundle for the unit tests. Each test file runs in a process of its
// own, and Node reads the kit's two thousand modules anew in each one: that reading was most of
// what a test file cost before its first case. Bundled once per kit version, they are read as a
// few files. Every import of the kit (the tests', the front-end's and the editor kit's) goes to
// the same bundle, so there is still one kit, with one theme context.
import { build } from 'esbuild';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const repo = resolve(__dirname, '../../..');
export const MANTINE_PACKAGES = ['core', 'hooks', 'notifications', 'spotlight', 'dates'] as const;

/** The bundle's folder for the installed versions of the kit's packages. */
export function mantineBundleDir(): string {
  const hash = createHash('sha256');
  for (const name of MANTINE_PACKAGES) hash.update(readFileSync(join(repo, 'node_modules/@mantine', name, 'package.json')));
  return join(repo, 'node_modules/.cache/mantine-test', hash.digest('hex').slice(0, 16));
}

/** Maps each kit package (not its style sheets) to its module in the bundle. */
export function mantineBundleAliases(): Array<{ find: RegExp; replacement: string }> {
  const dir = mantineBundleDir();
  return MANTINE_PACKAGES.map((name) => ({ find: new RegExp(`^@mantine/${name}$`), replacement: join(dir, `${name}.mjs`) }));
}

// Vitest's global set-up: builds the bundle unless this version's is there. Built aside and
// moved into place, so that two runs in the same tree never read a half-written one.
export default async function setup(): Promise<void> {
  const dir = mantineBundleDir();
  if (existsSync(join(dir, 'core.mjs'))) return;
  const parent = resolve(dir, '..');
  mkdirSync(parent, { recursive: true });
  const work = mkdtempSync(join(parent, 'building-'));
  try {
    const entries = MANTINE_PACKAGES.map((name) => {
      const entry = join(work, `in/${name}.mjs`);
      mkdirSync(join(work, 'in'), { recursive: true });
      writeFileSync(entry, `export * from '@mantine/${name}';\n`);
      return entry;
    });
    await build({
      entryPoints: entries,
      absWorkingDir: repo,
      bundle: true,
      splitting: true,
      format: 'esm',
      platform: 'neutral',
      mainFields: ['module', 'main'],
      conditions: ['import', 'module', 'default'],
      outdir: join(work, 'out'),
      outExtension: { '.js': '.mjs' },
      logLevel: 'warning',
      plugins: [
        {
          // Only the kit goes into the bundle: everything it uses (React among them) stays the
          // one copy every other module imports.
          name: 'kit-only',
          setup(b) {
            b.onResolve({ filter: /^[^./]/ }, (args) =>
              args.path.startsWith('@mantine/') && !args.path.endsWith('.css') ? undefined : { path: args.path, external: true },
            );
          },
        },
      ],
    });
    try {
      renameSync(join(work, 'out'), dir);
    } catch (error) {
      // Another run moved its bundle into place first.
      if (!existsSync(join(dir, 'core.mjs'))) throw error;
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
