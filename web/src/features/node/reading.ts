// Tolerant reading of the node side's replies. The supervisor, the settings
// file and Ollama have each answered in more than one shape over time (other
// member names, numbers as milliseconds or seconds), so every reader takes
// the first usable member of a list and never throws on a shape it does not
// know.

export type Loose = Record<string, unknown>;

/** A plain object as it is; null, arrays and scalars as an empty object. */
export function asObject(value: unknown): Loose {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Loose) : {};
}

export const isPlainObject = (value: unknown): value is Loose =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

/** The first member holding a string that is not blank once trimmed, untrimmed; else undefined. */
export function firstText(object: Loose, keys: readonly string[]): string | undefined {
  for (const key of keys) {
    const value = object[key];
    if (typeof value === 'string' && value.trim() !== '') return value;
  }
  return undefined;
}

/** The first member holding a finite number; else undefined. */
export function firstNumber(object: Loose, keys: readonly string[]): number | undefined {
  for (const key of keys) {
    const value = object[key];
    if (typeof value === 'number' && Number.isFinite(value)) return value;
  }
  return undefined;
}
