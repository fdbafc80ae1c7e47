import { useEffect } from "react";

// The onboarding flow of the main window. Until its steps exist it goes
// straight to the end, so the frame shows the HUD bar at once.

export type OnboardingStep = "loading" | "tutorial" | "auth" | "permissions" | "update" | "done";

export interface LoadingScreenProps {
  /** Called with each step after it has been entered, "loading" included. */
  onStepChange: (step: OnboardingStep) => void;
}

export function LoadingScreen({ onStepChange }: LoadingScreenProps): null {
  useEffect(() => {
    onStepChange("loading");
    onStepChange("done");
  }, [onStepChange]);
  return null;
}
