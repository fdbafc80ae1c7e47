import { afterEach, describe, expect, it } from "vitest";
import { lendStoresToAutomation } from "./automation";

afterEach(() => {
  delete window.__KIRU_AUTOMATION__;
  Reflect.deleteProperty(navigator, "webdriver");
});

describe("stores lent to a WebDriver session", () => {
  it.each([
    [true, true],
    [false, false],
    [undefined, false],
  ])("navigator.webdriver %s: lent %s", (webdriver, lent) => {
    Object.defineProperty(navigator, "webdriver", { value: webdriver, configurable: true });
    const settings = { name: "settings" };
    expect(lendStoresToAutomation({ settings })).toBe(lent);
    expect(window.__KIRU_AUTOMATION__?.settings).toBe(lent ? settings : undefined);
  });
});
