/**
 * `length` random characters of 0-9 and a-z, for identifiers that only need
 * to differ within one window's life (never for anything secret).
 */
export function randomBase36(length: number): string {
  let out = "";
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}
