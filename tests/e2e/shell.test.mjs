// The shell end to end: the embedded page, the bridge, access control,
// events, single instance and the fatal start-up path.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, inPage, runBinary, saveScreenshot, startApp, tempHome, appEnv } from "./harness.mjs";

describe("the running app", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  it("loads the main page from the embedded assets and shows the version", async () => {
    const { driver } = app;
    assert.equal(await driver.getCurrentUrl(), "app://localhost/index.html");
    const text = await eventually(async () => {
      const t = await driver.executeScript("return document.querySelector('[data-testid=version]')?.textContent");
      return t === "v1.2.1" && t;
    }, { what: "the version on the page" });
    assert.equal(text, "v1.2.1");
    await saveScreenshot(driver, "main-window.png");
  });

  it("gives the page the bridge with its window label", async () => {
    const label = await app.driver.executeScript("return window.__KIRU_IPC__.label");
    assert.equal(label, "main");
  });

  it("answers invoke('get_version') with the version", async () => {
    const r = await inPage(app.driver, () => window.__KIRU_IPC__.invoke("get_version"));
    assert.deepEqual(r, { ok: true, value: "1.2.1" });
  });

  it("rejects with the exact texts for refused operations and unknown commands", async () => {
    const cases = [
      ["plugin:window|close", "Command plugin:window|close not allowed by ACL"],
      ["plugin:process|exit", "Command plugin:process|exit not allowed by ACL"],
      ["plugin:store|get", "Command plugin:store|get not allowed by ACL"],
      ["no_such_command", "Command no_such_command not found"],
      ["Get_Version", "Command Get_Version not found"],
    ];
    for (const [cmd, text] of cases) {
      const r = await inPage(app.driver, (c) => window.__KIRU_IPC__.invoke(c), cmd);
      assert.deepEqual(r, { ok: false, error: text }, cmd);
    }
  });

  it("answers the allowed app and window operations", async () => {
    const r = await inPage(app.driver, async () => {
      const ipc = window.__KIRU_IPC__;
      return {
        version: await ipc.invoke("plugin:app|version"),
        name: await ipc.invoke("plugin:app|name"),
        identifier: await ipc.invoke("plugin:app|identifier"),
        windows: await ipc.invoke("plugin:window|get_all_windows"),
        visible: await ipc.invoke("plugin:window|is_visible"),
        resized: await ipc.invoke("plugin:window|set_size", { value: { Logical: { width: 640, height: 120 } } }),
      };
    });
    assert.equal(r.ok, true, r.error);
    assert.deepEqual(r.value, {
      version: "1.2.1",
      name: "kiru",
      identifier: "com.kiru.app",
      windows: ["main"],
      visible: true,
      resized: null,
    });
    const size = await eventually(async () => {
      const s = await inPage(app.driver, () => window.__KIRU_IPC__.invoke("plugin:window|inner_size"));
      return s.value?.width === 640 && s.value;
    }, { what: "the new size" });
    assert.deepEqual(size, { width: 640, height: 120 });
  });

  it("answers the path, image, resources, webview and monitor operations through the bridge", async () => {
    const r = await inPage(app.driver, async () => {
      const ipc = window.__KIRU_IPC__;
      const refused = (cmd, args) => ipc.invoke(cmd, args).then(() => "resolved", (e) => e);
      const rid = await ipc.invoke("plugin:image|new", { rgba: [1, 2, 3, 4, 5, 6, 7, 8], width: 2, height: 1 });
      const size = await ipc.invoke("plugin:image|size", { rid });
      const rgba = await ipc.invoke("plugin:image|rgba", { rid });
      await ipc.invoke("plugin:resources|close", { rid });
      return {
        appData: await ipc.invoke("plugin:path|resolve_directory", { directory: 14, path: "notes" }),
        climbing: await refused("plugin:path|resolve_directory", { directory: 14, path: "../.." }),
        joined: await ipc.invoke("plugin:path|join", { paths: ["/a", "b", "../c.txt"] }),
        ext: await ipc.invoke("plugin:path|extname", { path: "/a/c.txt" }),
        size,
        rgba,
        closed: await refused("plugin:image|size", { rid }),
        webviews: await ipc.invoke("plugin:webview|get_all_webviews"),
        monitors: (await ipc.invoke("plugin:window|available_monitors")).length,
        shellVersion: await ipc.invoke("plugin:app|shell_version"),
        menu: await refused("plugin:menu|new"),
      };
    });
    assert.equal(r.ok, true, r.error);
    const { webviews, closed, ...rest } = r.value;
    assert.deepEqual(rest, {
      appData: path.join(app.home, ".local/share/com.kiru.app/notes"),
      climbing: "the path must stay inside its folder: no `..`",
      joined: "/a/c.txt",
      ext: "txt",
      size: { width: 2, height: 1 },
      rgba: [1, 2, 3, 4, 5, 6, 7, 8],
      monitors: 1,
      shellVersion: "1.2.1",
      menu: "Command plugin:menu|new is not supported by this shell",
    });
    assert.match(closed, /^no image with resource id \d+$/);
    assert.ok(webviews.some((v) => v.label === "main" && v.windowLabel === "main"), JSON.stringify(webviews));
  });

  it("delivers events sent through the native side to the listening page, and stops after unlisten", async () => {
    const r = await inPage(app.driver, async () => {
      const ipc = window.__KIRU_IPC__;
      const seen = [];
      const unlisten = await ipc.listen("e2e:ping", (e) => seen.push(e));
      await ipc.emit("e2e:ping", { n: 1 });
      await ipc.emitTo("main", "e2e:ping", { n: 2 });
      await ipc.emitTo("listen", "e2e:ping", { n: 3 }); // another window: not here
      await new Promise((resolve) => setTimeout(resolve, 300));
      unlisten();
      await new Promise((resolve) => setTimeout(resolve, 100));
      await ipc.emit("e2e:ping", { n: 4 });
      await new Promise((resolve) => setTimeout(resolve, 300));
      return seen;
    });
    assert.equal(r.ok, true, r.error);
    assert.deepEqual(r.value, [
      { event: "e2e:ping", payload: { n: 1 } },
      { event: "e2e:ping", payload: { n: 2 } },
    ]);
  });

  it("routes events between windows by target", async () => {
    const { driver } = app;
    const mainHandle = await driver.getWindowHandle();
    await inPage(driver, async () => {
      window.__seen = [];
      await window.__KIRU_IPC__.listen("e2e:cross", (e) => window.__seen.push(e.payload));
    });
    await driver.switchTo().newWindow("window");
    const secondHandle = await driver.getWindowHandle();
    const label = await eventually(() => driver.executeScript("return window.__KIRU_IPC__?.label"), {
      what: "the second window's bridge",
    });
    assert.match(label, /^automation-\d+$/);
    const sent = await inPage(driver, async (self) => {
      const ipc = window.__KIRU_IPC__;
      window.__seen = [];
      await ipc.listen("e2e:cross", (e) => window.__seen.push(e.payload));
      await ipc.emit("e2e:cross", "to everyone");
      await ipc.emitTo("main", "e2e:cross", "to main only");
      await ipc.emitTo(self, "e2e:cross", "to myself only");
      await new Promise((resolve) => setTimeout(resolve, 300));
      return window.__seen;
    }, label);
    assert.deepEqual(sent.value, ["to everyone", "to myself only"]);
    await driver.close();
    await driver.switchTo().window(mainHandle);
    const seenInMain = await driver.executeScript("return window.__seen");
    assert.deepEqual(seenInMain, ["to everyone", "to main only"]);
    assert.notEqual(secondHandle, mainHandle);
  });

  it("a second launch exits 0 and brings the hidden main window forward", async () => {
    const hidden = await inPage(app.driver, async () => {
      await window.__KIRU_IPC__.invoke("plugin:window|hide");
      return window.__KIRU_IPC__.invoke("plugin:window|is_visible");
    });
    assert.deepEqual(hidden, { ok: true, value: false });

    const second = await runBinary({ env: app.env, args: ["kiru://auth?code=ignored"] });
    assert.equal(second.code, 0, second.stderr);

    await eventually(async () => {
      const v = await inPage(app.driver, () => window.__KIRU_IPC__.invoke("plugin:window|is_visible"));
      return v.value === true;
    }, { what: "main to be shown again" });
  });

  it("a reopen request from the desktop brings the hidden main window forward", async () => {
    await inPage(app.driver, () => window.__KIRU_IPC__.invoke("plugin:window|hide"));
    // What a launcher sends a running application over D-Bus.
    execFileSync("gdbus", ["call", "--session", "--dest", "com.kiru.app", "--object-path", "/com/kiru/app",
      "--method", "org.freedesktop.Application.Activate", "{}"], { env: app.env });
    await eventually(async () => {
      const v = await inPage(app.driver, () => window.__KIRU_IPC__.invoke("plugin:window|is_visible"));
      return v.value === true;
    }, { what: "main to be shown after the reopen request" });
  });

  it("grants a page of another origin nothing", async () => {
    const { driver } = app;
    await driver.get("data:text/html,<p>elsewhere</p>");
    const r = await inPage(driver, async () => {
      const bridge = typeof window.__KIRU_IPC__;
      const handler = window.webkit?.messageHandlers?.kiru;
      if (!handler) return { bridge, reply: "no handler" };
      const attempt = (cmd) =>
        handler.postMessage(JSON.stringify({ cmd, args: {}, key: "guess" })).then(
          (v) => `resolved ${v}`,
          (e) => `rejected ${e.message ?? e}`,
        );
      return { bridge, version: await attempt("get_version"), show: await attempt("plugin:window|show") };
    });
    assert.equal(r.ok, true, r.error);
    assert.deepEqual(r.value, {
      bridge: "undefined",
      version: "rejected Command get_version not allowed by ACL",
      show: "rejected Command plugin:window|show not allowed by ACL",
    });
  });
});

