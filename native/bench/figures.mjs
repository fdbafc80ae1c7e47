// What the page benchmarks share: order statistics, millisecond figures, a
// process's CPU time, and the runner that ends the process with the benchmark
// (a figure never fails it; only a benchmark that could not run exits 1).
import fs from "node:fs";
import { execFileSync } from "node:child_process";

export const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

/** utime + stime of `pid` in clock ticks; 0 once it is gone. */
export function cpuTicks(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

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
