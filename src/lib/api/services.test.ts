import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, removeFakeIpc } from "../../stores/testing/fakeIpc";
import { withTimeout } from "./authApi";
import { notesService } from "./notesService";
import { resumeApi, SIGNED_OUT_SUMMARY } from "./resumeApi";

afterEach(() => {
  removeFakeIpc();
  vi.useRealTimers();
});

describe("notesService argument shaping", () => {
  it.each([
    ["no tags: no tags key", [] as string[], { title: "T", content: "C", noteType: "manual", status: "ready" }],
    ["tags joined by a bare comma", ["a", "b"], { title: "T", content: "C", tags: "a,b", noteType: "manual", status: "ready" }],
  ])("createManualNote, %s", async (_name, tags, expected) => {
    const ipc = installFakeIpc(() => ({ id: "n1" }));
    await notesService.createManualNote("T", "C", tags);
    expect(ipc.callsOf("create_note")).toEqual([expected]);
  });

  it("updateNote leaves nulls out, keeps empty texts and false", async () => {
    const ipc = installFakeIpc(() => ({ id: "n1" }));
    await notesService.updateNote("n1", { tags: null, folderId: "", favorite: false, duration: null, color: "" });
    expect(ipc.callsOf("update_note")).toEqual([{ id: "n1", folderId: "", favorite: false, color: "" }]);
  });

  it("getNote reads the one note by its id, or null", async () => {
    const ipc = installFakeIpc((cmd, args) => (cmd === "get_note" && args?.id === "b" ? { id: "b" } : null));
    expect(await notesService.getNote("b")).toEqual({ id: "b" });
    expect(await notesService.getNote("zz")).toBeNull();
    expect(ipc.callsOf("get_notes")).toEqual([]);
  });
});

describe("resumeApi", () => {
  const answers = (auth: unknown, picked: unknown) => (cmd: string) => {
    if (cmd === "get_auth_state") {
      if (auth instanceof Error) throw auth.message;
      return auth;
    }
    if (cmd === "plugin:dialog|open") return picked;
    return { fileName: "x" };
  };

  it.each([
    ["a Word file in capitals sends no token", "/home/u/CV.DOCX", { isAuthenticated: true, token: "tok" }, null],
    ["a PDF sends the session token", "/home/u/cv.pdf", { isAuthenticated: true, token: "tok" }, "tok"],
    ["signed out sends null", "/home/u/cv.pdf", { isAuthenticated: false, token: null }, null],
    ["an unreadable sign-in state sends null", "/home/u/cv.png", new Error("keychain"), null],
  ])("upload: %s", async (_name, path, auth, token) => {
    const ipc = installFakeIpc(answers(auth, path));
    await resumeApi.pickAndUpload();
    expect(ipc.callsOf("upload_resume")).toEqual([{ filePath: path, token }]);
  });

  it("opens one file with the documents filter; a cancelled dialog calls nothing else", async () => {
    const ipc = installFakeIpc(answers({ isAuthenticated: true, token: "t" }, null));
    expect(await resumeApi.pickAndUploadAttachment()).toBeNull();
    expect(ipc.invoke.mock.calls.map(([cmd]) => cmd)).toEqual(["plugin:dialog|open"]);
    expect(ipc.callsOf("plugin:dialog|open")).toEqual([
      {
        options: {
          multiple: false,
          directory: false,
          filters: [{ name: "Resume or context document", extensions: ["pdf", "docx", "jpg", "jpeg", "png", "webp"] }],
        },
      },
    ]);
  });

  it("summarizeContext signed out fails with its text and invokes nothing else", async () => {
    const ipc = installFakeIpc(answers({ isAuthenticated: false, token: null }, null));
    await expect(resumeApi.summarizeContext("d")).rejects.toThrow(SIGNED_OUT_SUMMARY);
    expect(ipc.callsOf("summarize_listen_context")).toEqual([]);
  });

  it("summarizeContext signed in sends the token and the description", async () => {
    const ipc = installFakeIpc(answers({ isAuthenticated: true, token: "tok" }, null));
    await resumeApi.summarizeContext("focus");
    expect(ipc.callsOf("summarize_listen_context")).toEqual([{ token: "tok", description: "focus" }]);
  });
});

describe("withTimeout", () => {
  it("passes the outcome through before the limit", async () => {
    await expect(withTimeout(Promise.resolve(4), 10)).resolves.toBe(4);
    await expect(withTimeout(Promise.reject(new Error("no")), 10)).rejects.toThrow("no");
  });

  it("rejects with Operation timed out once the limit passes, and clears its timer", async () => {
    vi.useFakeTimers();
    const late = withTimeout(new Promise(() => {}), 1000);
    const check = expect(late).rejects.toThrow("Operation timed out");
    await vi.advanceTimersByTimeAsync(1000);
    await check;
    await withTimeout(Promise.resolve(1), 1000);
    expect(vi.getTimerCount()).toBe(0);
  });
});
