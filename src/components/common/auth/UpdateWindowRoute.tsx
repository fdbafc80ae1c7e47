import { useEffect, useState } from "react";
import { windowApi } from "../../../lib/api/windowApi";
import { emitEvent } from "../../../lib/ipc";
import { logger } from "../../../lib/logger";
import { UpdateComponent } from "../../update/UpdateComponent";

// The update step, shown in the "update" window, which stays hidden unless
// an update was found. The shell builds this window ahead, while the bar
// loads: the step is mounted at once, so its first render is done by then,
// and its check waits until the flow has opened the window, so nothing is
// looked up, and nothing shown, before the update step.
export function UpdateWindowRoute() {
  const [opened, setOpened] = useState(false);
  useEffect(() => {
    let live = true;
    void windowApi.whenOpened().then(() => live && setOpened(true));
    return () => {
      live = false;
    };
  }, []);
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
  return <UpdateComponent opened={opened} onDecision={onDecision} onUpdateSkipped={onUpdateSkipped} />;
}
