// The strip under the notch (route "notch"), where toasts go on a screen with one.
export function NotchNotification(): null {
  return null;
}
