/**
 * Puts values into a text's placeholders, "{name}" and "{{name}}" alike, in
 * one pass: a value that itself looks like a placeholder stays as it is.
 * Placeholders without a value are left untouched. (Our tables use both
 * brace styles, which i18next's interpolation, one prefix and suffix, cannot
 * read at once; lookups therefore return texts unfilled.)
 */
export function interpolate(text: string, values: Record<string, string | number>): string {
  return text.replace(/\{\{(\w+)\}\}|\{(\w+)\}/g, (match, double?: string, single?: string) => {
    const name = (double ?? single) as string;
    return Object.hasOwn(values, name) ? String(values[name]) : match;
  });
}
