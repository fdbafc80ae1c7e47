// What the page benchmarks share: order statistics, millisecond figures and
// the runner that ends the process with the benchmark (a figure never fails
// it; only a benchmark that could not run exits 1).

/** The value at rank floor(q * n) of the sorted samples (nearest rank, no interpolation). */
export function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

export const median = (values) => quantile(values, 0.5);

export const ms = (v, digits = 2) => `${v.toFixed(digits)} ms`;

/** Runs `main` and exits: 0 once it has printed its figures, 1 when it could not run. */
export function runBenchmark(main) {
  main().then(
    () => process.exit(0),
    (error) => {
      console.error(`benchmark could not run: ${error.stack ?? error}`);
      process.exit(1);
    },
  );
}
