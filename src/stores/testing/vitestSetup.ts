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
