import { appInfoApi } from "../../lib/api/appInfoApi";

// Links inside note bodies open in the system's own programs; the page itself
// never follows them.

const OPENABLE = /^(https?:|mailto:)/i;

/**
 * Handles a click inside a note body: a link is opened through the system
 * opener (http, https, mailto) or refused with `onRefused`. Answers whether
 * the click was on a link.
 */
export function handleLinkClick(event: MouseEvent | React.MouseEvent, onRefused: (href: string) => void): boolean {
  const target = event.target as Element | null;
  const link = target?.closest?.("a[href]");
  if (!link) return false;
  event.preventDefault();
  event.stopPropagation();
  const href = link.getAttribute("href") ?? "";
  if (OPENABLE.test(href.trim())) {
    appInfoApi.openExternal(href.trim()).catch(() => onRefused(href));
  } else {
    onRefused(href);
  }
  return true;
}
