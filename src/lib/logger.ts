import { redactContext, redactError, redactText, type LogContext } from "./redact";

// The UI's logging path: console only (never the native log), secrets
// redacted, the last entries kept in memory for export, bursts of the same
// line folded into one count note.

export enum LogLevel {
  ERROR = 0,
  WARN = 1,
  INFO = 2,
  DEBUG = 3,
  TRACE = 4,
}

export interface LogEntry {
  timestamp: string;
  level: LogLevel;
  message: string;
  context?: LogContext;
  error?: Error;
}

export const LOG_RING_SIZE = 1000;
export const SLOW_OPERATION_MS = 1000;
const DUPLICATE_NOTE_EVERY = 10;

/** Development builds print everything; release builds warnings and errors. */
export const DEFAULT_LOG_LEVEL: LogLevel = import.meta.env.DEV ? LogLevel.TRACE : LogLevel.WARN;

type ConsoleMethod = (...args: unknown[]) => void;

function consoleMethod(level: LogLevel): ConsoleMethod {
  const c = console as Partial<Console> & Pick<Console, "log">;
  switch (level) {
    case LogLevel.ERROR:
      return c.error ?? c.log;
    case LogLevel.WARN:
      return c.warn ?? c.log;
    case LogLevel.INFO:
      return c.log;
    case LogLevel.DEBUG:
      return c.debug ?? c.log;
    case LogLevel.TRACE:
      return c.trace ?? c.debug ?? c.log;
  }
}

export class AppLogger {
  private threshold: LogLevel;
  private readonly ring: LogEntry[] = [];
  private lastPrinted: { level: LogLevel; message: string } | null = null;
  private repeatCount = 0;

  constructor(threshold: LogLevel = DEFAULT_LOG_LEVEL) {
    this.threshold = threshold;
  }

  error(message: string, context?: unknown, error?: Error): void {
    this.record(LogLevel.ERROR, message, context, error);
  }
  warn(message: string, context?: unknown): void {
    this.record(LogLevel.WARN, message, context);
  }
  info(message: string, context?: unknown): void {
    this.record(LogLevel.INFO, message, context);
  }
  debug(message: string, context?: unknown): void {
    this.record(LogLevel.DEBUG, message, context);
  }
  trace(message: string, context?: unknown): void {
    this.record(LogLevel.TRACE, message, context);
  }

  performance(name: string, durationMs: number, context?: unknown): void {
    const line = `${name} completed in ${durationMs.toFixed(2)}ms`;
    if (durationMs > SLOW_OPERATION_MS) this.warn(`Slow operation: ${line}`, context);
    else this.debug(line, context);
  }

  getRecentLogs(count = 100): LogEntry[] {
    return count <= 0 ? [] : this.ring.slice(-count);
  }

  exportLogs(): string {
    return JSON.stringify(this.ring, null, 2);
  }

  clearLogs(): void {
    this.ring.length = 0;
  }

  setLogLevel(level: LogLevel): void {
    this.threshold = level;
    this.info(`Log level changed to ${LogLevel[level]}`);
  }

  getLogLevel(): LogLevel {
    return this.threshold;
  }

  private record(level: LogLevel, message: string, context?: unknown, error?: Error): void {
    try {
      const entry: LogEntry = { timestamp: new Date().toISOString(), level, message: redactText(String(message)) };
      if (context !== undefined) entry.context = redactContext(context);
      if (error !== undefined) entry.error = redactError(error);
      this.ring.push(entry);
      if (this.ring.length > LOG_RING_SIZE) this.ring.shift();
      if (level <= this.threshold) this.print(entry);
    } catch {
      // Logging must never break its caller.
    }
  }

  private print(entry: LogEntry): void {
    const last = this.lastPrinted;
    if (last && last.level === entry.level && last.message === entry.message) {
      this.repeatCount += 1;
      if (this.repeatCount % DUPLICATE_NOTE_EVERY === 0) {
        console.log(`(x${this.repeatCount}) duplicate logs suppressed`);
      }
      return;
    }
    const line = `[${entry.timestamp}] ${LogLevel[entry.level]}: ${entry.message}`;
    consoleMethod(entry.level).call(console, line, entry.context ?? "");
    if (entry.level === LogLevel.ERROR && entry.error) console.error(entry.error);
    this.lastPrinted = { level: entry.level, message: entry.message };
    this.repeatCount = 1;
  }
}

let instance: AppLogger | null = null;

/** The window's logger, made on first use. */
export function getAppLogger(): AppLogger {
  instance ??= new AppLogger();
  return instance;
}

function asContext(context: unknown): LogContext {
  return typeof context === "object" && context !== null && !Array.isArray(context)
    ? (context as LogContext)
    : { data: context };
}

function asDuration(duration: unknown): number {
  const value = typeof duration === "number" ? duration : typeof duration === "string" ? parseFloat(duration) : 0;
  return Number.isFinite(value) ? value : 0;
}

/** The form the rest of the UI calls: tolerant of whatever it is handed. */
export const logger = {
  error(message: unknown, context?: unknown, error?: unknown): void {
    getAppLogger().error(String(message), asContext(context), error instanceof Error ? error : undefined);
  },
  warn(message: unknown, context?: unknown): void {
    getAppLogger().warn(String(message), asContext(context));
  },
  info(message: unknown, context?: unknown): void {
    getAppLogger().info(String(message), asContext(context));
  },
  debug(message: unknown, context?: unknown): void {
    getAppLogger().debug(String(message), asContext(context));
  },
  trace(message: unknown, context?: unknown): void {
    getAppLogger().trace(String(message), asContext(context));
  },
  perf(name: unknown, duration: unknown, context?: unknown): void {
    getAppLogger().performance(String(name), asDuration(duration), asContext(context));
  },
};
