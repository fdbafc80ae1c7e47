// Streaming figures of the Ask view in the real app, printed and never judged.
// A Node server stands in for the backend's text-chat stream and notes the
// time of each write (Date.now(); the page reads the same clock, which
// WebKitGTK rounds to 1 ms, so the first figure is a median of many samples):
//   1. first answer chunk written → the DOM shows it, and → the next frame;
//   2. a long Markdown answer in small chunks at a steady pace: per delivery
//      of chunks, its arrival in the page (before any listener runs) → the
//      next DOM change, over the first and the last thousand.

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import { By, Key } from "selenium-webdriver";
import { eventually, inPage, startApp, tempHome } from "../../tests/e2e/harness.mjs";
import { ms, quantile, runBenchmark } from "./figures.mjs";

const firstChunkSamples = Number(process.env.KIRU_BENCH_UI_SAMPLES ?? 200);
const longWords = 5000;
const longChunks = 6500;
const longPaceMs = 15;
const targets = { firstChunkMedianMs: 16, perChunkMs: 8 };

const STREAM = "/api/ai/openai/stream";
const sse = (text) => `data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}\n\n`;

function longMarkdown() {
  const words = "the quick brown fox jumps over a lazy dog while seven wizards quietly judge boxing matches".split(" ");
  const blocks = [];
  let count = 0;
  for (let section = 0; count < longWords; section += 1) {
    blocks.push(`## Section ${section + 1}`);
    const sentence = () => Array.from({ length: 12 }, (_, i) => words[(count + i) % words.length]).join(" ");
    blocks.push(`${sentence()} **${words[section % words.length]}** ${sentence()}.`);
    count += 25;
    blocks.push(`- ${sentence()}\n- ${sentence()}`);
    count += 24;
    if (section % 4 === 3) blocks.push("```js\nconst total = items.reduce((a, b) => a + b, 0);\nconsole.log(total);\n```");
  }
  return blocks.join("\n\n");
}

/** `n` slices of nearly equal length (the text is ASCII, so no cut splits a character). */
function chunksOf(text, n) {
  const out = [];
  for (let i = 0; i < n; i += 1) out.push(text.slice(Math.round((i * text.length) / n), Math.round(((i + 1) * text.length) / n)));
  return out.filter((piece) => piece !== "");
}

/** The stand-in backend: each POST to the stream path takes the next planned answer. */
function startServer() {
  const plans = [];
  const server = http.createServer((req, res) => {
    if (req.method !== "POST" || req.url !== STREAM) {
      res.writeHead(404, { "content-type": "application/json" }).end('{"error":"NOT_FOUND"}');
      return;
    }
    req.resume();
    req.on("end", () => {
      const plan = plans.shift() ?? { chunks: ["(no plan)"], paceMs: 0, written: [] };
      res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
      let i = 0;
      const next = () => {
        if (i === plan.chunks.length) {
          res.end("data: [DONE]\n\n");
          plan.done?.();
          return;
        }
        res.write(sse(plan.chunks[i]));
        plan.written.push(Date.now());
        i += 1;
        if (plan.paceMs > 0) setTimeout(next, plan.paceMs);
        else setImmediate(next);
      };
      next();
    });
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({
        base: `http://127.0.0.1:${server.address().port}`,
        plan: (chunks, paceMs) => {
          const plan = { chunks, paceMs, written: [] };
          plan.finished = new Promise((r) => (plan.done = r));
          plans.push(plan);
          return plan;
        },
        stop: () => server.close(),
      });
    });
  });
}

// In the page: watch the log for a marker's first appearance; resolves {dom, frame} (Date.now()).
function watchForMarker(marker) {
  const log = document.querySelector("[role=log]");
  window.__firstSeen = new Promise((resolve) => {
    const seen = (node) => (node.textContent ?? "").includes(marker);
    const observer = new MutationObserver((records) => {
      for (const r of records) {
        const hit = r.type === "characterData" ? seen(r.target) : [...r.addedNodes].some(seen);
        if (!hit) continue;
        const dom = Date.now();
        observer.disconnect();
        requestAnimationFrame(() => resolve({ dom, frame: Date.now() }));
        return;
      }
    });
    observer.observe(log ?? document.body, { subtree: true, childList: true, characterData: true });
  });
  return true;
}