describe("start-up failure", () => {
  // Each start that cannot go on ends with status 101 and one line saying why.
  const cases = [
    {
      name: "the data folder cannot be made",
      env: (home) => ({ XDG_DATA_HOME: path.join(home, "not-a-folder") }),
      stderr: /^Failed to setup app: error encountered during setup hook: Not a directory$/m,
    },
    {
      name: "there is no home folder",
      env: () => ({ HOME: undefined }),
      stderr: /^Failed to setup app: error encountered during setup hook: No home directory was found \(HOME is not set\)$/m,
    },
    {
      name: "there is no display",
      env: () => ({ DISPLAY: undefined, WAYLAND_DISPLAY: undefined }),
      stderr: /^error while running the application: cannot open the display$/m,
    },
  ];
  for (const c of cases) {
    it(`ends with status 101 when ${c.name}`, async () => {
      const home = tempHome();
      fs.writeFileSync(path.join(home, "not-a-folder"), "");
      const bus = await import("./harness.mjs").then((h) => h.startSessionBus());
      try {
        const env = appEnv(home, { ...c.env(home), DBUS_SESSION_BUS_ADDRESS: bus.address });
        for (const [key, value] of Object.entries(env)) if (value === undefined) delete env[key];
        const r = await runBinary({ env });
        assert.equal(r.code, 101, r.stderr);
        assert.match(r.stderr, c.stderr);
        // Nothing was written outside the home folder it was given.
        assert.equal(fs.existsSync(path.join(os.tmpdir(), ".local", "share", "com.kiru.app")), false);
      } finally {
        bus.stop();
      }
    });
  }
});
