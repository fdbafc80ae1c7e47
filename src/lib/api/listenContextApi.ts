import { invokeCommand } from "../ipc";

/** The listening context, as far as the views outside the listen window read it. */
export interface ListenContext {
  description?: string | null;
  mode?: string | null;
  screenContext?: string | null;
  [field: string]: unknown;
}

export const listenContextApi = {
  /** Null when no context is set. */
  getListenContext: async (): Promise<ListenContext | null> => await invokeCommand<ListenContext | null>("get_listen_context"),
  /** What the session would use now: the stored context and the documents. */
  getListenContextSources: async (): Promise<{ isActive?: boolean; context?: ListenContext | null; documents?: unknown }> =>
    await invokeCommand("get_listen_context_sources"),
  getRecentTranscript: async (): Promise<string[]> => await invokeCommand<string[]>("get_recent_transcript"),
  /** Each field given replaces the stored one; the others stay. */
  updateListenContext: async (context: Partial<ListenContext>): Promise<void> => {
    await invokeCommand("update_listen_context", { context });
  },
};
