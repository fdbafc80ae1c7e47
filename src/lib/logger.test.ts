import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppLogger, LOG_RING_SIZE, LogLevel, logger, getAppLogger } from "./logger";
import { redactText, redactValue } from "./redact";

const jwt =
  "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";

describe("redacting texts", () => {
  it.each([
    ["Authorization: Bearer abc.DEF-123_~+/xyz==", "Authorization: Bearer [REDACTED]"],
    ["header bearer\tabc123", "header Bearer [REDACTED]"],
    [`token ${jwt} sent`, "token [REDACTED_JWT] sent"],
    ["key sk-proj_ABCdef123456789 in use", "key [REDACTED_API_KEY] in use"],
    ["key_sk-ABCDEFGHIJKLMNOP", "key_[REDACTED_API_KEY]"],
    ["too short sk-abc123", "too short sk-abc123"],
    ["desk-reservation-system-v2 stays", "desk-reservation-system-v2 stays"],
    ["/cb?token=s3cr3t&x=1", "/cb?token=[REDACTED]&x=1"],
    ["?ACCESS_TOKEN=a1 and refresh_token=b2", "?ACCESS_TOKEN=[REDACTED] and refresh_token=[REDACTED]"],
    ["mytoken=visible", "mytoken=visible"],
    ["plain text", "plain text"],
  ])("%s", (input, expected) => {
    expect(redactText(input)).toBe(expected);
  });
});

describe("redacting contexts", () => {
  it("hides the values of sensitive keys at any depth, whatever they hold", () => {
    const out = redactValue({
      authToken: "abc",
      user: { name: "Ana", password: { nested: 1 } },
      sessionId: 42,
      list: [{ Cookie: "c" }, "Bearer xyz"],
      apiKey: null,
      count: 3,
      ok: true,
      big: 12n,
    });
    expect(out).toEqual({
      authToken: "[REDACTED]",
      user: { name: "Ana", password: "[REDACTED]" },
      sessionId: "[REDACTED]",
      list: [{ Cookie: "[REDACTED]" }, "Bearer [REDACTED]"],
      apiKey: "[REDACTED]",
      count: 3,
      ok: true,
      big: "12",
    });
  });

  it("turns errors into records and stops below depth six, cycles included", () => {
    const error = new TypeError("failed with Bearer abc");
    const out = redactValue({ error }) as { error: { name: string; message: string; stack: string } };
    expect(out.error.name).toBe("TypeError");
    expect(out.error.message).toBe("failed with Bearer [REDACTED]");
    expect(out.error.stack).not.toContain("abc");

    const cyclic: Record<string, unknown> = { level: 0 };
    cyclic.self = cyclic;
    let node = redactValue(cyclic) as Record<string, unknown>;
    for (let depth = 1; depth <= 6; depth += 1) node = node.self as Record<string, unknown>;
    expect(node.self).toBe("[max-depth]");
    expect(node.level).toBe("[max-depth]");
  });
});

describe("AppLogger", () => {
  let log: ReturnType<typeof vi.spyOn>;
  let debug: ReturnType<typeof vi.spyOn>;
  let error: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    log = vi.spyOn(console, "log").mockImplementation(() => {});
    debug = vi.spyOn(console, "debug").mockImplementation(() => {});
    error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "trace").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it("keeps redacted entries and prints the redacted line with its context", () => {
    const logger = new AppLogger(LogLevel.TRACE);
    logger.error("call failed: Bearer abc", { password: "pw", url: "/x?token=t" }, new Error(`bad ${jwt}`));
    const [entry] = logger.getRecentLogs();
    expect(entry.message).toBe("call failed: Bearer [REDACTED]");
    expect(entry.context).toEqual({ password: "[REDACTED]", url: "/x?token=[REDACTED]" });
    expect(entry.error?.message).toBe("bad [REDACTED_JWT]");
    expect(entry.timestamp).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(error).toHaveBeenNthCalledWith(1, `[${entry.timestamp}] ERROR: call failed: Bearer [REDACTED]`, entry.context);
    expect(error).toHaveBeenNthCalledWith(2, entry.error);
  });

  it("records every call but prints only up to the threshold", () => {
    const logger = new AppLogger(LogLevel.WARN);
    logger.info("quiet");
    logger.debug("quieter");
    expect(logger.getRecentLogs().map((e) => e.message)).toEqual(["quiet", "quieter"]);
    expect(log).not.toHaveBeenCalled();
    expect(debug).not.toHaveBeenCalled();
    logger.setLogLevel(LogLevel.INFO);
    expect(logger.getRecentLogs(1)[0].message).toBe("Log level changed to INFO");
    expect(log).toHaveBeenCalledTimes(1);
  });

  it("folds repeats of a line into one count note per ten", () => {
    const logger = new AppLogger(LogLevel.TRACE);
    for (let i = 0; i < 12; i += 1) logger.debug("tick");
    expect(debug).toHaveBeenCalledTimes(1);
    expect(log.mock.calls).toEqual([["(x10) duplicate logs suppressed"]]);

    logger.debug("other");
    logger.debug("tick");
    expect(debug).toHaveBeenCalledTimes(3);
    // Same text at another level is another line.
    logger.info("tick");
    expect(log).toHaveBeenLastCalledWith(expect.stringContaining("INFO: tick"), "");
  });

  it("keeps the last 1,000 entries", () => {
    const logger = new AppLogger(LogLevel.ERROR);
    for (let i = 0; i <= LOG_RING_SIZE; i += 1) logger.debug(`entry ${i}`);
    const all = logger.getRecentLogs(LOG_RING_SIZE + 10);
    expect(all).toHaveLength(LOG_RING_SIZE);
    expect(all[0].message).toBe("entry 1");
    const recent = logger.getRecentLogs();
    expect(recent).toHaveLength(100);
    expect(recent[99].message).toBe(`entry ${LOG_RING_SIZE}`);
    expect(JSON.parse(logger.exportLogs())).toHaveLength(LOG_RING_SIZE);
    logger.clearLogs();
    expect(logger.getRecentLogs()).toEqual([]);
  });

  it.each([
    [1000, LogLevel.DEBUG, "load completed in 1000.00ms"],
    [1000.01, LogLevel.WARN, "Slow operation: load completed in 1000.01ms"],
    [12.3456, LogLevel.DEBUG, "load completed in 12.35ms"],
  ])("performance(%d ms)", (ms, level, message) => {
    const logger = new AppLogger(LogLevel.ERROR);
    logger.performance("load", ms);
    expect(logger.getRecentLogs(1)[0]).toMatchObject({ level, message });
  });
});

describe("logger", () => {
  afterEach(() => getAppLogger().clearLogs());

  it("wraps contexts that are not records and parses durations", () => {
    vi.spyOn(console, "debug").mockImplementation(() => {});
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    getAppLogger().setLogLevel(LogLevel.ERROR);
    logger.info("a", ["x"]);
    logger.info("b");
    logger.info("c", { sessionId: "s" });
    logger.error("d", undefined, "not an error");
    logger.perf("op", "12.5");
    logger.perf("op", "soon");
    const entries = getAppLogger().getRecentLogs(6);
    expect(entries.map((e) => e.context)).toEqual([
      { data: ["x"] },
      { data: undefined },
      { sessionId: "[REDACTED]" },
      { data: undefined },
      { data: undefined },
      { data: undefined },
    ]);
    expect(entries[3].error).toBeUndefined();
    expect(entries[4].message).toBe("op completed in 12.50ms");
    expect(entries[5].message).toBe("op completed in 0.00ms");
    vi.restoreAllMocks();
  });
});
