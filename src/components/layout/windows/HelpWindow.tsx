// The help overlay (route "help").
export function HelpWindow(): null {
  return null;
}
