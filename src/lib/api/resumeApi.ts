import { invokeCommand } from "../ipc";
import { authApi } from "./authApi";

export interface ResumeStatus {
  fileName: string;
  updatedAt: number;
  thumbnail: string | null;
}

export interface ContextAttachment {
  id: number;
  fileName: string;
  updatedAt: number;
  thumbnail: string | null;
}

export const SIGNED_OUT_SUMMARY = "You need to be signed in to summarize this context.";

const DOCUMENT_FILTER = {
  name: "Resume or context document",
  extensions: ["pdf", "docx", "jpg", "jpeg", "png", "webp"],
};

/** The chosen path, or null when the dialog was cancelled. */
async function pickDocument(): Promise<string | null> {
  const chosen = await invokeCommand<unknown>("plugin:dialog|open", {
    options: { multiple: false, directory: false, filters: [DOCUMENT_FILTER] },
  });
  if (Array.isArray(chosen)) return typeof chosen[0] === "string" ? chosen[0] : null;
  return typeof chosen === "string" && chosen !== "" ? chosen : null;
}

/**
 * The token an upload carries: none for a Word file (read locally, never
 * transcribed), else the session token when it can be read.
 */
export async function uploadToken(path: string): Promise<string | null> {
  if (path.toLowerCase().endsWith(".docx")) return null;
  try {
    const state = await authApi.getAuthState();
    return typeof state?.token === "string" ? state.token : null;
  } catch {
    return null;
  }
}

export const resumeApi = {
  pickAndUpload: async (): Promise<ResumeStatus | null> => {
    const filePath = await pickDocument();
    if (filePath === null) return null;
    const token = await uploadToken(filePath);
    return await invokeCommand<ResumeStatus>("upload_resume", { filePath, token });
  },
  pickAndUploadAttachment: async (): Promise<ContextAttachment | null> => {
    const filePath = await pickDocument();
    if (filePath === null) return null;
    const token = await uploadToken(filePath);
    return await invokeCommand<ContextAttachment>("upload_context_attachment", { filePath, token });
  },
  /** Null when no résumé is stored. */
  getStatus: async (): Promise<ResumeStatus | null> => await invokeCommand<ResumeStatus | null>("get_resume_status"),
  getContext: async (): Promise<string | null> => await invokeCommand<string | null>("get_resume_context"),
  getAskDocumentContext: async (maxCharacters: number): Promise<string | null> =>
    await invokeCommand<string | null>("get_ask_document_context", { maxCharacters }),
  clear: async (): Promise<void> => {
    await invokeCommand("clear_resume");
  },
  getAttachments: async (): Promise<ContextAttachment[]> =>
    await invokeCommand<ContextAttachment[]>("get_context_attachments"),
  clearAttachment: async (id: number): Promise<void> => {
    await invokeCommand("clear_context_attachment", { attachmentId: id });
  },
  /** The new summary, or null when there is no document to summarise. */
  summarizeContext: async (description: string | null): Promise<string | null> => {
    const state = await authApi.getAuthState();
    const token = typeof state?.token === "string" && state.token !== "" ? state.token : null;
    if (token === null) throw new Error(SIGNED_OUT_SUMMARY);
    return await invokeCommand<string | null>("summarize_listen_context", { token, description });
  },
};
