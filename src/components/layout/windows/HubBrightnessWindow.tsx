// The background-opacity slider window (route "hubbrightness"); its own chunk.
export function HubBrightnessWindow(): null {
  return null;
}
