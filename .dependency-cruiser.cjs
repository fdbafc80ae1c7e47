// Import rules of the web UI: its folders form layers, and a module imports
// only from its own layer or the ones below it. Bottom-up:
//   i18n → lib → stores → components/ui → hooks → the views
// (components/features, components/layout and the other component folders,
// contexts). A shared piece a lower layer needs moves down; no exceptions.
// Tests, benchmarks and their fixtures (`testing` modules) may reach any
// layer to build their scene; the rules hold for the shipped modules.
const layers = [
  "src/i18n/",
  "src/lib/",
  "src/stores/",
  "src/components/ui/",
  "src/hooks/",
];
const testCode = "\\.(test|bench)\\.tsx?$|/testing(/|\\.tsx?$)";
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");
// Everything above the layer at `index`: the higher layers and the views.
const above = (index) => [
  ...layers.slice(index + 1).map((l) => `^${escape(l)}`),
  "^src/components/(?!ui/)",
  "^src/contexts/",
  "^src/(App|main)\\.tsx?$",
];

module.exports = {
  forbidden: [
    ...layers.map((layer, index) => ({
      name: `no-upward-from-${layer.slice(4, -1).replace("/", "-")}`,
      comment: `${layer} imports only from its own layer or those below it`,
      severity: "error",
      from: { path: `^${escape(layer)}`, pathNot: testCode },
      to: { path: above(index) },
    })),
  ],
  options: {
    tsConfig: { fileName: "tsconfig.json" },
    tsPreCompilationDeps: true,
    doNotFollow: { path: "node_modules" },
    exclude: { path: "node_modules" },
    enhancedResolveOptions: {
      extensions: [".ts", ".tsx", ".js", ".json"],
    },
  },
};
