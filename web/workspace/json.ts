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

export function readCollectionLenient<R extends z.ZodType>(
  text: string,
  fileSchema: z.ZodType,
  key: string,
  recordSchema: R,
  onInvalid?: (raw: unknown, error: string) => void,
): z.output<R>[] {
  const value: unknown = JSON.parse(text);
  if (typeof value === 'object' && value !== null && !Array.isArray(value) && Array.isArray((value as Record<string, unknown>)[key])) {
    const kept: z.output<R>[] = [];
    for (const raw of (value as Record<string, unknown[]>)[key]) {
      const result = recordSchema.safeParse(raw);
      if (result.success) kept.push(result.data);
      else onInvalid?.(raw, formatZodError(result.error));
    }
    return kept;
  }
  return (validateWith(fileSchema, value) as Record<string, z.output<R>[]>)[key];
}

export function readCollectionStrict<S extends z.ZodType>(text: string, fileSchema: S, key: string): unknown[] {
  return (parseJsonWith(text, fileSchema) as Record<string, unknown[]>)[key];
}

/** {key: records} alone: conflict notes read from the file are not written back. */
export function serializeCollection(fileSchema: z.ZodType, key: string, records: readonly unknown[]): string {
  return serializeJsonWith(fileSchema, { [key]: records });
}
