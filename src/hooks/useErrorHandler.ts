import { useCallback, useEffect, useMemo, useState } from "react";
import {
  errorStore as defaultStore,
  MAX_ERRORS,
  type AppError,
  type ErrorSeverity,
  type ErrorStore,
  type ErrorType,
} from "../stores/errorStore";

/** The window's error records as view state, refreshed as new ones arrive. */
export function useErrorHandler(store: ErrorStore = defaultStore) {
  const [errors, setErrors] = useState<AppError[]>([]);
  const [latestError, setLatestError] = useState<AppError | null>(null);

  useEffect(
    () =>
      store.onError((record) => {
        setErrors((current) => [record, ...current].slice(0, MAX_ERRORS));
        setLatestError(record);
      }),
    [store],
  );

  const clearErrors = useCallback(() => {
    store.clearErrors();
    setErrors([]);
    setLatestError(null);
  }, [store]);

  const clearLatestError = useCallback(() => setLatestError(null), []);

  const getErrorsByType = useCallback((type: ErrorType) => errors.filter((e) => e.type === type), [errors]);
  const getErrorsBySeverity = useCallback(
    (severity: ErrorSeverity) => errors.filter((e) => e.severity === severity),
    [errors],
  );

  const handlers = useMemo(
    () => ({
      handleError: store.handle.bind(store),
      handleNetworkError: store.handleNetworkError.bind(store),
      handlePermissionError: store.handlePermissionError.bind(store),
      handleAudioError: store.handleAudioError.bind(store),
      handleAPIError: store.handleAPIError.bind(store),
      handleStorageError: store.handleStorageError.bind(store),
      handleValidationError: store.handleValidationError.bind(store),
      handleCriticalError: store.handleCriticalError.bind(store),
    }),
    [store],
  );

  return {
    errors,
    latestError,
    hasErrors: errors.length > 0,
    hasCriticalErrors: errors.some((e) => e.severity === "critical"),
    hasHighSeverityErrors: errors.some((e) => e.severity === "high" || e.severity === "critical"),
    ...handlers,
    clearErrors,
    clearLatestError,
    getErrorsByType,
    getErrorsBySeverity,
  };
}
