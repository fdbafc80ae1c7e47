/** A string with at least one character. */
export function isNonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}
