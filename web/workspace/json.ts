// JSON files of the workspace: written as their validated value with two-space indentation,
// read against their declared schema. Collection files are {<key>: [records], _conflicts?}.
import { z } from 'zod';

export function formatZodError(error: z.ZodError): string {
  return error.issues
    .map((issue) => (issue.path.length > 0 ? `At ${issue.path.join('.')}: ${issue.message}` : issue.message))
    .join('; ');
}

/** Validates, throwing an Error whose message names where the value failed. */
export function validateWith<S extends z.ZodType>(schema: S, value: unknown): z.output<S> {
  const result = schema.safeParse(value);
  if (!result.success) throw new Error(formatZodError(result.error));
  return result.data;
}

export function parseJsonWith<S extends z.ZodType>(text: string, schema: S): z.output<S> {
  return validateWith(schema, JSON.parse(text));
}

export function toJsonText(value: unknown): string {
  return JSON.stringify(value, null, 2);
}

export function serializeJsonWith<S extends z.ZodType>(schema: S, value: unknown): string {
  return toJsonText(validateWith(schema, value));
}

export const ConflictRecord = z.object({
  field: z.string().min(1),
  value: z.unknown(),
  device_id: z.string().min(1),
  lost_at: z.string(),
});
export type ConflictRecord = z.infer<typeof ConflictRecord>;

/** A collection file schema: {key: [record]}, loose at the top, with optional conflict notes. */
export function collectionFile<K extends string, R extends z.ZodType>(key: K, record: R) {
  return z.looseObject({ [key]: z.array(record), _conflicts: z.array(ConflictRecord).optional() } as {
    [P in K]: z.ZodArray<R>;
  } & { _conflicts: z.ZodOptional<z.ZodArray<typeof ConflictRecord>> });
}

const listUnder = (value: unknown, key: string): unknown[] | null =>
  typeof value === 'object' && value !== null && !Array.isArray(value) && Array.isArray((value as Record<string, unknown>)[key])
    ? (value as Record<string, unknown[]>)[key]
    : null;

function splitRecords<R extends z.ZodType>(list: unknown[], recordSchema: R, onInvalid?: (raw: unknown, error: string) => void) {
  const records: z.output<R>[] = [];
  const unreadable: unknown[] = [];
  for (const raw of list) {
    const result = recordSchema.safeParse(raw);
    if (result.success) records.push(result.data);
    else {
      unreadable.push(raw);
      onInvalid?.(raw, formatZodError(result.error));
    }
  }
  return { records, unreadable };
}

export function readCollectionLenient<R extends z.ZodType>(
  text: string,
  fileSchema: z.ZodType,
  key: string,
  recordSchema: R,
  onInvalid?: (raw: unknown, error: string) => void,
): z.output<R>[] {
  const value: unknown = JSON.parse(text);
  const list = listUnder(value, key);
  if (list) return splitRecords(list, recordSchema, onInvalid).records;
  return (validateWith(fileSchema, value) as Record<string, z.output<R>[]>)[key];
}

/** A collection file read record by record: what validates, and the raw records that do not. */
export interface CollectionParts<T> {
  /** The file's value with its list emptied, validated (its version and other keys). */
  file: Record<string, unknown>;
  records: T[];
  unreadable: unknown[];
}

/**
 * Reads a parsed collection file record by record. The file around the list must validate (else
 * this throws, as a whole-file read would); each record that does not is handed to onInvalid and
 * kept, as it was, among `unreadable`, so a later save can write it back.
 */
export function collectionParts<R extends z.ZodType>(
  value: unknown,
  fileSchema: z.ZodType,
  key: string,
  recordSchema: R,
  onInvalid?: (raw: unknown, error: string) => void,
): CollectionParts<z.output<R>> {
  const list = listUnder(value, key);
  if (!list) {
    validateWith(fileSchema, value);
    throw new Error(`Expected a list under "${key}"`);
  }
  const file = validateWith(fileSchema, { ...(value as Record<string, unknown>), [key]: [] }) as Record<string, unknown>;
  return { file, ...splitRecords(list, recordSchema, onInvalid) };
}

/**
 * The file value validated and written as JSON, with records this version could not read
 * appended to its list unchanged: a save never drops what another version (or a hand edit) put there.
 */
export function serializeKeeping(fileSchema: z.ZodType, value: Record<string, unknown>, key: string, unreadable: readonly unknown[]): string {
  const validated = validateWith(fileSchema, value) as Record<string, unknown[]>;
  if (unreadable.length === 0) return toJsonText(validated);
  return toJsonText({ ...validated, [key]: [...validated[key], ...unreadable] });
}

/** The ids that more than one record carries, in order of first repeat. */
export function repeatedIds<T>(records: readonly T[], key: (record: T) => unknown = (r) => (r as { id?: unknown }).id): string[] {
  const seen = new Set<string>();
  const repeated = new Set<string>();
  for (const record of records) {
    const id = key(record);
    if (typeof id !== 'string') continue;
    if (seen.has(id)) repeated.add(id);
    seen.add(id);
  }
  return [...repeated];
}

export function readCollectionStrict<S extends z.ZodType>(text: string, fileSchema: S, key: string): unknown[] {
  return (parseJsonWith(text, fileSchema) as Record<string, unknown[]>)[key];
}

/** {key: records} alone: conflict notes read from the file are not written back. */
export function serializeCollection(fileSchema: z.ZodType, key: string, records: readonly unknown[]): string {
  return serializeJsonWith(fileSchema, { [key]: records });
}