// In the page: per delivery of chunks, its arrival → the next DOM change. The
// arrival is the start of the delivery (the bridge reads its JSON text before
// any listener runs), so a view that draws inside its own listener is timed
// with its drawing.
async function watchEveryChunk() {
  const log = document.querySelector("[role=log]") ?? document.body;
  const gaps = [];
  let waiting = [];
  new MutationObserver(() => {
    const now = performance.now();
    for (const t of waiting) gaps.push(now - t);
    waiting = [];
  }).observe(log, { subtree: true, childList: true, characterData: true });
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    if (typeof text === "string" && text.includes('"text-chat-chunk"')) waiting.push(performance.now());
    return parse.call(this, text, reviver);
  };
  window.__chunkGaps = gaps;
  return true;
}

const summary = (values) => `p50 ${ms(quantile(values, 0.5))}, p95 ${ms(quantile(values, 0.95))}, max ${ms(Math.max(...values))}`;

async function askOnce(driver, text) {
  const field = await driver.findElement(By.css("textarea"));
  await field.sendKeys(text, Key.ENTER);
}

const ready = (driver) =>
  eventually(() => driver.executeScript("return document.querySelector('[data-testid=ask-status]')?.textContent === 'Ready'"), {
    timeoutMs: 120_000,
    what: "the Ask view ready",
  });

async function main() {
  const home = tempHome("kiru-bench-ui-");
  const backend = await startServer();
  let app;
  try {
    app = await startApp({ home, env: { KIRU_API_URL_DEV: backend.base, KIRU_DEV_AUTH_TOKEN: "tok-bench-ui" } });
    const { driver } = app;
    await driver.get("app://localhost/index.html#/input");
    await driver.navigate().refresh();
    await eventually(() => driver.executeScript("return window.__KIRU_AUTOMATION__ !== undefined"), { timeoutMs: 30_000, what: "the page" });
    await driver.executeScript(`window.__KIRU_AUTOMATION__.settings.getState().setAppLanguage("en")`);
    await ready(driver);

    const toDom = [];
    const toFrame = [];
    for (let i = 0; i < firstChunkSamples; i += 1) {
      const marker = `m${i}x${Date.now() % 100000}`;
      const plan = backend.plan([`${marker} `, "done."], 0);
      assert.equal(await driver.executeScript(`return (${watchForMarker})(arguments[0])`, marker), true);
      await askOnce(driver, `question ${i}`);
      await plan.finished;
      const seen = await inPage(driver, () => window.__firstSeen);
      if (!seen.ok) throw new Error(seen.error);
      toDom.push(seen.value.dom - plan.written[0]);
      toFrame.push(seen.value.frame - plan.written[0]);
      await ready(driver);
    }

    // A fresh page for the long answer, so its log holds only that conversation.
    await driver.navigate().refresh();
    await eventually(() => driver.executeScript("return window.__KIRU_AUTOMATION__ !== undefined"), { timeoutMs: 30_000, what: "the page again" });
    await ready(driver);
    const watching = await inPage(driver, watchEveryChunk);
    if (!watching.ok) throw new Error(watching.error);
    const chunks = chunksOf(longMarkdown(), longChunks);
    const plan = backend.plan(chunks, longPaceMs);
    await askOnce(driver, "write a long answer");
    await plan.finished;
    await ready(driver);
    const gaps = await driver.executeScript("return window.__chunkGaps");

    console.log("ui (Ask view, real app; page clock, 1 ms resolution)");
    console.log(`  first chunk written → in the DOM, ${toDom.length} answers: median ${ms(quantile(toDom, 0.5))}, p95 ${ms(quantile(toDom, 0.95))}   (target median <= ${targets.firstChunkMedianMs} ms)`);
    console.log(`  first chunk written → next frame: median ${ms(quantile(toFrame, 0.5))}, p95 ${ms(quantile(toFrame, 0.95))}`);
    console.log(`  long answer: ${chunks.length} chunks every ${longPaceMs} ms, ${gaps.length} deliveries matched to a DOM change`);
    console.log(`    first 1000: ${summary(gaps.slice(0, 1000))}   (target <= ${targets.perChunkMs} ms)`);
    console.log(`    last 1000:  ${summary(gaps.slice(-1000))}   (target <= ${targets.perChunkMs} ms)`);
  } finally {
    await app?.stop();
    backend.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

runBenchmark(main);
