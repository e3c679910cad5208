// Turning thrown values into the texts the stores keep and the notifications show.

/** The message text of any thrown value. */
export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function toError(error: unknown): Error {
  return error instanceof Error ? error : new Error(String(error));
}

export function isAbortError(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}

export function abortError(message = 'Aborted'): DOMException {
  return new DOMException(message, 'AbortError');
}

export function isNotFoundError(error: unknown): boolean {
  const text = errorMessage(error).toLowerCase();
  return text.includes('no such file') || text.includes('not found') || text.includes('os error 2');
}

/** Awaits a read; a not-found failure gives the fallback's result, others are rethrown. */
export async function readOrDefault<T>(read: () => Promise<T>, fallback: () => T | Promise<T>): Promise<T> {
  try {
    return await read();
  } catch (error) {
    if (isNotFoundError(error)) return fallback();
    throw error;
  }
}

/** Awaits an action, swallowing not-found failures. */
export async function ignoreNotFound(action: () => Promise<unknown>): Promise<void> {
  try {
    await action();
  } catch (error) {
    if (!isNotFoundError(error)) throw error;
  }
}

export function errorKind(error: unknown): string | undefined {
  if (typeof error !== 'object' || error === null) return undefined;
  const kind = (error as { kind?: unknown }).kind;
  return typeof kind === 'string' ? kind : undefined;
}

/** Model stream error kinds worth a retry. */
export const RETRYABLE_ERROR_KINDS: readonly string[] = ['rate_limit', 'server', 'network', 'idle_timeout', 'parse'];

export function isRetryableErrorKind(kind: string | null | undefined): boolean {
  return kind !== null && kind !== undefined && RETRYABLE_ERROR_KINDS.includes(kind);
}

export function requiredError(subject: string): Error {
  return new Error(`${subject} is required`);
}

export function notFoundRecordError(kind: string, id: string): Error {
  return new Error(`${kind} "${id}" not found`);
}

export function alreadyExistsError(kind: string, id: string): Error {
  return new Error(`${kind} "${id}" already exists`);
}

export function saveFailedMessage(subject: string, error: unknown): string {
  return `Failed to save ${subject}: ${errorMessage(error)}`;
}
