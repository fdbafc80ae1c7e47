import { usePermissionStatus } from "../../../hooks/usePermissionStatus";
import { emitEvent } from "../../../lib/ipc";
import { logger } from "../../../lib/logger";
import { PermissionComponent } from "./PermissionComponent";

// The privacy permissions step, shown in the "permissions" window. It never
// closes itself: the onboarding flow closes it once the event arrives.
export function PermissionsWindowRoute() {
  const { canContinue, permissions, loading, refresh, error } = usePermissionStatus();
  const onPermissionsGranted = () => {
    Promise.resolve()
      .then(() => emitEvent("permissions:onboarding-complete"))
      .catch((err: unknown) => logger.error("❌ Failed to emit permissions:onboarding-complete", { error: String(err) }));
  };
  return (
    <PermissionComponent
      permissions={permissions}
      loading={loading}
      refresh={refresh}
      canContinue={canContinue}
      checkError={error}
      onPermissionsGranted={onPermissionsGranted}
    />
  );
}
