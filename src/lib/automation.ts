// When WebDriver drives the app (the end-to-end tests start it with
// --automation, and WebKit then marks every page as controlled by
// automation), the page lends the driver its stores, so a test changes
// settings and themes through the same actions the views call. Pages that
// no driver controls expose nothing.

declare global {
  interface Window {
    __KIRU_AUTOMATION__?: Readonly<Record<string, unknown>>;
  }
}

export function isControlledByAutomation(): boolean {
  return typeof navigator !== "undefined" && navigator.webdriver === true;
}

/** Hands `stores` to the driver when this page is under automation; returns whether it did. */
export function lendStoresToAutomation(stores: Readonly<Record<string, unknown>>): boolean {
  if (!isControlledByAutomation()) return false;
  window.__KIRU_AUTOMATION__ = Object.freeze({ ...stores });
  return true;
}
