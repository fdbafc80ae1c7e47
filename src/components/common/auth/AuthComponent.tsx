// The sign-in view of the "auth" window.
export function AuthComponent(): null {
  return null;
}
