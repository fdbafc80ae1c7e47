import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { loadRouteView } from "./components/RootSwitch";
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
try {
  // The window's first frame in its own theme; the store's first apply comes after the mount.
  useThemeStore.getState().writeStoredTheme();
} catch {
  // The store's own apply draws it.
}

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

// The window's own view is fetched and evaluated while the language loads,
// and the first render waits for both, so it draws the view itself rather
// than a suspended placeholder. The notes window's list, the longest wait of
// any window's first frame, is asked once that code is in: the page's files
// and the list are answered on the same native thread, so a list asked
// before them would hold them back.
const route = rootElement ? parseWindowRoute(window.location.hash) : null;
const viewCode = route ? loadRouteView(route) : null;

if (rootElement) {
  // The first paint is in the stored language: its table is fetched first,
  // and the UI mounts whether or not that or the view's code came in.
  void Promise.allSettled([initI18n(), viewCode]).then(() => {
    if (route?.isNotesWindow) prefetchNoteSummaries();
    mount(rootElement);
  });
}
