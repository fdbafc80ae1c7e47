import { appInfoApi } from "../../lib/api/appInfoApi";
import { logger } from "../../lib/logger";

/**
 * Links in answers open in the system browser; the page itself never
 * navigates. Every view that draws an answer with `Response` passes this as
 * its `onOpenLink`, so a link behaves the same in Ask, Vision and Listen.
 */
export function openAnswerLink(url: string): void {
  appInfoApi.openExternal(url).catch((error: unknown) => logger.warn("Failed to open link", { error: String(error) }));
}
