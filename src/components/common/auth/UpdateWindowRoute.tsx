// The update step, shown in the "update" window.
export function UpdateWindowRoute(): null {
  return null;
}
