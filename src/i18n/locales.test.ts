import { describe, expect, it } from "vitest";
import { SUPPORTED_LANGUAGES } from "./languages";
import type { TableNode } from "./table";

// Every language folder's namespace files, as the chunks are built from them.
const files = import.meta.glob("./locales/*/*.json", { eager: true, import: "default" }) as Record<string, TableNode>;

/** language → namespace → every dotted key path to a text, in file order. */
function keysByLanguage(): Map<string, Map<string, string[]>> {
  const out = new Map<string, Map<string, string[]>>();
  for (const [file, content] of Object.entries(files)) {
    const [, language, namespace] = /^\.\/locales\/([^/]+)\/([^/]+)\.json$/.exec(file)!;
    const paths: string[] = [];
    const walk = (node: TableNode, prefix: string) => {
      if (typeof node === "string") paths.push(prefix);
      else for (const [key, child] of Object.entries(node)) walk(child, prefix ? `${prefix}.${key}` : key);
    };
    walk(content, "");
    if (!out.has(language)) out.set(language, new Map());
    out.get(language)!.set(namespace, paths);
  }
  return out;
}

/** The {name} placeholders a text fills in, sorted. */
const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

function textAt(language: string, namespace: string, path: string): unknown {
  let node: unknown = files[`./locales/${language}/${namespace}.json`];
  for (const key of path.split(".")) node = (node as Record<string, unknown>)[key];
  return node;
}

describe("translation tables", () => {
  const tables = keysByLanguage();
  const english = tables.get("en")!;

  it("there is one table for each interface language", () => {
    expect([...tables.keys()].sort()).toEqual([...SUPPORTED_LANGUAGES].sort());
  });

  // A key missing from a table shows another language's text there; an extra one is a text nobody reads.
  for (const language of SUPPORTED_LANGUAGES.filter((code) => code !== "en")) {
    it(`${language} has exactly the English keys, each a text with the same placeholders`, () => {
      const own = tables.get(language)!;
      expect([...own.keys()].sort()).toEqual([...english.keys()].sort());
      for (const [namespace, keys] of english) {
        const theirs = own.get(namespace) ?? [];
        const missing = keys.filter((key) => !theirs.includes(key));
        const extra = theirs.filter((key) => !keys.includes(key));
        expect({ namespace, missing, extra }).toEqual({ namespace, missing: [], extra: [] });
        for (const key of keys) {
          const text = textAt(language, namespace, key);
          expect(typeof text === "string" && text.trim() !== "", `${namespace}.${key} is a text`).toBe(true);
          expect(placeholders(text as string), `${namespace}.${key}`).toEqual(placeholders(textAt("en", namespace, key) as string));
        }
      }
    });
  }
});
