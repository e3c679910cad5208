// The hooks each lower area leaves for the frame to install, with the stand-ins they start with,
// so one check can name every hook the frame forgot: a forgotten hook does not fail, it quietly
// answers "nothing" (no document, no comments, no skills) in the running app.
const areas = new Map<string, { standIns: Readonly<Record<string, unknown>>; current: () => Readonly<Record<string, unknown>> }>();

/**
 * Declares an area's hooks: `standIns` holds the placeholder of every hook the frame must install
 * (leave out those whose default already does the real work), `current` the hooks as installed.
 */
export function registerHookArea(area: string, standIns: Readonly<Record<string, unknown>>, current: () => Readonly<Record<string, unknown>>): void {
  areas.set(area, { standIns, current });
}

/** "area.hook" for every declared hook still at its stand-in. */
export function unsetHooks(): string[] {
  const out: string[] = [];
  for (const [area, { standIns, current }] of areas) {
    const installed = current();
    for (const [name, standIn] of Object.entries(standIns)) if (installed[name] === standIn) out.push(`${area}.${name}`);
  }
  return out;
}
