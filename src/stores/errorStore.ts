import { captureException } from "../lib/analytics";
import { logger } from "../lib/logger";
import { randomBase36 } from "../lib/random";

// Each window keeps a short, self-pruning list of the errors it met, typed and
// graded, for the error toast and the console.

export type ErrorType = "network" | "permission" | "audio" | "api" | "storage" | "validation" | "unknown";
export type ErrorSeverity = "low" | "medium" | "high" | "critical";
export type ErrorContext = Record<string, unknown>;

export interface AppError {
  id: string;
  type: ErrorType;
  severity: ErrorSeverity;
  message: string;
  originalError: Error;
  context: ErrorContext;
  timestamp: number;
  stack: string;
}

export interface HandleOptions {
  showToUser?: boolean;
  logToConsole?: boolean;
  reportToAnalytics?: boolean;
  retryable?: boolean;
  extra?: ErrorContext;
}

export type ErrorListener = (error: AppError) => void;

export const MAX_ERRORS = 50;
export const ERROR_CLEANUP_INTERVAL_MS = 300_000;
export const ERROR_MAX_AGE_MS = 3_600_000;

export const SEVERITY_MARKS: Record<ErrorSeverity, string> = {
  low: "⚠️",
  medium: "🔶",
  high: "🔴",
  critical: "💀",
};
const UNKNOWN_SEVERITY_MARK = "❌";

const USER_MESSAGES: Record<Exclude<ErrorType, "unknown">, string> = {
  network: "Problème de connexion internet. Vérifiez votre connexion et réessayez.",
  permission: "Permission manquante. Veuillez autoriser l'application dans les réglages système.",
  audio: "Problème avec l'audio. Vérifiez que votre microphone fonctionne.",
  api: "Erreur de communication avec l'IA. Vérifiez votre clé API.",
  storage: "Problème de sauvegarde. Vérifiez l'espace disque disponible.",
  validation: "Données invalides. Vérifiez votre saisie.",
};
const UNKNOWN_USER_MESSAGE = "Une erreur inattendue s'est produite.";

// First match wins, in this order.
const TYPE_BY_WORDS: ReadonlyArray<readonly [ErrorType, readonly string[]]> = [
  ["network", ["network", "fetch"]],
  ["permission", ["permission", "denied"]],
  ["audio", ["audio", "microphone"]],
  ["api", ["api", "openai"]],
  ["storage", ["storage", "file"]],
];
const SEVERITY_BY_WORDS: ReadonlyArray<readonly [ErrorSeverity, readonly string[]]> = [
  ["critical", ["critical", "fatal"]],
  ["high", ["permission", "network"]],
  ["low", ["validation", "invalid"]],
];

function firstMatch<T>(message: string, table: ReadonlyArray<readonly [T, readonly string[]]>, otherwise: T): T {
  const lower = message.toLowerCase();
  for (const [value, words] of table) if (words.some((word) => lower.includes(word))) return value;
  return otherwise;
}

export const typeFromMessage = (message: string): ErrorType => firstMatch(message, TYPE_BY_WORDS, "unknown");
export const severityFromMessage = (message: string): ErrorSeverity =>
  firstMatch(message, SEVERITY_BY_WORDS, "medium");

export function severityMark(severity: string): string {
  return SEVERITY_MARKS[severity as ErrorSeverity] ?? UNKNOWN_SEVERITY_MARK;
}

