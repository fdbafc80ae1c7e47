import { windowApi } from "../../../lib/api/windowApi";
import { emitEvent } from "../../../lib/ipc";
import { logger } from "../../../lib/logger";
import { UpdateComponent } from "../../update/UpdateComponent";

// The update step, shown in the "update" window, which stays hidden unless
// an update was found.
export function UpdateWindowRoute() {
  const onDecision = (found: boolean) => {
    if (!found) return;
    Promise.resolve()
      .then(() => emitEvent("update:found"))
      .catch((error: unknown) => logger.error("❌ Failed to emit update:found", { error: String(error) }));
    Promise.resolve()
      .then(() => windowApi.showUpdateWindow())
      .catch((error: unknown) => logger.error("❌ Failed to show update window", { error: String(error) }));
  };
  const onUpdateSkipped = () => {
    Promise.resolve()
      .then(() => emitEvent("update:onboarding-complete"))
      .catch((error: unknown) => logger.error("❌ Failed to emit update:onboarding-complete", { error: String(error) }));
  };
  return <UpdateComponent onDecision={onDecision} onUpdateSkipped={onUpdateSkipped} />;
}
