// The figures that say whether the app is fast where a person feels it, one
// table, each beside its goal, read from the outputs of the benchmarks that
// measured them (scripts/bench tees each into a folder). Prints only; a figure
// a benchmark did not print (it failed, or was not run) is shown as missing.
//
//   node native/bench/table.mjs <folder>
// The folder holds shell.txt, desktop.txt, idle.txt, notes.txt, ui.txt,
// listen.txt and load-before.txt / load-after.txt (uptime's line).

import fs from "node:fs";
import path from "node:path";

const folder = process.argv[2];
if (!folder) {
  console.error("usage: node native/bench/table.mjs <folder of benchmark outputs>");
  process.exit(2);
}

const output = (name) => {
  try {
    return fs.readFileSync(path.join(folder, `${name}.txt`), "utf8");
  } catch {
    return "";
  }
};

/** The numbers of the first line of `name`'s output matching `pattern` (after `after`, when given), or null. */
function numbers(name, pattern, after) {
  let text = output(name);
  if (after) {
    const at = text.search(after);
    if (at < 0) return null;
    text = text.slice(at);
  }
  const found = pattern.exec(text);
  return found ? found.slice(1).map((v) => (v === undefined ? undefined : Number(v.replace(/,/g, "")))) : null;
}

const n = (v, digits = 0) => v.toLocaleString("en-US", { maximumFractionDigits: digits, minimumFractionDigits: digits });
// Whole milliseconds, and one decimal below 10 ms, where a rounded 0 would say nothing.
const msText = (...values) => `${values.map((v) => n(v, v < 10 ? 1 : 0)).join(" / ")} ms`;
const meets = (ok) => (ok ? "meets" : "misses");

