// A translation table: namespace → key → text, where a few namespaces hold a
// second level of groups addressed as "group.key".
export type TableNode = string | { readonly [key: string]: TableNode };
export type Namespace = { readonly [key: string]: TableNode };
export type Table = { readonly [namespace: string]: Namespace };

/** Builds a table from the namespace files of one language folder ("./common.json" → "common"). */
export function tableOf(files: Record<string, unknown>): Table {
  const table: Record<string, Namespace> = {};
  for (const [path, content] of Object.entries(files)) {
    const name = path.replace(/^.*\//, "").replace(/\.json$/, "");
    table[name] = content as Namespace;
  }
  return table;
}
