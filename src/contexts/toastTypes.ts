// The toast record, shared by the provider (ToastContext) and the list that
// draws it (components/common/ToastStack), so neither imports the other's module
// for its types.

export type ToastType = "success" | "error" | "warning" | "info";

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
  duration: number;
  action?: ToastAction;
  onRemove: (id: string) => void;
}
