// A headless Wayland session with the desktop portals, made and torn down by
// the test that needs it (the portal end-to-end tests and the portal
// benchmark share it):
//   sway (headless, software rendering) as an unprivileged user, with XWayland
//   for our X11 windows; a private session bus whose service folder leaves out
//   the portal frontend, the document portal and the wlr backend, so the world
//   starts them itself; PipeWire then WirePlumber on that bus; the test tree's
//   portal backend (GlobalShortcuts, ScreenCast, Access) and xdg-desktop-portal-wlr
//   (Screenshot); then the real xdg-desktop-portal frontend, which reads its
//   backends once when it starts.
// `env` holds the world's variables (bus, runtime folder, displays, session
// type) that an app of this world adds to its environment.

import { execFile, execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const portalBackendScript = path.resolve(here, "../../native/tests/fakes/portal_backend/portal_backend.py");
export const screencastProducer =
  process.env.KIRU_SCREENCAST_PRODUCER ?? path.resolve(here, "../../build/native/tests/fakes/screencast_producer");
export const testBackendName = "org.freedesktop.impl.portal.desktop.kirutest";
const nobody = 65534;
// The GI helpers need the system's python (the first one on PATH may lack gi).
const python = "/usr/bin/python3";

/** Whether this machine has what the world needs (./scripts/install puts it there). */
export function waylandWorldMissing() {
  const needed = ["/usr/bin/sway", "/usr/bin/Xwayland", "/usr/bin/swaybg", "/usr/bin/grim", "/usr/bin/xhost",
    "/usr/bin/pipewire", "/usr/bin/wireplumber", "/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-wlr", python,
    screencastProducer];
  return needed.filter((file) => !fs.existsSync(file));
}

// Bus services the world starts itself, or never wants started.
const leftOutServices = ["org.freedesktop.portal.Desktop.service", "org.freedesktop.portal.Documents.service",
  "org.freedesktop.impl.portal.desktop.wlr.service"];

function busConfig(socket, services) {
  return `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${socket}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>${services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;
}

function portalFile(name, interfaces) {
  return `[portal]\nDBusName=${name}\nInterfaces=${interfaces.join(";")};\nUseIn=sway\n`;
}

/** Waits for `check` (sync or async) with a generous deadline; never a fixed sleep. */
async function waitFor(check, what, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`wayland world: timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function run(file, args, env, timeout = 15_000) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { env, timeout, encoding: "utf8" }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${path.basename(file)} ${args.join(" ")}: ${stderr || error.message}`));
      else resolve(stdout);
    });
  });
}

/**
 * Starts the world. `shortcuts: false` leaves GlobalShortcuts out of the
 * portal (the desktops whose backend lacks it); `size` is the output's.
 * Resolves with { env, root, control(method, ...args), state(), background(file),
 * grim(file), stop() }.
 */
export async function startWaylandWorld({ shortcuts = true, size = { width: 1920, height: 1080 } } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "kiru-wayland-"));
  fs.chmodSync(root, 0o755);
  const children = [];
  const logs = path.join(root, "logs");
  fs.mkdirSync(logs);
  const spawnLogged = (name, file, args, env, options = {}) => {
    const out = fs.openSync(path.join(logs, `${name}.log`), "a");
    const child = spawn(file, args, { env, stdio: ["ignore", options.pipe ? "pipe" : out, out], detached: true });
    fs.closeSync(out);
    child.name = name;
    children.push(child);
    return child;
  };
  const stop = async () => {
    for (const child of children.reverse()) {
      try {
        // Each child leads its own process group (sway's clients, XWayland, swaybg).
        process.kill(-child.pid, "SIGTERM");
      } catch {
        // already gone
      }
    }
    await Promise.all(children.map((child) => child.exitCode !== null || child.signalCode !== null ? null
      : new Promise((resolve) => {
        const kill = setTimeout(() => {
          try { process.kill(-child.pid, "SIGKILL"); } catch { /* gone */ }
        }, 5_000);
        child.once("exit", () => (clearTimeout(kill), resolve()));
      })));
    if (!process.env.KIRU_E2E_KEEP) fs.rmSync(root, { recursive: true, force: true });
  };

  try {
    // sway refuses root: it runs as nobody, with a runtime folder of its own.
    const swayRun = path.join(root, "sway-run");
    const shared = path.join(root, "shared");
    fs.mkdirSync(swayRun, { mode: 0o700 });
    fs.chownSync(swayRun, nobody, nobody);
    fs.mkdirSync(shared, { mode: 0o777 });
    fs.chmodSync(shared, 0o777);
    const displayFile = path.join(shared, "x-display");
    const config = path.join(root, "sway.config");
    fs.writeFileSync(config, [
      "xwayland force",
      `output HEADLESS-1 resolution ${size.width}x${size.height} position 0 0 bg #202020 solid_color`,
      // Root's X clients (the app) are let in before the display is announced.
      `exec sh -c 'xhost +si:localuser:root && echo "$DISPLAY" > ${displayFile}.part && mv ${displayFile}.part ${displayFile}'`,
      "",
    ].join("\n"));
    fs.chmodSync(config, 0o644);
    const swayEnv = {
      PATH: "/usr/bin:/bin", HOME: shared, XDG_RUNTIME_DIR: swayRun,
      WLR_BACKENDS: "headless", WLR_LIBINPUT_NO_DEVICES: "1", WLR_RENDERER: "pixman",
    };
    spawnLogged("sway", "/usr/bin/setpriv",
      [`--reuid=${nobody}`, `--regid=${nobody}`, "--clear-groups", "/usr/bin/sway", "-c", config], swayEnv);
    const socketName = await waitFor(() => fs.readdirSync(swayRun).find((f) => /^wayland-\d+$/.test(f)), "sway's socket");
    const display = await waitFor(() => fs.existsSync(displayFile) && fs.readFileSync(displayFile, "utf8").trim(), "XWayland");

    // The session's own runtime folder, sway's socket linked into it.
    const runtime = path.join(root, "run");
    fs.mkdirSync(runtime, { mode: 0o700 });
    fs.symlinkSync(path.join(swayRun, socketName), path.join(runtime, socketName));
    const swaySock = await waitFor(() => fs.readdirSync(swayRun).find((f) => /^sway-ipc\..*\.sock$/.test(f)), "sway's IPC socket");

    const services = path.join(root, "services");
    fs.mkdirSync(services);
    for (const file of fs.readdirSync("/usr/share/dbus-1/services"))
      if (!leftOutServices.includes(file)) fs.copyFileSync(path.join("/usr/share/dbus-1/services", file), path.join(services, file));
    const busSocket = path.join(runtime, "bus");
    fs.writeFileSync(path.join(root, "bus.conf"), busConfig(busSocket, services));
    // Services the bus starts (the permission store) keep their files in the world's home.
    const home = path.join(root, "home");
    fs.mkdirSync(home);
    spawnLogged("dbus", "dbus-daemon", ["--config-file", path.join(root, "bus.conf"), "--nofork"], { PATH: process.env.PATH, HOME: home });
    await waitFor(() => fs.existsSync(busSocket), "the session bus");

    // Only the world's own variables: an app adds them to its own environment.
    const env = {
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${busSocket}`,
      XDG_RUNTIME_DIR: runtime,
      WAYLAND_DISPLAY: socketName,
      DISPLAY: display,
      XDG_SESSION_TYPE: "wayland",
      XDG_CURRENT_DESKTOP: "sway",
      SWAYSOCK: path.join(swayRun, swaySock),
    };
    // Whatever the world's services store goes below its home (an empty XDG_STATE_HOME would put
    // WirePlumber's state in the working folder).
    const own = { ...process.env, ...env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_DATA_HOME: path.join(home, ".local/share"), XDG_STATE_HOME: path.join(home, ".local/state"),
      XDG_CACHE_HOME: path.join(home, ".cache") };
    const hasOwner = async (name) =>
      (await run("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
        "--method", "org.freedesktop.DBus.NameHasOwner", name], own)).includes("true");

    spawnLogged("pipewire", "pipewire", [], own);
    await waitFor(() => fs.existsSync(path.join(runtime, "pipewire-0")), "PipeWire");
    spawnLogged("wireplumber", "wireplumber", [], own);

    const backend = spawnLogged("portal-backend", python, [portalBackendScript, testBackendName, screencastProducer],
      { ...own, KIRU_OUTPUT_SIZE: `${size.width}x${size.height}` }, { pipe: true });
    let said = "";
    backend.stdout.on("data", (d) => (said += d));
    await waitFor(() => said.includes("ready"), "the test portal backend");
    spawnLogged("portal-wlr", "/usr/libexec/xdg-desktop-portal-wlr", [], own);
    await waitFor(() => hasOwner("org.freedesktop.impl.portal.desktop.wlr"), "xdg-desktop-portal-wlr");

    const portals = path.join(root, "portals");
    fs.mkdirSync(portals);
    const ours = ["org.freedesktop.impl.portal.Access", "org.freedesktop.impl.portal.ScreenCast",
      ...(shortcuts ? ["org.freedesktop.impl.portal.GlobalShortcuts"] : [])];
    fs.writeFileSync(path.join(portals, "kirutest.portal"), portalFile(testBackendName, ours));
    fs.writeFileSync(path.join(portals, "wlr.portal"),
      portalFile("org.freedesktop.impl.portal.desktop.wlr", ["org.freedesktop.impl.portal.Screenshot"]));
    spawnLogged("portal", "/usr/libexec/xdg-desktop-portal", ["--replace"], { ...own, XDG_DESKTOP_PORTAL_DIR: portals });
    await waitFor(() => hasOwner("org.freedesktop.portal.Desktop"), "the portal frontend");

    const control = (method, ...args) =>
      run("gdbus", ["call", "--session", "--dest", testBackendName, "--object-path", "/org/kiru/test",
        "--method", `org.kiru.test.PortalControl.${method}`, ...args.map(String)], own);
    return {
      env,
      root,
      logs,
      control,
      /**
       * The test backend's record: { binds, refused, sessions: [{ handle, app_id, shortcuts, binds, open }],
       * consents, casts: [{ handle, open, restored, streams, persist_mode }] }.
       */
      state: async () => {
        const out = await control("State");
        // gdbus prints ('<json>',) with the JSON as a quoted GVariant string.
        const quoted = out.trim().replace(/^\(/, "").replace(/,\)$/, "");
        return JSON.parse(quoted.startsWith("'") ? quoted.slice(1, -1).replace(/\\'/g, "'").replace(/\\\\/g, "\\") : JSON.parse(quoted));
      },
      /** Paints `file` over the whole output (swaybg, a native Wayland client). */
      background: (file) => {
        // swaybg runs as nobody: it reads a copy in the shared folder.
        const copy = path.join(shared, `bg-${Date.now()}${path.extname(file)}`);
        fs.copyFileSync(file, copy);
        fs.chmodSync(copy, 0o644);
        return run("swaymsg", ["output", "HEADLESS-1", "bg", copy, "stretch"], own);
      },
      /** The output's pixels as a PNG file, read by grim. */
      grim: (file) => run("grim", [file], own),
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

/** Sync helper for a quick look from a shell: the world's processes still running. */
export function worldProcesses(world) {
  try {
    return execFileSync("pgrep", ["-af", world.root], { encoding: "utf8" });
  } catch {
    return "";
  }
}
