import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import { ToastStack } from "../components/common/ToastStack";
import { notchApi } from "../lib/api/notchApi";
import { useHasNotch } from "../hooks/useHasNotch";
import { randomBase36 } from "../lib/random";
import type { Toast, ToastAction, ToastType } from "./toastTypes";
import { useSettingsStore, type SettingsStore } from "../stores/settingsStore";

// Short messages to the user, per window: cards in a corner of the window, or
// the strip under the notch on a screen that has one, or both, as the user
// chose. Switching notifications off silences both.

export type { Toast, ToastAction, ToastType } from "./toastTypes";

export const DEFAULT_TOAST_DURATION_MS = 4000;
export const MAX_TOASTS = 5;

export interface ToastContextValue {
  showToast: (message: string, type?: ToastType, duration?: number, action?: ToastAction) => void;
  removeToast: (id: string) => void;
  clearAllToasts: () => void;
}

const ToastContext = createContext<ToastContextValue | null>(null);

function newToastId(): string {
  return `toast-${Date.now()}-${randomBase36(10)}`;
}


export interface ToastProviderProps {
  children?: ReactNode;
  settingsStore?: SettingsStore;
}

export function ToastProvider({ children, settingsStore = useSettingsStore }: ToastProviderProps) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const notch = useHasNotch();
  const hasNotch = useRef(notch);
  hasNotch.current = notch;

  const removeToast = useCallback((id: string) => {
    setToasts((list) => list.filter((toast) => toast.id !== id));
  }, []);

  const clearAllToasts = useCallback(() => setToasts([]), []);

  const showToast = useCallback(
    (message: string, type: ToastType = "info", duration = DEFAULT_TOAST_DURATION_MS, action?: ToastAction) => {
      const { enableNotifications, notchNotificationMode } = settingsStore.getState().settings;
      if (enableNotifications === false) return;
      const mode = notchNotificationMode ?? "notch";
      if (hasNotch.current && mode !== "inApp") {
        // The notch strip has no buttons: the action stays with the in-app toast.
        Promise.resolve()
          .then(() => notchApi.showNotification(message, type, duration))
          .catch(() => {});
      }
      if (!hasNotch.current || mode !== "notch") {
        const toast: Toast = { id: newToastId(), message, type, duration, action, onRemove: removeToast };
        setToasts((list) => [toast, ...list].slice(0, MAX_TOASTS));
      }
    },
    [settingsStore, hasNotch, removeToast],
  );

  const value = useMemo(() => ({ showToast, removeToast, clearAllToasts }), [showToast, removeToast, clearAllToasts]);

  return (
    <ToastContext.Provider value={value}>
      {children}
      <ToastStack toasts={toasts} />
    </ToastContext.Provider>
  );
}

export function useToast(): ToastContextValue {
  const context = useContext(ToastContext);
  if (!context) throw new Error("useToast must be used within a ToastProvider");
  return context;
}

export function useToastHelpers() {
  const { showToast } = useToast();
  return useMemo(
    () => ({
      success: (message: string, duration?: number) => showToast(message, "success", duration),
      error: (message: string, duration?: number, action?: ToastAction) => showToast(message, "error", duration, action),
      warning: (message: string, duration?: number, action?: ToastAction) =>
        showToast(message, "warning", duration, action),
      info: (message: string, duration?: number) => showToast(message, "info", duration),
    }),
    [showToast],
  );
}
