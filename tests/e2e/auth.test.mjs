// Sign-in end to end: the page starts the sign-in (the browser is a script
// that only writes down the address), a second launch of the program carries
// the kiru://auth callback to the running instance, which trades the code at
// a loopback backend and tells the page. Neither the code nor the token may
// reach the log files.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, fakeBrowser, inPage, runBinary, startApp, startFakeBackend, tempHome } from "./harness.mjs";

const TOKEN = "tok-e2e-7f3a9c1d5b";
const CODE = "code-e2e-4e8b2a6f0c";
const UNREQUESTED_CODE = "code-e2e-unrequested-91d2";
const EXCHANGE = "/api/auth/electron/exchange";

function filesUnder(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    return entry.isDirectory() ? filesUnder(full) : [full];
  });
}

describe("sign-in by browser and deep link", () => {
  let app;
  let backend;
  let browser;
  const home = tempHome("kiru-e2e-auth-");

  before(async () => {
    backend = await startFakeBackend([{ method: "POST", path: EXCHANGE, status: 200, body: { token: TOKEN } }], home);
    browser = fakeBrowser(home);
    app = await startApp({ home, env: { PATH: browser.path, KIRU_API_URL_DEV: backend.base, KIRU_DEV_AUTH_TOKEN: "" } });
    const listening = await inPage(app.driver, async () => {
      const ipc = window.__KIRU_IPC__;
      window.__auth = { success: [], error: [] };
      await ipc.listen("auth:callback-success", (e) => window.__auth.success.push(e.payload));
      await ipc.listen("auth:callback-error", (e) => window.__auth.error.push(e.payload));
    });
    assert.equal(listening.ok, true, listening.error);
  });
  after(async () => {
    await app?.stop();
    backend?.stop();
  });

  const auth = () => app.driver.executeScript("return window.__auth");

  it("refuses a callback that no sign-in asked for", async () => {
    const second = await runBinary({ env: app.env, args: [`kiru://auth?code=${UNREQUESTED_CODE}`] });
    assert.equal(second.code, 0, second.stderr);
    const seen = await eventually(async () => {
      const a = await auth();
      return a.error.length > 0 && a;
    }, { what: "the refusal event" });
    assert.deepEqual(seen, {
      success: [],
      error: ["Sign-in link ignored: no sign-in is in progress. Start the sign-in from the app."],
    });
    assert.deepEqual(await backend.requests(), []);
  });

  it("opens the sign-in page, then exchanges the callback's code and hands the page the token", async () => {
    const r = await inPage(app.driver, () => window.__KIRU_IPC__.invoke("sign_in"));
    assert.deepEqual(r, { ok: true, value: null });
    await eventually(() => browser.opened() === `${backend.base}/signin?redirect=electron\n`, {
      what: "the browser to be asked for the sign-in page",
    });

    const second = await runBinary({ env: app.env, args: [`kiru://auth?code=${CODE}`] });
    assert.equal(second.code, 0, second.stderr);
    const seen = await eventually(async () => {
      const a = await auth();
      return a.success.length > 0 && a;
    }, { what: "auth:callback-success", timeoutMs: 40_000 });
    assert.deepEqual(seen.success, [{ token: TOKEN }]);
    assert.equal(seen.error.length, 1); // only the earlier refusal

    const requests = await backend.requests();
    assert.equal(requests.length, 1);
    assert.equal(requests[0].method, "POST");
    assert.equal(requests[0].target, EXCHANGE);
    assert.deepEqual(JSON.parse(requests[0].body), { code: CODE, source: "web" });
    const header = (name) => requests[0].headers.find(([n]) => n.toLowerCase() === name)?.[1];
    assert.equal(header("content-type"), "application/json");
    assert.equal(header("x-app-client"), "KiruApp/1.2.1 kiru-shell");

    const state = await inPage(app.driver, () => window.__KIRU_IPC__.invoke("get_auth_state"));
    assert.deepEqual(state, { ok: true, value: { isAuthenticated: true, token: TOKEN } });
  });

  it("writes neither the code nor the token to the log files", async () => {
    const text = () =>
      filesUnder(path.join(home, ".local/state"))
        .map((f) => fs.readFileSync(f, "utf8"))
        .join("\n");
    await eventually(() => text().includes("Auth callback traité avec succès"), { what: "the success log line" });
    const all = text();
    assert.match(all, /Deep link reçu: kiru:\/\/auth$/m);
    for (const secret of [TOKEN, CODE, UNREQUESTED_CODE]) assert.equal(all.includes(secret), false, secret);
  });
});
