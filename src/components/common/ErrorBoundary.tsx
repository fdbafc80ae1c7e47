import { Component, type ErrorInfo, type ReactNode } from "react";
import { captureException } from "../../lib/analytics";
import { logger } from "../../lib/logger";
import { handleCriticalError } from "../../stores/errorStore";
import { Button } from "../ui/Button";

// Two guards: one around each window's view, reporting through the error
// store, and one around the whole window for what no view guard caught.
// Their texts are fixed and not translated. Once tripped, a guard keeps its
// panel until the page reloads.

function asError(thrown: unknown): Error {
  return thrown instanceof Error ? thrown : new Error(String(thrown));
}

function reloadPage(): void {
  window.location.reload();
}

interface GuardProps {
  children?: ReactNode;
  onCaught: (error: Error, info: ErrorInfo) => void;
  renderFallback: (error: Error) => ReactNode;
}

class Guard extends Component<GuardProps, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(thrown: unknown) {
    return { error: asError(thrown) };
  }

  componentDidCatch(thrown: unknown, info: ErrorInfo) {
    this.props.onCaught(asError(thrown), info);
  }

  render() {
    return this.state.error ? this.props.renderFallback(this.state.error) : this.props.children;
  }
}

const panelButton =
  "rounded-lg px-4 py-2 text-sm font-medium transition-colors focus-visible:outline-2 focus-visible:outline-offset-2";

function ViewErrorPanel({ error }: { error: Error }) {
  return (
    <div role="alert" className="fixed inset-0 flex items-center justify-center bg-neutral-950 p-6 text-neutral-100">
      <div className="flex max-w-md flex-col items-center gap-4 text-center">
        <span className="text-5xl" aria-hidden>
          💀
        </span>
        <h1 className="text-xl font-semibold">Oops! Quelque chose s'est mal passé</h1>
        <p className="text-sm text-neutral-300">
          Une erreur inattendue s'est produite. Rechargez l'application pour reprendre.
        </p>
        <div className="flex flex-wrap justify-center gap-2">
          <button type="button" className={`${panelButton} bg-red-600 hover:bg-red-500`} onClick={reloadPage}>
            Recharger l'application
          </button>
          <button type="button" className={`${panelButton} bg-neutral-800 hover:bg-neutral-700`} onClick={reloadPage}>
            Redémarrer complètement
          </button>
        </div>
        <details className="w-full text-start text-xs text-neutral-400">
          <summary className="cursor-pointer">Détails techniques</summary>
          <pre className="mt-2 max-h-48 overflow-auto whitespace-pre-wrap break-words">
            {`${error.message}\n\n${error.stack ?? ""}`}
          </pre>
        </details>
      </div>
    </div>
  );
}

export interface ErrorBoundaryProps {
  children?: ReactNode;
  fallback?: ReactNode;
  onError?: (error: Error, info: ErrorInfo) => void;
}

/** Guards one view: a view that throws while drawing is reported and replaced by a panel. */
export function ErrorBoundary({ children, fallback, onError }: ErrorBoundaryProps) {
  return (
    <Guard
      onCaught={(error, info) => {
        handleCriticalError(error, { componentStack: info.componentStack, errorBoundary: true });
        onError?.(error, info);
      }}
      renderFallback={(error) => fallback ?? <ViewErrorPanel error={error} />}
    >
      {children}
    </Guard>
  );
}

function WindowErrorPanel() {
  return (
    <div
      role="alert"
      className="fixed inset-0 flex flex-col items-center justify-center gap-3 bg-(--theme-background) p-6 text-center text-(--theme-text)"
    >
      <h1 className="text-lg font-semibold">Something went wrong</h1>
      <p className="max-w-[24rem] text-sm text-(--theme-text-secondary)">
        This window ran into an unexpected error. Reloading usually fixes it.
      </p>
      <Button variant="active" onClick={reloadPage}>
        Reload
      </Button>
    </div>
  );
}

/** Guards the whole window: the application component, onboarding and the tutorial. */
export function RootErrorBoundary({ children }: { children?: ReactNode }) {
  return (
    <Guard
      onCaught={(error, info) => {
        logger.error("[ErrorBoundary] Uncaught render error", { componentStack: info.componentStack }, error);
        try {
          captureException(error, { componentStack: info.componentStack });
        } catch {
          // A failed report changes nothing for the user.
        }
      }}
      renderFallback={() => <WindowErrorPanel />}
    >
      {children}
    </Guard>
  );
}
