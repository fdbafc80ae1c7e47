// The Ask window in the real app: a typed question streams in from the fake
// backend, is drawn as Markdown without running anything the answer carries,
// and both sides land in the stored "ask" conversation; a refused question
// comes back to the field with the user's words for the refusal; "Analyze
// screen" in the Ask window itself shows the button pressed and the answer's
// code as a code block; the toolbar keeps one line at both widths.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { eventually, invokeOk, mainAsViewWindow, saveScreenshot, startApp, startFakeBackend, switchToPage, tempHome } from "./harness.mjs";
import { USAGE } from "./world.mjs";

const PATIENCE = { timeoutMs: 30_000 };
const TOKEN = "tok-e2e-ask-91c4";
const STREAM = "/api/ai/openai/stream";
const VISION = "/api/ai/openai/vision";

const delta = (text) => ({ choices: [{ delta: { content: text } }] });
const ANSWER = [
  delta("Here is a list:\n\n- one\n- two\n\n"),
  delta("```js\nconst x = 1;\n```\n\n"),
  delta('<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script> [bad](javascript:window.__pwned=3)'),
  "[DONE]",
];

const SCREEN_ANSWER = [
  delta("The screen shows a **terminal**.\n\nRun this:\n>>>CODE\nls -la\n"),
  delta("<<<CODE\nThen check the output."),
  "[DONE]",
];

async function openAsk(driver) {
  await driver.get("app://localhost/index.html#/input");
  await driver.navigate().refresh();
  await eventually(() => driver.executeScript("return window.__KIRU_AUTOMATION__ !== undefined"), { ...PATIENCE, what: "the page" });
  await driver.executeScript(`window.__KIRU_AUTOMATION__.settings.getState().setAppLanguage("en")`);
  await eventually(() => driver.executeScript("return document.querySelector('[data-testid=ask-status]')?.textContent === 'Ready'"), {
    ...PATIENCE,
    what: "the Ask window in English",
  });
}

const status = (driver) => driver.executeScript("return document.querySelector('[data-testid=ask-status]').textContent");

async function ask(driver, text) {
  const field = await driver.findElement(By.css("textarea"));
  await field.sendKeys(text, Key.ENTER);
}