// Each row: what, where its figures come from, how they read, the goal, and whether they meet it.
const rows = [
  {
    what: "first start, welcome slide untouched: CPU of the app and its web processes (X server beside)",
    from: () => numbers("idle", /^\s*welcome slide\s+app\s+([\d.]+) %(?:, X server ([\d.]+) %)?/m),
    text: ([app, x]) => `${n(app, 1)} % of one core${x === undefined ? "" : ` (X server ${n(x, 1)} %)`}`,
    goal: "≤ 10 % of one core",
    ok: ([app]) => app <= 10,
  },
  {
    what: "returning user: launch to the bar shown, against a bare window to its page (medians, same run)",
    from: () => {
      const app = numbers("shell", /^\s*app\s+median\s+([\d.]+) ms/m);
      const bare = numbers("shell", /^\s*bare\s+median\s+([\d.]+) ms/m);
      return app && bare ? [app[0], bare[0]] : null;
    },
    text: ([app, bare]) => `${n(app)} ms vs ${n(bare)} ms (${n(app / bare, 2)}×)`,
    goal: "≤ 1.3×",
    ok: ([app, bare]) => app / bare <= 1.3,
  },
  {
    what: "notes window over 10,000 notes: its list command to the settled promise, first / median",
    from: () => {
      const first = numbers("notes", /^(?:get_notes|get_note_summaries)[^\n]*settled promise \(first\)\s+([\d.]+)/m);
      const median = numbers("notes", /^(?:get_notes|get_note_summaries)[^\n]*settled promise \(median\)\s+([\d.]+)/m);
      return first && median ? [first[0], median[0]] : null;
    },
    text: ([first, median]) => `${msText(first)} first, ${msText(median)} median`,
    goal: "≤ 150 ms",
    ok: ([first, median]) => first <= 150 && median <= 150,
  },
  {
    what: "… page start to the first painted grid (reloaded in a warm web process)",
    from: () => numbers("notes", /^page start to first painted grid\s+([\d.]+)/m),
    text: ([v]) => msText(v),
    goal: "≤ 300 ms",
    ok: ([v]) => v <= 300,
  },
  {
    what: "… the same in the notes window opened the first time (a new window and page)",
    from: () => numbers("notes", /^the notes window's first open: page start to painted grid\s+([\d.]+)/m),
    text: ([v]) => msText(v),
    goal: "≤ 300 ms",
    ok: ([v]) => v <= 300,
  },
  {
    what: "… search keystroke to the repainted grid",
    from: () => numbers("notes", /^search keystroke to repainted grid[^\n]*?\s([\d.]+) ms/m),
    text: ([v]) => msText(v),
    goal: "≤ 50 ms",
    ok: ([v]) => v <= 50,
  },
  {
    what: "a 1 MB note opened in the detail view",
    from: () => numbers("notes", /^1 MB note opened in the detail view[^\n]*?\s([\d.]+) ms/m),
    text: ([v]) => msText(v),
    goal: "≤ 300 ms",
    ok: ([v]) => v <= 300,
  },
  {
    what: "… keystroke in it, p95",
    from: () => numbers("notes", /^keystroke in the 1 MB note \(p95\)\s+([\d.]+)/m),
    text: ([v]) => msText(v),
    goal: "≤ 50 ms",
    ok: ([v]) => v <= 50,
  },
  {
    what: "listen window, 2,000 transcript lines at 100 events/s: frame p95 / max",
    from: () => numbers("listen", /frame p50 [\d.]+ ms, p95 ([\d.]+) ms, max ([\d.]+) ms/, /transcript:/),
    text: ([p95, max]) => msText(p95, max),
    goal: "≤ 16 / 33 ms",
    ok: ([p95, max]) => p95 <= 16 && max <= 33,
  },
  {
    what: "listen window, a 4,000-character Markdown answer at 60 updates/s: frame p50 / p95 / max",
    from: () => numbers("listen", /frame p50 ([\d.]+) ms, p95 ([\d.]+) ms, max ([\d.]+) ms/, /answer:/),
    text: ([p50, p95, max]) => msText(p50, p95, max),
    goal: "≤ 16 / 16 / 33 ms",
    ok: ([p50, p95, max]) => p50 <= 16 && p95 <= 16 && max <= 33,
  },
  {
    what: "Ask, a long answer of 6,500 chunks: per chunk p95, first 1,000",
    from: () => numbers("ui", /first 1000: p50 [\d.]+ ms, p95 ([\d.]+) ms/),
    text: ([v]) => msText(v),
    goal: "≤ 8 ms",
    ok: ([v]) => v <= 8,
  },
  {
    what: "a global shortcut pressed to its event in a page, p50 (a long-lived XTest client, no program start)",
    from: () => numbers("desktop", /event in the page, \d+ presses: p50 ([\d.]+) ms/),
    text: ([v]) => msText(v),
    goal: "≤ 20 ms",
    ok: ([v]) => v <= 20,
  },
  {
    what: "the bridge: round trip from the page against the bare window's echo, p50",
    from: () => numbers("shell", /ratio app\/bare: p50 ([\d.]+)x, p99 [\d.]+x, back-to-back mean ([\d.]+)x/),
    text: ([p50, mean]) => `${n(p50, 2)}× (back to back ${n(mean, 2)}×)`,
    goal: "≤ 1.3×",
    ok: ([p50]) => p50 <= 1.3,
  },
  {
    what: "memory: private memory of all processes against the bare window",
    from: () => numbers("shell", /private ratio app\/bare: ([\d.]+)x/),
    text: ([v]) => `${n(v, 2)}×`,
    goal: "≤ 1.2×",
    ok: ([v]) => v <= 1.2,
  },
  {
    what: "memory: PSS of all processes against the bare window",
    from: () => numbers("shell", /PSS ratio app\/bare: ([\d.]+)x/),
    text: ([v]) => `${n(v, 2)}×`,
    goal: "≤ 1.2×",
    ok: ([v]) => v <= 1.2,
  },
];

// Every other screen left untouched, as the idle benchmark printed it.
for (const line of output("idle").split("\n")) {
  const found = /^\s{2}(.+?)\s+app\s+([\d.]+) %/.exec(line);
  if (!found || /^welcome slide$|^bare window/.test(found[1].trim())) continue;
  const name = found[1].trim();
  const value = Number(found[2]);
  rows.push({ what: `idle after 5 s: ${name}`, from: () => [value], text: ([v]) => `${n(v, 1)} % of one core`, goal: "≤ 2 %", ok: ([v]) => v <= 2 });
}

const load = (name) => output(name).trim() || "not read";
console.log("issue 33's figures (medians unless said; each from the benchmark named in scripts/bench)");
console.log(`  machine load (uptime): before ${load("load-before")}`);
console.log(`                         after  ${load("load-after")}`);
const width = Math.max(...rows.map((r) => r.what.length));
for (const row of rows) {
  const figures = row.from();
  const now = figures && figures.every((v) => v === undefined || Number.isFinite(v)) ? row.text(figures) : null;
  const verdict = now === null ? "not measured (the benchmark printed no such figure)" : `${now.padEnd(34)} goal ${row.goal.padEnd(18)} ${meets(row.ok(figures))}`;
  console.log(`  ${row.what.padEnd(width)}  ${verdict}`);
}
