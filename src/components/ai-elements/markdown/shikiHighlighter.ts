// Loaded on demand, the first time a code block in a known language appears.
import { createHighlighterCore, type HighlighterCore, type LanguageInput } from "shiki/core";
import { createOnigurumaEngine } from "shiki/engine/oniguruma";
import onigurumaUrl from "shiki/onig.wasm?url";
import type { CodeLanguage } from "./codeLanguages";

/** Code blocks use this colour theme in light and dark modes alike. */
export const CODE_THEME = "dracula";

const GRAMMARS: Record<CodeLanguage, () => LanguageInput> = {
  bash: () => import("shiki/langs/shellscript.mjs"),
  c: () => import("shiki/langs/c.mjs"),
  cpp: () => import("shiki/langs/cpp.mjs"),
  csharp: () => import("shiki/langs/csharp.mjs"),
  css: () => import("shiki/langs/css.mjs"),
  dart: () => import("shiki/langs/dart.mjs"),
  diff: () => import("shiki/langs/diff.mjs"),
  docker: () => import("shiki/langs/docker.mjs"),
  go: () => import("shiki/langs/go.mjs"),
  graphql: () => import("shiki/langs/graphql.mjs"),
  html: () => import("shiki/langs/html.mjs"),
  java: () => import("shiki/langs/java.mjs"),
  javascript: () => import("shiki/langs/javascript.mjs"),
  json: () => import("shiki/langs/json.mjs"),
  jsx: () => import("shiki/langs/jsx.mjs"),
  kotlin: () => import("shiki/langs/kotlin.mjs"),
  lua: () => import("shiki/langs/lua.mjs"),
  markdown: () => import("shiki/langs/markdown.mjs"),
  php: () => import("shiki/langs/php.mjs"),
  powershell: () => import("shiki/langs/powershell.mjs"),
  python: () => import("shiki/langs/python.mjs"),
  r: () => import("shiki/langs/r.mjs"),
  ruby: () => import("shiki/langs/ruby.mjs"),
  rust: () => import("shiki/langs/rust.mjs"),
  scala: () => import("shiki/langs/scala.mjs"),
  scss: () => import("shiki/langs/scss.mjs"),
  sql: () => import("shiki/langs/sql.mjs"),
  swift: () => import("shiki/langs/swift.mjs"),
  toml: () => import("shiki/langs/toml.mjs"),
  tsx: () => import("shiki/langs/tsx.mjs"),
  typescript: () => import("shiki/langs/typescript.mjs"),
  xml: () => import("shiki/langs/xml.mjs"),
  yaml: () => import("shiki/langs/yaml.mjs"),
};

export interface HighlightedToken {
  content: string;
  color?: string;
  /** Bit flags of the theme: 1 italic, 2 bold, 4 underline. */
  fontStyle?: number;
}

export interface HighlightedCode {
  code: string;
  lines: HighlightedToken[][];
  foreground?: string;
  background?: string;
}

let highlighter: Promise<HighlighterCore> | undefined;
const grammarLoads = new Map<CodeLanguage, Promise<void>>();

function getHighlighter(): Promise<HighlighterCore> {
  highlighter ??= createHighlighterCore({
    themes: [import("shiki/themes/dracula.mjs")],
    langs: [],
    // The grammars' own regular-expression engine, in WebAssembly. Translated
    // into JavaScript patterns they mis-tokenised in WebKit: the first block a
    // fresh highlighter coloured came back with its first line as a single
    // keyword-coloured token, whatever the pattern flags.
    engine: createOnigurumaEngine(fetch(onigurumaUrl).then((answer) => answer.arrayBuffer())),
  });
  return highlighter;
}

function loadGrammar(core: HighlighterCore, language: CodeLanguage): Promise<void> {
  let load = grammarLoads.get(language);
  if (!load) {
    load = core.loadLanguage(GRAMMARS[language]()).catch((error: unknown) => {
      grammarLoads.delete(language);
      throw error;
    });
    grammarLoads.set(language, load);
  }
  return load;
}

/** Splits code into coloured tokens, line by line. */
export async function highlightCode(code: string, language: CodeLanguage): Promise<HighlightedCode> {
  const core = await getHighlighter();
  await loadGrammar(core, language);
  const result = core.codeToTokens(code, { lang: language, theme: CODE_THEME });
  return {
    code,
    lines: result.tokens.map((line) =>
      line.map((token) => ({ content: token.content, color: token.color, fontStyle: token.fontStyle })),
    ),
    foreground: result.fg,
    background: result.bg,
  };
}