export function getUserFriendlyMessage(error: AppError): string {
  if (error.type === "unknown") return error.message || UNKNOWN_USER_MESSAGE;
  return USER_MESSAGES[error.type] ?? (error.message || UNKNOWN_USER_MESSAGE);
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Stand-ins for records made without a causing error; never reported as a cause.
const placeholderErrors = new WeakSet<Error>();

function isAppError(input: unknown): input is AppError {
  if (typeof input !== "object" || input === null || input instanceof Error) return false;
  const r = input as Partial<AppError>;
  return typeof r.id === "string" && typeof r.type === "string" && typeof r.severity === "string" &&
    typeof r.message === "string" && typeof r.timestamp === "number";
}

export interface ErrorStoreOptions {
  maxErrors?: number;
  cleanupIntervalMs?: number;
  now?: () => number;
}

export class ErrorStore {
  private errors: AppError[] = [];
  private listeners: ErrorListener[] = [];
  private readonly maxErrors: number;
  private readonly now: () => number;
  private cleanupTimer: ReturnType<typeof setInterval> | null;

  constructor(options: ErrorStoreOptions = {}) {
    this.maxErrors = options.maxErrors ?? MAX_ERRORS;
    this.now = options.now ?? Date.now;
    this.cleanupTimer = setInterval(() => this.cleanup(), options.cleanupIntervalMs ?? ERROR_CLEANUP_INTERVAL_MS);
  }

  createError(
    type: ErrorType,
    message: string,
    severity: ErrorSeverity = "medium",
    originalError?: unknown,
    context?: ErrorContext,
  ): AppError {
    const timestamp = this.now();
    const cause = originalError instanceof Error ? originalError : undefined;
    const placeholder = new Error("Unknown error");
    if (!cause) placeholderErrors.add(placeholder);
    return {
      id: `error_${timestamp}_${randomBase36(9)}`,
      type,
      severity,
      message,
      originalError: cause ?? placeholder,
      context: context ?? {},
      timestamp,
      stack: cause?.stack ?? "",
    };
  }

  handle(input: string | Error | AppError, options: HandleOptions = {}): AppError {
    const { showToUser = true, logToConsole = true, reportToAnalytics = false, retryable = false, extra } = options;
    const record = this.toRecord(input, extra);

    this.errors.unshift(record);
    if (this.errors.length > this.maxErrors) this.errors.length = this.maxErrors;

    if (logToConsole) this.logToConsole(record);

    for (const listener of [...this.listeners]) {
      try {
        listener(record);
      } catch (listenerError) {
        logger.error("Error in error listener:", { error: listenerError });
      }
    }

    if (showToUser) {
      logger.debug("Error shown to user:", {
        message: getUserFriendlyMessage(record),
        retryable,
        severity: record.severity,
      });
    }

    if (reportToAnalytics) {
      try {
        const cause = placeholderErrors.has(record.originalError) ? new Error(record.message) : record.originalError;
        captureException(cause, {
          errorId: record.id,
          errorType: record.type,
          severity: record.severity,
          context: record.context,
        });
      } catch (reportError) {
        logger.warn("Failed to report error to analytics", { error: reportError });
      }
    }
    return record;
  }

  handleNetworkError(error: unknown, context?: ErrorContext): AppError {
    const record = this.createError("network", `Erreur réseau: ${messageOf(error)}`, "high", error, context);
    return this.handle(record, { showToUser: true, retryable: true });
  }

  handlePermissionError(message: string, context?: ErrorContext): AppError {
    return this.handle(this.createError("permission", message, "high", undefined, context), { showToUser: true });
  }

  handleAudioError(error: unknown, context?: ErrorContext): AppError {
    const record = this.createError("audio", `Erreur audio: ${messageOf(error)}`, "medium", error, context);
    return this.handle(record, { showToUser: true });
  }

  handleAPIError(error: unknown, context?: ErrorContext): AppError {
    const record = this.createError("api", `Erreur API: ${messageOf(error)}`, "high", error, context);
    return this.handle(record, { showToUser: true, retryable: true });
  }

  handleStorageError(error: unknown, context?: ErrorContext): AppError {
    const record = this.createError("storage", `Erreur de stockage: ${messageOf(error)}`, "medium", error, context);
    return this.handle(record, { showToUser: true });
  }

  handleValidationError(message: string, context?: ErrorContext): AppError {
    return this.handle(this.createError("validation", message, "low", undefined, context), { showToUser: true });
  }

  handleCriticalError(error: unknown, context?: ErrorContext): AppError {
    const record = this.createError("unknown", `Erreur critique: ${messageOf(error)}`, "critical", error, context);
    const handled = this.handle(record, { showToUser: true, logToConsole: true, reportToAnalytics: true });
    logger.error("Critical error reported:", handled);
    return handled;
  }

  onError(listener: ErrorListener): () => void {
    this.listeners.push(listener);
    return () => {
      this.listeners = this.listeners.filter((l) => l !== listener);
    };
  }

  getErrors(): AppError[] {
    return [...this.errors];
  }

  getErrorsByType(type: ErrorType): AppError[] {
    return this.errors.filter((e) => e.type === type);
  }

  getErrorsBySeverity(severity: ErrorSeverity): AppError[] {
    return this.errors.filter((e) => e.severity === severity);
  }

  clearErrors(): void {
    this.errors = [];
  }

  clearErrorsOlderThan(minutes: number): void {
    this.keepYoungerThan(minutes * 60_000);
  }

  /** Drops the records older than an hour; runs every five minutes. */
  cleanup(): void {
    const dropped = this.keepYoungerThan(ERROR_MAX_AGE_MS);
    if (dropped > 0) logger.debug(`🧹 Cleaned up ${dropped} old errors`);
  }

  destroy(): void {
    if (this.cleanupTimer !== null) clearInterval(this.cleanupTimer);
    this.cleanupTimer = null;
    this.errors = [];
    this.listeners = [];
  }

  private keepYoungerThan(ageMs: number): number {
    const now = this.now();
    const before = this.errors.length;
    this.errors = this.errors.filter((e) => now - e.timestamp < ageMs);
    return before - this.errors.length;
  }

  private toRecord(input: string | Error | AppError, extra: ErrorContext | undefined): AppError {
    if (typeof input === "string") return this.createError("unknown", input, "medium", undefined, extra);
    if (isAppError(input)) {
      return extra === undefined ? input : { ...input, context: { ...input.context, ...extra } };
    }
    const error = input instanceof Error ? input : new Error(String(input));
    return this.createError(typeFromMessage(error.message), error.message, severityFromMessage(error.message), error, extra);
  }

  private logToConsole(record: AppError): void {
    console.group(`${severityMark(record.severity)} [${record.type.toUpperCase()}] ${record.message}`);
    console.debug("ID:", record.id);
    console.debug("Severity:", record.severity);
    console.debug("Timestamp:", new Date(record.timestamp).toISOString());
    if (Object.keys(record.context).length > 0) console.debug("Context:", record.context);
    if (record.originalError) console.debug("Original Error:", record.originalError);
    if (record.stack) console.debug("Stack:", record.stack);
    console.groupEnd();
  }
}

/** The window's store, made when the script loads. */
export const errorStore = new ErrorStore();

export const handleError = (input: string | Error | AppError, options?: HandleOptions) =>
  errorStore.handle(input, options);
export const handleNetworkError = (error: unknown, context?: ErrorContext) =>
  errorStore.handleNetworkError(error, context);
export const handlePermissionError = (message: string, context?: ErrorContext) =>
  errorStore.handlePermissionError(message, context);
export const handleAudioError = (error: unknown, context?: ErrorContext) => errorStore.handleAudioError(error, context);
export const handleAPIError = (error: unknown, context?: ErrorContext) => errorStore.handleAPIError(error, context);
export const handleStorageError = (error: unknown, context?: ErrorContext) =>
  errorStore.handleStorageError(error, context);
export const handleValidationError = (message: string, context?: ErrorContext) =>
  errorStore.handleValidationError(message, context);
export const handleCriticalError = (error: unknown, context?: ErrorContext) =>
  errorStore.handleCriticalError(error, context);
