import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../contexts/ToastContext";
import { installFakeIpc, removeFakeIpc } from "../../stores/testing/fakeIpc";
import { DEFAULT_UI_SETTINGS, useSettingsStore } from "../../stores/settingsStore";
import { ResumeCard } from "../features/settings/ResumeCard";
import { ContextSaveButton, DocumentsSection, useListenDocuments } from "./DocumentsSection";
import { loadEnglishTexts } from "../../i18n/testing";

beforeAll(loadEnglishTexts);

afterEach(() => {
  cleanup();
  removeFakeIpc();
});

type Answer = (cmd: string, args?: Record<string, unknown>) => unknown;

function mount(ui: React.ReactNode, answer: Answer) {
  useSettingsStore.setState({ settings: { ...DEFAULT_UI_SETTINGS, notchNotificationMode: "inApp" } });
  const ipc = installFakeIpc((cmd, args) => (cmd === "has_notch" ? false : answer(cmd, args)));
  render(<ToastProvider>{ui}</ToastProvider>);
  return ipc;
}

const signedIn = { isAuthenticated: true, token: "tok" };

describe("ResumeCard", () => {
  it.each<[string, Answer, string | null, string | null]>([
    ["a picked file is uploaded and shown", (cmd) => (cmd === "plugin:dialog|open" ? "/h/cv.pdf" : cmd === "upload_resume" ? { fileName: "cv.pdf", updatedAt: 1, thumbnail: null } : cmd === "get_auth_state" ? signedIn : null), "Resume uploaded.", "cv.pdf"],
    ["a cancelled dialog changes nothing", (cmd) => (cmd === "get_auth_state" ? signedIn : null), null, null],
    ["the extraction's own text is shown", (cmd) => { if (cmd === "upload_resume") throw "Unsupported file type: txt"; return cmd === "plugin:dialog|open" ? "/h/a.txt" : null; }, "Unsupported file type: txt", null],
    ["an empty failure text gets the card's own", (cmd) => { if (cmd === "upload_resume") throw ""; return cmd === "plugin:dialog|open" ? "/h/a.pdf" : null; }, "Couldn't read that file. Try a different PDF or Word document.", null],
  ])("%s", async (_name, answer, toast, fileName) => {
    const ipc = mount(<ResumeCard />, answer);
    await act(async () => void fireEvent.click(await screen.findByText("Upload resume")));
    await waitFor(() => expect(screen.queryByText("Uploading...")).toBeNull());
    if (toast) expect(screen.getByText(toast)).toBeTruthy();
    else expect(screen.queryAllByRole("status")).toHaveLength(0);
    expect(screen.queryByTestId("resume-file-name")?.textContent ?? null).toBe(fileName);
    if (!fileName && !toast) expect(ipc.callsOf("upload_resume")).toEqual([]);
  });

  it("remove clears the card", async () => {
    mount(<ResumeCard />, (cmd) => (cmd === "get_resume_status" ? { fileName: "cv.docx", updatedAt: 1, thumbnail: null } : null));
    await screen.findByText("cv.docx");
    await act(async () => void fireEvent.click(screen.getByLabelText("Remove")));
    expect(screen.getByText("Resume removed.")).toBeTruthy();
    expect(screen.getByText("Upload resume")).toBeTruthy();
  });
});

function Dialog({ interview, apply = async () => {}, onClose = () => {} }: { interview: boolean; apply?: () => Promise<void>; onClose?: () => void }) {
  const documents = useListenDocuments(true);
  return (
    <>
      <DocumentsSection documents={documents} interviewMode={interview} />
      <ContextSaveButton documents={documents} description="  prep  " applyDescription={apply} onClose={onClose} />
    </>
  );
}

const withDocs: Answer = (cmd) => {
  if (cmd === "get_resume_status") return { fileName: "cv.pdf", updatedAt: 1, thumbnail: null };
  if (cmd === "get_context_attachments") return [{ id: 4, fileName: "agenda.docx", updatedAt: 1, thumbnail: null }];
  if (cmd === "get_auth_state") return { isAuthenticated: false, token: null };
  return null;
};

describe("documents section", () => {
  it("outside the interview mode: no chips and both buttons disabled", async () => {
    mount(<Dialog interview={false} />, withDocs);
    await screen.findByText("Switch to Interview/Meeting mode to add your CV or documents.");
    expect(screen.queryAllByTestId("document-chip")).toHaveLength(0);
    expect((screen.getByText("CV") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText("Add document") as HTMLButtonElement).disabled).toBe(true);
  });

  it("removing an attachment chip clears it and reloads", async () => {
    const ipc = mount(<Dialog interview />, withDocs);
    await waitFor(() => expect(screen.getAllByTestId("document-chip")).toHaveLength(2));
    await act(async () => void fireEvent.click(screen.getAllByLabelText("Delete")[1]));
    expect(ipc.callsOf("clear_context_attachment")).toEqual([{ attachmentId: 4 }]);
    expect(ipc.callsOf("get_context_attachments")).toHaveLength(2);
  });

  it("saving with documents while signed out warns and still closes", async () => {
    const onClose = vi.fn();
    const ipc = mount(<Dialog interview onClose={onClose} />, withDocs);
    await screen.findByText("agenda.docx");
    await act(async () => void fireEvent.click(screen.getByText("Save")));
    expect(screen.getByText(/Couldn't refresh the AI summary/)).toBeTruthy();
    expect(ipc.callsOf("summarize_listen_context")).toEqual([]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("saving without documents sends no summary; a failed description keeps the dialog open", async () => {
    const onClose = vi.fn();
    const ipc = mount(<Dialog interview onClose={onClose} apply={async () => { throw new Error("busy"); }} />, (cmd) => (cmd === "get_context_attachments" ? [] : null));
    await waitFor(() => expect(screen.getByText("Save")).toBeTruthy());
    await act(async () => void fireEvent.click(screen.getByText("Save")));
    expect(onClose).not.toHaveBeenCalled();
    expect(ipc.callsOf("get_auth_state")).toEqual([]);
  });

  it("saving with documents signed in sends the trimmed description", async () => {
    const onClose = vi.fn();
    const ipc = mount(<Dialog interview onClose={onClose} />, (cmd, args) => (cmd === "get_auth_state" ? signedIn : withDocs(cmd, args)));
    await screen.findByText("agenda.docx");
    await act(async () => void fireEvent.click(screen.getByText("Save")));
    expect(ipc.callsOf("summarize_listen_context")).toEqual([{ token: "tok", description: "prep" }]);
    expect(onClose).toHaveBeenCalled();
  });
});
