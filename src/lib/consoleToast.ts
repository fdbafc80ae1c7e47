// Where code outside a view has something to tell the user, it says it on the
// console instead of drawing a toast.

export function logToastError(message: string): void {
  console.error(`🔴 Toast: ${message}`);
}

export function logToastWarning(message: string): void {
  console.warn(`🟡 Toast: ${message}`);
}
