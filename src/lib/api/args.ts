// Arguments as the native readers expect them: a key whose value is
// undefined is left out, which the command reads as "not given". Null stays,
// since some commands read null as a value of its own.

export function definedArgs(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}
