// Page side of the native bridge, injected at document start into the top
// frame of every page of the app's origin. The shell prepends
// `const __KIRU_BOOT__ = {label, key, handler, composited, layers};` for the window it runs in.
(() => {
  "use strict";
  const boot = __KIRU_BOOT__;
  const channel = window.webkit.messageHandlers[boot.handler];
  const handlers = new Map(); // event name -> Map<id, {handler, target}>
  let nextId = 1;

  // Calls reject with the native error text itself, as a string.
  async function invoke(cmd, args) {
    let reply;
    try {
      reply = await channel.postMessage(JSON.stringify({ cmd: String(cmd), args: args ?? {}, key: boot.key }));
    } catch (error) {
      throw error instanceof Error ? error.message : String(error);
    }
    return reply === undefined || reply === null || reply === "" ? null : JSON.parse(reply);
  }

  // A handler hears every event of that name sent to all windows; of those
  // addressed to a window, it hears the ones addressed to its `target` label,
  // or all of them when it has no target.
  async function listen(event, handler, target) {
    if (typeof handler !== "function") throw "listen: handler must be a function";
    const name = String(event);
    const bound = target === undefined || target === null ? null : String(target);
    let byId = handlers.get(name);
    const first = byId === undefined;
    if (first) handlers.set(name, (byId = new Map()));
    const id = nextId++;
    byId.set(id, { handler, target: bound });
    if (first) await invoke("plugin:event|listen", { event: name });
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      const current = handlers.get(name);
      if (!current) return;
      current.delete(id);
      if (current.size === 0) {
        handlers.delete(name);
        invoke("plugin:event|unlisten", { event: name }).catch(() => {});
      }
    };
  }

  function hand({ event, payload, target }) {
    const byId = handlers.get(event);
    if (!byId) return;
    for (const { handler, target: bound } of [...byId.values()]) {
      if (target !== null && target !== undefined && bound !== null && bound !== target) continue;
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(`[ipc] listener of ${event} failed`, error);
      }
    }
  }

  // Called by the shell with the JSON text of a list of {event, payload,
  // target}: what waited for this page, in the order emitted.
  function dispatch(messages) {
    const parsed = JSON.parse(messages);
    for (const message of Array.isArray(parsed) ? parsed : [parsed]) hand(message);
  }

  const ipc = Object.freeze({
    label: boot.label,
    invoke,
    listen,
    emit: (event, payload) => invoke("plugin:event|emit", { event: String(event), payload: payload ?? null }).then(() => undefined),
    emitTo: (label, event, payload) =>
      invoke("plugin:event|emit_to", { target: String(label), event: String(event), payload: payload ?? null }).then(() => undefined),
  });
  // Whether a compositing manager blends the see-through windows, as the
  // root element's data-composited: without one the X server shows clear
  // pixels as black, so the pages' stylesheet paints an opaque background.
  // And whether the page is painted with composited layers, as its
  // data-layers: painted in one piece ("none"), WebKit draws no backdrop
  // filter, so the stylesheet gives blurred overlays an opaque backing.
  // At document start the root element may not exist yet.
  let composited = boot.composited !== false;
  const layers = boot.layers === false ? "none" : "composited";
  let waiting = false;
  function markRoot(root) {
    root.dataset.composited = String(composited);
    root.dataset.layers = layers;
  }
  function markComposited(on) {
    composited = on === true;
    const root = document.documentElement;
    if (root) {
      markRoot(root);
      return;
    }
    if (waiting) return;
    waiting = true;
    new MutationObserver((_, observer) => {
      if (!document.documentElement) return;
      observer.disconnect();
      waiting = false;
      markRoot(document.documentElement);
    }).observe(document, { childList: true });
  }
  markComposited(composited);

  Object.defineProperty(window, "__KIRU_IPC__", { value: ipc, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__KIRU_MARK_COMPOSITED__", { value: markComposited, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__KIRU_IPC_DISPATCH__", { value: dispatch, enumerable: false, configurable: false, writable: false });
})();
