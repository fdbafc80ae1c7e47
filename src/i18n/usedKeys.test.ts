import { describe, expect, it } from "vitest";
import type { TableNode } from "./table";

// A key the code asks for that the tables lack silently shows the code's
// English fallback in every language. This reads the sources and finds every
// lookup whose namespace and key are written out, in the call forms used here:
//   t("ns", "key", …), tr("ns", "key", …), translate(language, "ns", "key", …), tc("key", …)
// and the per-view shorthands bound to one namespace, such as
//   const tn = (key: string, english: string) => t("notes", key, english)
//   function askText(key: string, english: string) { return translate(…, "ask", key, english); }
// called as tn("key", …) in the same file.

const sources = import.meta.glob(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}", "!../**/*.d.ts"], {
  eager: true,
  query: "?raw",
  import: "default",
}) as Record<string, string>;

const english = import.meta.glob("./locales/en/*.json", { eager: true, import: "default" }) as Record<string, TableNode>;

function hasKey(namespace: string, keyPath: string): boolean {
  let node: TableNode | undefined = english[`./locales/en/${namespace}.json`];
  for (const part of keyPath.split(".")) {
    if (node === undefined || typeof node === "string") return false;
    node = node[part];
  }
  return typeof node === "string";
}

type Lookup = { file: string; namespace: string; key: string };

const STRING = String.raw`"([^"\\\n]+)"`;
const direct = [
  new RegExp(String.raw`(?<![\w.])(?:t|tr)\(\s*${STRING}\s*,\s*${STRING}`, "g"),
  new RegExp(String.raw`(?<![\w.])translate\(\s*[^,"()]+(?:\([^()]*(?:\([^()]*\))?[^()]*\))?\s*,\s*${STRING}\s*,\s*${STRING}`, "g"),
];
const common = new RegExp(String.raw`(?<![\w.])tc\(\s*${STRING}`, "g");
// name = (key: string, …) => t("ns", key …) or `prefix.${key}`; also inside useCallback(…).
const arrowShorthand = new RegExp(
  String.raw`(\w+)\s*[:=]\s*(?:useCallback\(\s*)?\(\s*(\w+)\s*:\s*string[^)]*\)\s*(?::\s*string\s*)?=>\s*t\(\s*${STRING}\s*,\s*(?:\2\b|\x60([\w.]+\.)\$\{\2\}\x60)`,
  "g",
);
// function name([store: …, ]key: string, …) { return translate(…, "ns", key …); }
const functionShorthand = new RegExp(
  String.raw`function\s+(\w+)\s*\(\s*((?:\w+\s*:\s*\w+\s*,\s*)?)(\w+)\s*:\s*string[^)]*\)[^{]*\{\s*return\s+translate\([^;]*?,\s*${STRING}\s*,\s*\3\b`,
  "g",
);

function lookupsIn(file: string, text: string): Lookup[] {
  const found: Lookup[] = [];
  // A file without the hook or its type names `t` for something else (a one-namespace lookup passed in).
  const namespaced = /\b(useTranslation|TranslateFn)\b/.test(text);
  for (const pattern of direct) {
    if (pattern === direct[0] && !namespaced) continue;
    for (const m of text.matchAll(pattern)) found.push({ file, namespace: m[1], key: m[2] });
  }
  for (const m of text.matchAll(common)) found.push({ file, namespace: "common", key: m[1] });

  const shorthands: { name: string; namespace: string; prefix: string; skip: boolean }[] = [];
  for (const m of text.matchAll(arrowShorthand)) shorthands.push({ name: m[1], namespace: m[3], prefix: m[4] ?? "", skip: false });
  for (const m of text.matchAll(functionShorthand)) shorthands.push({ name: m[1], namespace: m[4], prefix: "", skip: m[2] !== "" });
  for (const { name, namespace, prefix, skip } of shorthands) {
    const call = new RegExp(String.raw`(?<![\w.])${name}\(\s*${skip ? String.raw`[^,()"]+,\s*` : ""}${STRING}`, "g");
    for (const m of text.matchAll(call)) found.push({ file, namespace, key: prefix + m[1] });
  }
  return found;
}

const lookups = Object.entries(sources).flatMap(([file, text]) => lookupsIn(file.replace(/^\.\.\//, "src/"), text));

describe("texts the code looks up", () => {
  it("finds the lookups in the forms the views use", () => {
    const sample = [
      `const { t, tc } = useTranslation();`,
      `t("listen", "status_ready", "Ready"); tc("cancel", "Cancel");`,
      `t(\n  "notes",\n  "title",\n)`,
      `const tn = (key: string, english: string) => t("notes", key, english); tn("sidebar_folders", "Folders");`,
      `const tm = (key: string, english: string) => t("settings", \`mac_dock.\${key}\`, english); tm("title", "Dock");`,
      `function askText(key: string, english: string): string {\n  return translate(resolveLanguage(i18n.language), "ask", key, english);\n}\naskText("send", "Send");`,
      `function settingsText(store: Store, key: string): string {\n  return translate(resolveLanguage(store.getState().settings.appLanguage), "settings", key);\n}\nsettingsText(store, "reset");`,
      `x.t("no", "match"); format("no", "match");`,
    ].join("\n");
    const seen = lookupsIn("sample", sample).map(({ namespace, key }) => `${namespace}:${key}`);
    expect(seen.sort()).toEqual(
      ["listen:status_ready", "common:cancel", "notes:title", "notes:sidebar_folders", "settings:mac_dock.title", "ask:send", "settings:reset"].sort(),
    );
  });

  it("every written-out key is in the English table", () => {
    expect(lookups.length).toBeGreaterThan(0);
    const missing = lookups.filter(({ namespace, key }) => !hasKey(namespace, key)).map(({ file, namespace, key }) => `${file}: ${namespace}.${key}`);
    expect([...new Set(missing)].sort()).toEqual([]);
  });
});
