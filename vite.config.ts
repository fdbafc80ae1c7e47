import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The native shell serves dist/ from its embedded asset table; a development
// build may load the dev server on 127.0.0.1:5173 instead.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "./",
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // No preload links for the chunks a lazy view imports: WebKitGTK fetched
    // every file that the page's script named in such a link a second time
    // when the import asked for it, so those links only doubled the requests
    // to the asset scheme. The page's own link (the entry's runtime chunk) is
    // served once and stays.
    modulePreload: {
      resolveDependencies: (_file, deps, { hostType }) => (hostType === "html" ? deps : []),
    },
    rollupOptions: {
      // The entry chunk is "main-<hash>.js", as the page frame expects.
      input: { main: fileURLToPath(new URL("./index.html", import.meta.url)) },
    },
  },
  // The code highlighter's worker loads its grammars on demand, so it is a module with chunks of its own.
  worker: { format: "es" },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/stores/testing/vitestSetup.ts"],
    // Generous limits: a loaded machine can take seconds to render a first
    // component; no test waits for real time.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
