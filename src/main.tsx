import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { loadNotesWindow } from "./components/RootSwitch";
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

// The notes window's own code is fetched and evaluated while the language
// loads, not once the first render asks for it. Its list, the longest wait
// of any window's first frame, is asked once that code is in: the page's
// files and the list are answered on the same native thread, so a list
// asked before them would hold them back.
const notesCode =
  rootElement && parseWindowRoute(window.location.hash).isNotesWindow
    ? loadNotesWindow().then(
        () => {},
        () => {},
      )
    : null;

if (rootElement) {
  // The first paint is in the stored language: its table is fetched first,
  // and the UI mounts whether or not that worked.
  initI18n()
    .catch(() => {})
    .finally(() => {
      void notesCode?.then(prefetchNoteSummaries);
      mount(rootElement);
    });
}
