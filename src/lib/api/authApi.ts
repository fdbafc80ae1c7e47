import { invokeCommand, listenEvent, type UnlistenFn } from "../ipc";

export interface AuthState {
  isAuthenticated: boolean;
  token: string | null;
}

export const authApi = {
  getAuthState: async (): Promise<AuthState> => await invokeCommand<AuthState>("get_auth_state"),
  signIn: async (): Promise<void> => {
    await invokeCommand("sign_in");
  },
  saveToken: async (token: string): Promise<void> => {
    await invokeCommand("save_token", { token });
  },
  clearToken: async (): Promise<void> => {
    await invokeCommand("clear_token");
  },
  signOut: async (): Promise<void> => {
    await invokeCommand("sign_out");
  },
  validateToken: async (token: string): Promise<unknown> => await invokeCommand("validate_token", { token }),
  refreshToken: async (token: string): Promise<unknown> => await invokeCommand("refresh_token", { token }),
  onCallbackSuccess: async (handler: (token: string) => void): Promise<UnlistenFn> =>
    await listenEvent<{ token: string }>("auth:callback-success", (event) => handler(event.payload?.token)),
  onCallbackError: async (handler: (message: string) => void): Promise<UnlistenFn> =>
    await listenEvent<string>("auth:callback-error", (event) => handler(String(event.payload ?? ""))),
  onSignedOut: async (handler: () => void): Promise<UnlistenFn> =>
    await listenEvent("auth:signed-out", () => handler()),
};

export const OPERATION_TIMED_OUT = "Operation timed out";

/** The promise's outcome, or a rejection "Operation timed out" once `ms` have passed. */
export function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(OPERATION_TIMED_OUT)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

/** The session token, or null when signed out or when the state cannot be read. */
export async function sessionToken(): Promise<string | null> {
  try {
    const state = await authApi.getAuthState();
    return typeof state?.token === "string" && state.token !== "" ? state.token : null;
  } catch {
    return null;
  }
}
