import js from "@eslint/js";
import jsxA11y from "eslint-plugin-jsx-a11y";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// The web UI's lint: TypeScript's rules with type information, the rules of
// hooks and their dependency lists, and accessibility of the markup.
export default tseslint.config(
  { ignores: ["dist/", "build/", "node_modules/", "native/", "tests/", "scripts/", "public/"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommendedTypeChecked, jsxA11y.flatConfigs.recommended],
    languageOptions: {
      globals: globals.browser,
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // An async function without await keeps its promise contract: a throw
      // still reaches the caller as a rejection.
      "@typescript-eslint/require-await": "off",
      // The compiler's convention: a leading underscore marks a name kept unused on purpose.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrorsIgnorePattern: "^_" }],
    },
  },
  {
    // Tests build their scenes from loose parts.
    files: ["src/**/*.{test,bench}.{ts,tsx}", "src/**/testing/**", "src/**/testing.ts"],
    rules: {
      // The bridge rejects with plain strings; the fakes reproduce it.
      "@typescript-eslint/only-throw-error": "off",
      // expect(object.method) hands the method over without calling it.
      "@typescript-eslint/unbound-method": "off",
      // Fixtures read answers and recorded calls without declaring their shapes.
      "@typescript-eslint/no-unsafe-assignment": "off",
      "@typescript-eslint/no-unsafe-member-access": "off",
      "@typescript-eslint/no-unsafe-call": "off",
      "@typescript-eslint/no-unsafe-return": "off",
      "@typescript-eslint/no-unsafe-argument": "off",
      // A widened default and a found element narrowed to its tag are how fixtures type themselves.
      "@typescript-eslint/no-unnecessary-type-assertion": "off",
    },
  },
);
