// Heavy packages as one bundle for the unit tests. Each test file runs in a process of its own,
// and Node reads these packages' many modules anew in each one (the UI kit alone has two
// thousand): that reading was most of what a test file cost before its first case. Bundled once
// per installed version, they are read as a few files, resolved as Node resolves them. Every
// import of a bundled package (the tests', the front-end's and the editor kit's Mantine views)
// goes to the same bundle, so each is still one copy, the UI kit with one theme context.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
// The UI kit is bundled alone: what it uses (React, the floating-UI and date packages the
// front-end also imports) stays outside. The Markdown packages are bundled with the many small
// packages they are made of, React aside. Only the listed packages' own imports go into the
// bundle: a package imported elsewhere stays the copy Node loads.
export const BUNDLED_PACKAGES = [
  '@mantine/core',
  '@mantine/hooks',
  '@mantine/notifications',
  '@mantine/spotlight',
  '@mantine/dates',
  'zod',
  'remark',
  'remark-gfm',
  'react-markdown',
  // The test DOM itself, which each test file's environment loads before anything else.
  'happy-dom',
] as const;
const SHARED = ['react', 'react-dom', 'scheduler'];

const entryName = (name: string) => name.replace(/^@/, '').replace(/\//g, '-');
const bundled = (path: string) => BUNDLED_PACKAGES.some((name) => path === name || path.startsWith(`${name}/`));

/** The bundle's folder for the installed versions of the bundled packages. */
export function packageBundleDir(): string {
  const hash = createHash('sha256');
  for (const name of BUNDLED_PACKAGES) hash.update(readFileSync(join(repo, 'node_modules', name, 'package.json')));
  return join(repo, 'node_modules/.cache/test-packages', hash.digest('hex').slice(0, 16));
}

/** The bundle's module of one bundled package. */
export function bundledPackageFile(name: (typeof BUNDLED_PACKAGES)[number]): string {
  return join(packageBundleDir(), `${entryName(name)}.mjs`);
}

/** Maps each bundled package (not its style sheets) to its module in the bundle. */
export function packageBundleAliases(): Array<{ find: RegExp; replacement: string }> {
  const dir = packageBundleDir();
  return BUNDLED_PACKAGES.map((name) => ({ find: new RegExp(`^${name.replace(/[/.-]/g, '\\$&')}$`), replacement: join(dir, `${entryName(name)}.mjs`) }));
}

// Vitest's global set-up: builds the bundle unless this version's is there. Built aside and
// moved into place, so that two runs in the same tree never read a half-written one.
export default async function setup(): Promise<void> {
  const dir = packageBundleDir();
  const done = join(dir, `${entryName(BUNDLED_PACKAGES[0])}.mjs`);
  if (existsSync(done)) return;
  const parent = resolve(dir, '..');
  mkdirSync(parent, { recursive: true });
  const work = mkdtempSync(join(parent, 'building-'));
  try {
    const { build } = await import('esbuild');
    mkdirSync(join(work, 'in'));
    const entries = BUNDLED_PACKAGES.map((name) => {
      const entry = join(work, `in/${entryName(name)}.mjs`);
      // A default export (react-markdown's component, remark-gfm's plugin) is not among `export *`.
      const hasDefault = name === 'react-markdown' || name === 'remark-gfm';
      writeFileSync(entry, `export * from '${name}';\n${hasDefault ? `export { default } from '${name}';\n` : ''}`);
      return entry;
    });
    await build({
      entryPoints: entries,
      absWorkingDir: repo,
      bundle: true,
      splitting: true,
      format: 'esm',
      // Resolved as Node resolves them where they are not bundled.
      platform: 'node',
      mainFields: ['main'],
      conditions: ['node', 'import'],
      outdir: join(work, 'out'),
      outExtension: { '.js': '.mjs' },
      // The CommonJS packages inside (the test DOM's socket package) ask for Node's own modules.
      banner: { js: "import { createRequire as bundleRequire } from 'node:module'; const require = bundleRequire(import.meta.url);" },
      logLevel: 'warning',
      plugins: [
        {
          name: 'listed-only',
          setup(b) {
            b.onResolve({ filter: /^[^./]/ }, (args) => {
              const outside = { path: args.path, external: true };
              if (args.path.endsWith('.css')) return outside;
              if (bundled(args.path)) return undefined;
              if (args.importer.includes('/node_modules/@mantine/')) return outside;
              return SHARED.some((name) => args.path === name || args.path.startsWith(`${name}/`)) ? outside : undefined;
            });
          },
        },
      ],
    });
    try {
      renameSync(join(work, 'out'), dir);
    } catch (error) {
      // Another run moved its bundle into place first.
      if (!existsSync(done)) throw error;
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
