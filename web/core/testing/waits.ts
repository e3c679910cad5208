// The bound of a test's wait for a condition: long enough for a busy 2-core machine, short
// enough that a hang fails well inside the test's own time limit. `vi.waitFor` alone gives up
// after one second.
export const CONDITION_WAIT_MS = 10_000;
export const CONDITION_WAIT = { timeout: CONDITION_WAIT_MS, interval: 20 } as const;
