// The privacy permissions step, shown in the "permissions" window.
export function PermissionsWindowRoute(): null {
  return null;
}
