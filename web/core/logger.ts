// Front-end logger. Each subsystem logs on its own scope; records go to the console and, inside
// the shell, into the native log. Fields are redacted before either sees them.
import { isShell, LogLevel, nativeLog, type LogLevelNumber } from './shell';

export type LogRecordLevel = 'debug' | 'info' | 'warn' | 'error';
export type LogFields = Record<string, unknown>;

/** Fixed at build time: while false only error records are written. */
export const DEBUG_LOGGING = false;

export const LOG_LEVEL_STYLES: Readonly<Record<LogRecordLevel, string>> = {
  debug: 'color: #6e7480; font-weight: 600',
  info: 'color: #3f76c9; font-weight: 600',
  warn: 'color: #d28b3a; font-weight: 600',
  error: 'color: #d33d3d; font-weight: 700',
};

export const LOG_STRING_LIMIT = 500;
export const LOG_DEPTH_LIMIT = 4;
export const LOG_ARRAY_LIMIT = 20;
export const REDACTED_KEYS: readonly string[] = [
  'authorization',
  'cookie',
  'token',
  'secret',
  'api_key',
  'password',
  'body',
  'content',
  'messages',
  'raw',
  'html',
  'markdown',
];
const SENSITIVE_KEY_PARTS = ['authorization', 'cookie', 'token', 'secret', 'api_key', 'password'];
const REDACTED = '[redacted]';
const TRUNCATED = '[truncated]';

const NATIVE_LEVELS: Readonly<Record<LogRecordLevel, LogLevelNumber>> = {
  debug: LogLevel.Debug,
  info: LogLevel.Info,
  warn: LogLevel.Warn,
  error: LogLevel.Error,
};

export interface Logger {
  debug(event: string, fields?: LogFields): void;
  info(event: string, fields?: LogFields): void;
  warn(event: string, fields?: LogFields): void;
  error(event: string, errorOrFields?: unknown, fields?: LogFields): void;
}

export function isSensitiveKey(key: string): boolean {
  const lower = key.toLowerCase();
  if (lower === 'body_hash') return false;
  if (REDACTED_KEYS.includes(lower)) return true;
  return SENSITIVE_KEY_PARTS.some((part) => lower.includes(part));
}

export function truncateLogString(text: string): string {
  if (text.length <= LOG_STRING_LIMIT) return text;
  return `${text.slice(0, LOG_STRING_LIMIT - 3).trimEnd()}...`;
}

function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function redactValue(value: unknown, depth: number): unknown {
  if (value === null || value === undefined) return value;
  switch (typeof value) {
    case 'string':
      return truncateLogString(value);
    case 'number':
    case 'boolean':
      return value;
    case 'bigint':
      return value.toString();
    case 'object':
      break;
    default:
      return String(value);
  }
  if (value instanceof Error) {
    return { name: value.name, message: truncateLogString(String(value.message)) };
  }
  if (depth >= LOG_DEPTH_LIMIT) return TRUNCATED;
  if (Array.isArray(value)) {
    return value.slice(0, LOG_ARRAY_LIMIT).map((item) => redactValue(item, depth + 1));
  }
  const out: Record<string, unknown> = {};
  for (const [key, inner] of Object.entries(value)) {
    out[key] = isSensitiveKey(key) ? REDACTED : redactValue(inner, depth + 1);
  }
  return out;
}

/** The redacted copy of a record's fields, as the console shows it. */
export function redactFields(fields?: LogFields): LogFields {
  const out: LogFields = {};
  for (const [key, value] of Object.entries(fields ?? {})) {
    out[key] = isSensitiveKey(key) ? REDACTED : redactValue(value, 1);
  }
  return out;
}