describe("the Ask window", () => {
  let app;
  let backend;
  const home = tempHome("kiru-e2e-ask-");

  before(async () => {
    backend = await startFakeBackend(
      [
        { method: "POST", path: STREAM, sse: ANSWER, between_ms: 120 },
        { method: "GET", path: "/api/usage", body: USAGE },
      ],
      home,
    );
    app = await startApp({ home, env: { KIRU_API_URL_DEV: backend.base }, storedToken: TOKEN });
    // Without a keyring the stored token is missing, the flow waits at the sign-in step and the cases skip.
    if (app.keyring) await mainAsViewWindow(app.driver);
  });
  after(async () => {
    await app?.stop();
    backend?.stop();
  });

  it("a typed question streams in, is drawn safely and is stored with its answer", async (t) => {
    if (!app.keyring) return t.skip("no gnome-keyring to hold the stored token");
    const { driver } = app;
    await openAsk(driver);
    await ask(driver, "Give me a list");
    await eventually(async () => (await status(driver)) === "Responding…", { ...PATIENCE, what: "Responding…" });
    await eventually(async () => (await status(driver)) === "Ready", { ...PATIENCE, what: "Ready after the end" });
    const drawn = await driver.executeScript(`const log = document.querySelector("[role=log]");
      return {
        items: [...log.querySelectorAll("li")].map((li) => li.textContent),
        code: log.querySelector("pre")?.textContent ?? "",
        unsafe: log.querySelectorAll("img, script, a[href^='javascript'], iframe").length,
        pwned: window.__pwned ?? null,
      };`);
    assert.deepEqual(drawn.items, ["one", "two"]);
    assert.match(drawn.code, /const x = 1;/);
    assert.equal(drawn.unsafe, 0);
    assert.equal(drawn.pwned, null);
    // The code comes back coloured token by token (WebKit's regular expressions once gave its line one colour).
    await eventually(() => driver.executeScript("return document.querySelectorAll('[role=log] pre span[style*=color]').length > 1"), {
      ...PATIENCE,
      what: "the code block highlighted",
    });
    await saveScreenshot(driver, "ask-answer.png");

    const [request] = (await backend.requests()).filter((r) => r.path === STREAM);
    const body = JSON.parse(request.body);
    assert.deepEqual(body.messages.at(-1), { role: "user", content: "Give me a list" });
    const feature = request.headers.find(([name]) => name.toLowerCase() === "x-kiru-usage-feature");
    assert.equal(feature?.[1], "ask");

    await eventually(
      async () => {
        const list = await invokeOk(driver, "get_conversations", { conversationType: "ask" });
        return list.length === 1 && list[0].messages.length === 2;
      },
      { ...PATIENCE, what: "the stored conversation with both messages" },
    );
    const [stored] = await invokeOk(driver, "get_conversations", { conversationType: "ask" });
    assert.deepEqual(stored.messages.map((m) => m.role), ["user", "assistant"]);
  });

  it("the toolbar keeps one line beside the history and without it, the usage figures whole; the model menu one line a choice", async (t) => {
    if (!app.keyring) return t.skip("no gnome-keyring to hold the stored token");
    const { driver } = app;
    await openAsk(driver);
    await eventually(() => driver.executeScript("return document.querySelector('[data-testid=quota-metrics]') !== null"), {
      ...PATIENCE,
      what: "the usage figures",
    });
    // The next case's answer comes from the default model's path, whatever happens here.
    t.after(() => driver.executeScript(`window.__KIRU_AUTOMATION__.settings.getState().setAskModelChoice("gpt")`));
    // The longest model label, chosen as a user would.
    await driver.findElement(By.css("button[aria-label=Model]")).click();
    await driver.findElement(By.xpath("//button[@role='menuitemradio'][span[text()='Claude Advanced']]")).click();

    // Lines a box's text takes: distinct tops of the line boxes of its text (icons aside).
    const LINES = `const lines = (el) => { const tops = new Set(); const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = walk.nextNode(); node; node = walk.nextNode()) { const r = document.createRange(); r.selectNodeContents(node);
        for (const b of r.getClientRects()) if (b.width > 0) tops.add(Math.round(b.top)); }
      return tops.size; };`;
    const toolbar = () =>
      driver.executeScript(`${LINES}
        const bar = document.querySelector("[data-testid=chat-toolbar]");
        const quota = bar.querySelector("[data-testid=quota-metrics]");
        const box = quota.parentElement.getBoundingClientRect();
        const edge = bar.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(quota);
        const text = [...range.getClientRects()].filter((b) => b.width > 0);
        return {
          width: innerWidth,
          wrapped: [...bar.querySelectorAll("button")].filter((b) => b.textContent.trim() !== "" && lines(b) > 1).map((b) => b.textContent),
          overflow: bar.scrollWidth - bar.clientWidth,
          quotaCut: text.some((b) => b.left < box.left - 1 || b.right > box.right + 1) || box.left < edge.left - 1 || box.right > edge.right + 1,
        };`);
    const widths = [];
    for (const name of ["Open history", "Close history"]) {
      await driver.findElement(By.css(`button[aria-label='${name}']`)).click();
      const width = name === "Open history" ? 940 : 600;
      await eventually(() => driver.executeScript(`return innerWidth === ${width}`), { ...PATIENCE, what: `the window ${width} wide` });
      const seen = await toolbar();
      widths.push(seen.width);
      assert.deepEqual(seen.wrapped, [], `controls wrapped at ${width}`);
      assert.ok(seen.overflow <= 0, `the toolbar overflows by ${seen.overflow} px at ${width}`);
      assert.equal(seen.quotaCut, false, `the usage figures are cut at ${width}`);
      if (width === 600) await saveScreenshot(driver, "ask-toolbar-600.png");
    }
    assert.deepEqual(widths, [940, 600]);

    await driver.findElement(By.css("button[aria-label=Model]")).click();
    const menu = await driver.executeScript(`${LINES}
      return [...document.querySelectorAll("[role=menuitemradio]")].map((item) => [...item.children].map(lines));`);
    assert.deepEqual(menu, [[1, 1], [1, 1], [1, 1]]);
    await driver.findElement(By.xpath("//button[@role='menuitemradio'][span[text()='GPT']]")).click();
  });

  it("a refused question: the session text in place of the answer, the question back in the field", async (t) => {
    if (!app.keyring) return t.skip("no gnome-keyring to hold the stored token");
    const { driver } = app;
    await backend.setRoutes([{ method: "POST", path: STREAM, status: 401, body: { error: "UNAUTHORIZED" } }]);
    await openAsk(driver);
    await ask(driver, "Are you there?");
    await eventually(
      () => driver.executeScript("return document.querySelector('[role=log]').textContent.includes('Your session has expired. Please sign in again.')"),
      { ...PATIENCE, what: "the session text" },
    );
    assert.equal(await driver.findElement(By.css("textarea")).getAttribute("value"), "Are you there?");
    assert.equal(await status(driver), "Ready");
  });
  it("Analyze screen: the log shows the button pressed and the answer's code as a code block; the history row reads as plain words", async (t) => {
    if (!app.keyring) return t.skip("no gnome-keyring to hold the stored token");
    const { driver } = app;
    await backend.setRoutes([{ method: "POST", path: VISION, sse: SCREEN_ANSWER, between_ms: 60 }]);
    // Screen frames follow the Ask window itself, so this case runs in it rather than in "main".
    const main = await driver.getWindowHandle();
    t.after(() => driver.switchTo().window(main));
    await invokeOk(driver, "open_input_window");
    await switchToPage(driver, "input", PATIENCE);
    await driver.executeScript(`window.__KIRU_AUTOMATION__.settings.getState().setAppLanguage("en")`);
    await eventually(() => driver.executeScript("return document.querySelector('[data-testid=ask-status]')?.textContent === 'Ready'"), {
      ...PATIENCE,
      what: "the Ask window in English",
    });
    const analyze = await driver.findElement(By.xpath("//button[normalize-space()='Analyze screen']"));
    await eventually(() => analyze.isEnabled(), { ...PATIENCE, what: "Analyze screen enabled" });
    // The card fits its height to the content 300 ms after the window shows, which moves this
    // toolbar; a pointer click aimed just before that can land beside the button. The keyboard
    // presses the button wherever it is.
    await driver.executeScript("arguments[0].focus()", analyze);
    await driver.actions().sendKeys(Key.ENTER).perform();
    await eventually(
      () => driver.executeScript("return document.querySelector('[role=log]').textContent.includes('Then check the output.')"),
      { ...PATIENCE, what: "the screen answer" },
    );
    await eventually(async () => (await status(driver)) === "Ready", { ...PATIENCE, what: "Ready after the end" });
    const drawn = await driver.executeScript(`const log = document.querySelector("[role=log]");
      return {
        question: log.querySelector("[data-from=user]")?.lastElementChild?.textContent ?? "",
        code: [...log.querySelectorAll("pre")].map((p) => p.textContent),
        text: log.textContent,
      };`);
    assert.match(drawn.question, /^Analyze screen\n\n\[Screen capture: .+\]$/);
    assert.ok(drawn.code.some((code) => code.includes("ls -la")), `code blocks: ${JSON.stringify(drawn.code)}`);
    assert.doesNotMatch(drawn.text, />>>CODE|<<<CODE|Analyze this screen/);
    await saveScreenshot(driver, "ask-screen-answer.png");

    // What was sent and stored is the analysis prompt itself.
    const [request] = (await backend.requests()).filter((r) => r.path === VISION);
    assert.match(JSON.parse(request.body).prompt, /^Analyze this screen\./);
    await eventually(
      async () => {
        const list = await invokeOk(driver, "get_conversations", { conversationType: "ask" });
        return list.some((c) => c.messages.length === 2 && /^Analyze this screen\./.test(c.messages[0].content));
      },
      { ...PATIENCE, what: "the stored analysis" },
    );

    await driver.findElement(By.css("button[aria-label='Open history']")).click();
    const preview = async () =>
      driver.executeScript(`const row = document.querySelector("[data-testid=history-row]"); return row ? row.querySelectorAll("p")[1].textContent : "";`);
    await eventually(async () => (await preview()).startsWith("The screen shows"), { ...PATIENCE, what: "the newest history row" });
    assert.equal(await preview(), "The screen shows a terminal. Run this: ls -la Then check the output.");
    await driver.findElement(By.css("button[aria-label='Close history']")).click();
    // Leave the screen unfollowed for whatever comes next.
    await driver.findElement(By.css("button[aria-label='New conversation']")).click();
  });
});
