import { HubBrightnessSlider } from "../../features/theme/HubBrightnessSlider";

// The background-opacity slider window (route "hubbrightness"); its own chunk.
export function HubBrightnessWindow() {
  return <HubBrightnessSlider />;
}