/** Text form of a redacted value for the native record; undefined stays undefined. */
export function logValueText(value: unknown): string | undefined {
  if (value === undefined) return undefined;
  if (value === null) return 'null';
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

/** The redacted record with every value turned into text, as the native log receives it. */
export function redactToText(fields?: LogFields): Record<string, string | undefined> {
  const out: Record<string, string | undefined> = {};
  for (const [key, value] of Object.entries(redactFields(fields))) {
    out[key] = logValueText(value);
  }
  return out;
}

export function quoteLogValue(text: string): string {
  if (!/[\s="]/u.test(text)) return text;
  return `"${text.replace(/"/g, '\\"')}"`;
}

function splitErrorArguments(
  errorOrFields: unknown,
  fields: LogFields | undefined,
): { error?: Error; fields: LogFields } {
  if (errorOrFields instanceof Error) return { error: errorOrFields, fields: fields ?? {} };
  if (errorOrFields === undefined) return { fields: fields ?? {} };
  if (isPlainRecord(errorOrFields)) return { fields: { ...errorOrFields, ...(fields ?? {}) } };
  return { error: new Error(String(errorOrFields)), fields: fields ?? {} };
}

// The logger's public methods capture the stack themselves, so the frame after their own is the
// code that called them. V8 puts an "Error" header line first; WebKit does not.
function callerLocation(stack: string | undefined): string | undefined {
  if (!stack) return undefined;
  const frames = stack.split('\n').filter((line) => line.trim() !== '' && !/^\w*Error\b/.test(line.trim()));
  return frames[1]?.trim().replace(/^at\s+/, '') || undefined;
}

function consoleMethod(level: LogRecordLevel): (...args: unknown[]) => void {
  switch (level) {
    case 'debug':
      return console.debug;
    case 'info':
      return console.info;
    case 'warn':
      return console.warn;
    default:
      return console.error;
  }
}

function forward(
  level: LogRecordLevel,
  event: string,
  record: Record<string, string | undefined>,
  stack: string | undefined,
) {
  if (!isShell) return;
  const pairs: string[] = [];
  for (const [key, value] of Object.entries(record)) {
    if (value === undefined || key === 'event' || key === 'scope') continue;
    pairs.push(`${key}=${quoteLogValue(value)}`);
  }
  const message = pairs.length === 0 ? event : `${event} ${pairs.join(' ')}`;
  nativeLog({
    level: NATIVE_LEVELS[level],
    message,
    location: callerLocation(stack),
    keyValues: record,
  }).catch(() => {});
}

function write(
  scope: string,
  level: LogRecordLevel,
  event: string,
  errorOrFields: unknown,
  extraFields: LogFields | undefined,
  stack: string | undefined,
): void {
  if (!isWritten(level)) return;
  try {
    const { error, fields } =
      level === 'error'
        ? splitErrorArguments(errorOrFields, extraFields)
        : { error: undefined, fields: isPlainRecord(errorOrFields) ? errorOrFields : {} };

    try {
      const args: unknown[] = [`%c[tavlin:${scope}] ${event}`, LOG_LEVEL_STYLES[level]];
      if (error) args.push(error);
      if (Object.keys(fields).length > 0) args.push(redactFields(fields));
      consoleMethod(level)(...args);
    } catch {
      // A console that throws must not break the caller.
    }

    const record: LogFields = { scope, event };
    if (error) {
      record['error.name'] = error.name;
      record['error.message'] = error.message;
    }
    Object.assign(record, fields);
    forward(level, event, redactToText(record), stack);
  } catch {
    // Logging never throws.
  }
}

function isWritten(level: LogRecordLevel): boolean {
  return level === 'error' || DEBUG_LOGGING;
}

// Only records that are forwarded need the caller's location.
function wantsStack(level: LogRecordLevel): boolean {
  return isWritten(level) && isShell;
}

export function createLogger(scope: string): Logger {
  return {
    debug(event, fields) {
      write(scope, 'debug', event, fields, undefined, wantsStack('debug') ? new Error().stack : undefined);
    },
    info(event, fields) {
      write(scope, 'info', event, fields, undefined, wantsStack('info') ? new Error().stack : undefined);
    },
    warn(event, fields) {
      write(scope, 'warn', event, fields, undefined, wantsStack('warn') ? new Error().stack : undefined);
    },
    error(event, errorOrFields, fields) {
      write(scope, 'error', event, errorOrFields, fields, wantsStack('error') ? new Error().stack : undefined);
    },
  };
}
