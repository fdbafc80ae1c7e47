// Addresses the build chooses (Vite settings, read at build time); the
// defaults serve development builds.

declare global {
  interface ImportMetaEnv {
    readonly VITE_WEBSITE_URL?: string;
    readonly VITE_FEEDBACK_NEW_ISSUE_URL?: string;
    readonly VITE_SUPPORT_EMAIL?: string;
    readonly VITE_FILE_HOST_URL?: string;
  }
}

function setting(value: string | undefined, fallback: string): string {
  return typeof value === "string" && value.trim() !== "" ? value.trim() : fallback;
}

export const WEBSITE_URL = setting(import.meta.env.VITE_WEBSITE_URL, "https://kiru.app");
export const FEEDBACK_NEW_ISSUE_URL = setting(
  import.meta.env.VITE_FEEDBACK_NEW_ISSUE_URL,
  "https://github.com/kiru-app/feedback/issues/new",
);
export const SUPPORT_EMAIL = setting(import.meta.env.VITE_SUPPORT_EMAIL, "support@kiru.app");
const FILE_HOST_URL = setting(import.meta.env.VITE_FILE_HOST_URL, "https://files.kiru.app").replace(/\/+$/, "");
export const GUIDE_VIDEO_URL = `${FILE_HOST_URL}/guide/adding-permission.webm`;
