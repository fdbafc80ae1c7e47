import ts from "typescript";
import { describe, expect, it } from "vitest";

// A text written straight into a view shows in that one language whatever the
// user chose. This reads every view's source and finds the words drawn as they
// are: JSX text, string literals between braces in JSX, and the attributes a
// person reads (accessible names, tooltips, placeholders, image texts).
// Texts that are the same in every language on purpose are listed below with
// the reason; anything else must come from the tables.

const sources = import.meta.glob(["../**/*.tsx", "!../**/*.test.tsx", "!../**/testing/**"], {
  eager: true,
  query: "?raw",
  import: "default",
}) as Record<string, string>;

const READ_ATTRIBUTES = new Set(["aria-label", "title", "placeholder", "alt", "aria-description", "aria-placeholder"]);

/** Texts shown as they are in every language, with why. */
const SAME_IN_EVERY_LANGUAGE: Record<string, string> = {
  // The last-resort panels draw when the tables may be what failed.
  "Oops! Quelque chose s'est mal passé": "error boundary, fixed French",
  "Une erreur inattendue s'est produite. Rechargez l'application pour reprendre.": "error boundary, fixed French",
  "Recharger l'application": "error boundary, fixed French",
  "Redémarrer complètement": "error boundary, fixed French",
  "Détails techniques": "error boundary and error toast, fixed French",
  Recharger: "error toast, fixed French",
  Fermer: "error toast, fixed French",
  "Something went wrong": "a window's crash panel, fixed English",
  "This window ran into an unexpected error. Reloading usually fixes it.": "a window's crash panel, fixed English",
  Reload: "a window's crash panel, fixed English",
  Erreur: "the detached note route without an id, fixed French",
  "ID de note manquant": "the detached note route without an id, fixed French",
  "What's New": "the update step's release notes box, fixed English",
  Redimensionner: "the window grip's tooltip, fixed French",
  // Names, not words.
  "kiru logo": "the brand mark's accessible name",
  KIRU: "the brand name",
  KI: "the brand name's first letters, drawn apart",
  Applications: "a folder name of macOS",
  "Kiru.app": "the application's bundle name on macOS",
  CV: "the résumé button's short name, read the same in every language",
};

type Found = { file: string; line: number; text: string };

function drawnTexts(file: string, source: string): Found[] {
  const tree = ts.createSourceFile(file, source, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const found: Found[] = [];
  const add = (node: ts.Node, text: string) => {
    const trimmed = text.replace(/\s+/g, " ").trim();
    if (!/\p{L}{2,}/u.test(trimmed)) return;
    found.push({ file, line: tree.getLineAndCharacterOfPosition(node.getStart()).line + 1, text: trimmed });
  };
  const visit = (node: ts.Node) => {
    if (ts.isJsxText(node)) add(node, node.text);
    else if (ts.isJsxExpression(node) && node.expression && ts.isStringLiteralLike(node.expression) && !ts.isJsxAttribute(node.parent))
      add(node, node.expression.text);
    else if (ts.isJsxAttribute(node) && READ_ATTRIBUTES.has(node.name.getText(tree))) {
      const value = node.initializer;
      if (value && ts.isStringLiteral(value)) add(node, value.text);
      else if (value && ts.isJsxExpression(value) && value.expression && ts.isStringLiteralLike(value.expression)) add(node, value.expression.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(tree);
  return found;
}

describe("texts written into the views", () => {
  it("finds drawn words in the forms JSX allows", () => {
    const sample = [
      `const a = <p>Hello there</p>;`,
      `const b = <p>\n  Across\n  lines\n</p>;`,
      `const c = <b>{"Braced"}</b>;`,
      `const d = <input placeholder="Type here" aria-label={"Named"} title={t("ns", "key")} className="px-2" />;`,
      `const e = <span>{count} · 42 %</span>;`,
      `const f: Record<string, string> = {}; if (a < b && c > d) g();`,
    ].join("\n");
    expect(drawnTexts("sample.tsx", sample).map((f) => f.text)).toEqual(["Hello there", "Across lines", "Braced", "Type here", "Named"]);
  });

  it("every drawn word comes from the tables, except the listed names and fixed texts", () => {
    const stray = Object.entries(sources)
      .flatMap(([file, text]) => drawnTexts(file.replace(/^\.\.\//, "src/"), text))
      .filter(({ text }) => !(text in SAME_IN_EVERY_LANGUAGE))
      .map(({ file, line, text }) => `${file}:${line}: ${text}`);
    expect(stray).toEqual([]);
  });
});
