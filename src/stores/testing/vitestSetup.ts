// Loaded before every Vitest file (vite.config.ts). Testing Library's
// waitFor/findBy give up after one second by default, which a loaded
// machine can spend rendering a first view; they still end at the first
// success, so a generous limit costs nothing when things go well.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10_000 });

// The test page has no ResizeObserver; the floating primitives and the
// virtual lists measure with one. Nothing is ever observed here.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

// The test page has no server for the app's own files: the WebAssembly the
// page fetches by its built URL (the code highlighter's engine) is read from
// the project's folder instead. Every other request goes to fetch as before.
const fetchOverNetwork = globalThis.fetch;
globalThis.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
  const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
  const path = new URL(url, "http://localhost/").pathname;
  if (path.endsWith(".wasm")) {
    const { readFile } = await import("node:fs/promises");
    // Tests run from the project's folder, which the built URL's path starts from.
    const bytes = await readFile(`${process.cwd()}${path}`);
    return new Response(bytes, { headers: { "Content-Type": "application/wasm" } });
  }
  return fetchOverNetwork(input, init);
};
