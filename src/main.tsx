import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { RootErrorBoundary } from "./components/common/ErrorBoundary";
import { ToastProvider } from "./contexts/ToastContext";
import { initI18n } from "./stores/pageLanguage";
import { initAnalytics } from "./lib/analytics";
import { prefetchNoteSummaries } from "./lib/api/notesService";
import { lendStoresToAutomation } from "./lib/automation";
import { useSettingsStore } from "./stores/settingsStore";
import { useThemeStore } from "./stores/themeStore";
import { parseWindowRoute } from "./hooks/useWindowRoute";
import "./styles/page.css";
import "./index.css";

// The entry of every window's page.

void initAnalytics();
lendStoresToAutomation({ settings: useSettingsStore, theme: useThemeStore });

const rootElement = document.getElementById("root");

function mount(element: HTMLElement): void {
  try {
    createRoot(element).render(
      <StrictMode>
        <RootErrorBoundary>
          <ToastProvider>
            <App />
          </ToastProvider>
        </RootErrorBoundary>
      </StrictMode>,
    );
  } catch {
    // Nothing can be drawn: the window stays empty rather than half-built.
  }
}

if (rootElement) {
  // The first paint is in the stored language: its table is fetched first,
  // and the UI mounts whether or not that worked. The notes window's list,
  // the longest wait of any window's first frame, is asked then, to come
  // back while the window's code loads and mounts.
  initI18n()
    .catch(() => {})
    .finally(() => {
      if (parseWindowRoute(window.location.hash).isNotesWindow) prefetchNoteSummaries();
      mount(rootElement);
    });
}
