// The documents commands the résumé card and the listen dialog use, from a
// page of the real app: a Word file chosen in the real GTK open dialog
// (typed with xdotool, confirmed through its accessible action), uploaded as the résumé and as a context document,
// listed, and removed.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { eventually, invokeOk, startApp, tempHome } from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };
const here = path.dirname(fileURLToPath(import.meta.url));
// The dialog's options as the documents views send them.
const PICK = {
  options: {
    multiple: false,
    directory: false,
    filters: [{ name: "Resume or context document", extensions: ["pdf", "docx", "jpg", "jpeg", "png", "webp"] }],
  },
};

/** A minimal Word file whose only paragraph is `text`. */
function writeDocx(dir, name, text) {
  // Its parts are assembled elsewhere, so the dialog's completion finds only the file.
  const src = fs.mkdtempSync(path.join(dir, "..", "parts-"));
  fs.mkdirSync(path.join(src, "word"), { recursive: true });
  fs.writeFileSync(
    path.join(src, "[Content_Types].xml"),
    '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
  );
  fs.writeFileSync(
    path.join(src, "word/document.xml"),
    '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">' +
      `<w:body><w:p><w:r><w:t>${text}</w:t></w:r></w:p></w:body></w:document>`,
  );
  const file = path.join(dir, name);
  execFileSync("zip", ["-q", "-r", file, "."], { cwd: src });
  return file;
}

describe("documents through the real open dialog", () => {
  const home = tempHome("kiru-e2e-docs-");
  let app;
  before(async () => {
    app = await startApp({ home });
    await eventually(() => app.driver.executeScript("return window.__KIRU_IPC__ !== undefined"), { ...PATIENCE, what: "the bridge" });
  });
  after(async () => {
    await app?.stop();
  });

  const invoke = (cmd, args) => invokeOk(app.driver, cmd, args);

  /** The open dialog as the accessibility bus describes it (dialog_state.py). */
  const dialogState = (...action) =>
    JSON.parse(
      execFileSync("/usr/bin/python3", [path.join(here, "dialog_state.py"), "Open", ...action], { env: app.env, encoding: "utf8", timeout: 30_000 }),
    );

  /** Opens the dialog from the page, types `file` into it, and answers what the page received. */
  async function pick(file) {
    await app.driver.executeScript(
      "window.__picked = undefined; window.__KIRU_IPC__.invoke('plugin:dialog|open', arguments[0]).then((v) => (window.__picked = { v }), (e) => (window.__picked = { e: String(e) }));",
      PICK,
    );
    const dialog = await eventually(
      () => {
        try {
          return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Open$"], { encoding: "utf8" }).trim().split("\n")[0];
        } catch {
          return false;
        }
      },
      { what: "the open dialog", ...PATIENCE },
    );
    // No window manager runs under Xvfb: the dialog gets the focus directly.
    execFileSync("xdotool", ["windowfocus", "--sync", dialog]);
    // Keys are sent only once GTK itself says where they go: the dialog active
    // with a focused widget, then its location field open and focused, then
    // the path in it.
    await eventually(
      () => {
        const s = dialogState();
        return s.active && s.focus !== null;
      },
      { what: "the open dialog active with a focused widget", ...PATIENCE },
    );
    execFileSync("xdotool", ["key", "ctrl+l"]);
    await eventually(() => dialogState().focus?.role === "text", { what: "the dialog's location field", ...PATIENCE });
    execFileSync("xdotool", ["type", "--delay", "30", file]);
    await eventually(() => dialogState().focus?.text === file, { what: `the location field to hold ${file}`, ...PATIENCE });
    // The field is activated as Return would, but through its accessible
    // action: a synthetic key press can still be lost on a busy display.
    const activation = dialogState("activate");
    assert.ok(activation.activated && activation.focus?.text === file, `activating the location field: ${JSON.stringify(activation)}`);
    const picked = await eventually(() => app.driver.executeScript("return window.__picked"), { what: "the chosen path", ...PATIENCE }).catch(
      (error) => {
        throw new Error(`${error.message}; the dialog: ${JSON.stringify(dialogState())}`);
      },
    );
    assert.equal(picked.e, undefined, picked.e);
    return picked.v;
  }

  it("uploads a résumé and a context document, lists them and removes them", async () => {
    const dir = path.join(home, "docs");
    fs.mkdirSync(dir);
    const cv = writeDocx(dir, "CV.DOCX", "Ten years of Rust");
    const agenda = writeDocx(dir, "agenda.docx", "Budget first");

    assert.equal(await pick(cv), cv);
    const status = await invoke("upload_resume", { filePath: cv, token: null });
    assert.equal(status.fileName, "CV.DOCX");
    assert.deepEqual(await invoke("get_resume_status"), status);

    assert.equal(await pick(agenda), agenda);
    const attachment = await invoke("upload_context_attachment", { filePath: agenda, token: null });
    assert.equal(attachment.fileName, "agenda.docx");
    assert.deepEqual(await invoke("get_context_attachments"), [attachment]);
    assert.match(await invoke("get_resume_context"), /Ten years of Rust[\s\S]*Budget first/);

    // Nothing to condense without documents: no request, null.
    await invoke("clear_context_attachment", { attachmentId: attachment.id });
    await invoke("clear_resume");
    assert.equal(await invoke("get_resume_status"), null);
    assert.deepEqual(await invoke("get_context_attachments"), []);
    assert.equal(await invoke("summarize_listen_context", { token: "t", description: null }), null);
  });
});
