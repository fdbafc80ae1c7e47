import { RotateCcw } from "lucide-react";
import { useEffect, type ComponentType, type ReactNode } from "react";
import { useTranslation } from "../../../i18n";
import { cn } from "../../../lib/utils";
import { Button } from "../../ui";

// The building blocks of a settings page: a titled section, rows with a
// label, its description and the control at the end, the panel's switch,
// and the reset row with its confirmation.

export interface SettingsSectionProps {
  title: string;
  icon?: ComponentType<{ size?: number; className?: string }>;
  iconSize?: number;
  children: ReactNode;
  className?: string;
}

export function SettingsSection({ title, icon: Icon, iconSize = 16, children, className }: SettingsSectionProps) {
  return (
    <section className={cn("flex flex-col gap-2", className)} aria-label={title}>
      <h2 className="flex items-center gap-2 text-xs font-semibold tracking-wide uppercase opacity-60">
        {Icon && <Icon size={iconSize} aria-hidden />}
        {title}
      </h2>
      <div className="flex flex-col divide-y divide-white/5 rounded-lg bg-white/5">{children}</div>
    </section>
  );
}

export function SettingsRow({ label, description, children }: { label: string; description?: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 px-3 py-2.5">
      <div className="min-w-0">
        <p className="text-sm">{label}</p>
        {description !== undefined && <p className="text-xs opacity-60">{description}</p>}
      </div>
      {children !== undefined && <div className="flex shrink-0 items-center gap-2">{children}</div>}
    </div>
  );
}

export interface SettingRowProps {
  label: string;
  description?: ReactNode;
  control: ReactNode;
  className?: string;
}

/** A row with a top border: label and description on the left, the control on the right. */
export function SettingRow({ label, description, control, className }: SettingRowProps) {
  return (
    <div className={cn("flex items-center justify-between gap-4 border-t border-white/10 py-3", className)}>
      <div className="min-w-0">
        <p className="text-sm">{label}</p>
        {description !== undefined && <p className="text-xs opacity-60">{description}</p>}
      </div>
      <div className="flex shrink-0 items-center">{control}</div>
    </div>
  );
}

export interface PanelSwitchProps {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  label: string;
  disabled?: boolean;
}

/** The panel's switch: 35 × 22 px track, 14 px thumb. */
export function PanelSwitch({ checked, onCheckedChange, label, disabled = false }: PanelSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onCheckedChange(!checked)}
      className="relative h-[22px] w-[35px] shrink-0 rounded-full transition-colors disabled:opacity-50"
      style={{ background: checked ? "var(--theme-primary)" : "var(--button-pill-bg)" }}
    >
      <span
        className="absolute top-1 size-[14px] rounded-full transition-[left]"
        style={{ left: checked ? 18 : 4, background: checked ? "white" : "var(--theme-text)" }}
      />
    </button>
  );
}

export interface ResetSectionProps {
  onReset: () => void;
  buttonLabel?: string;
  variant?: "destructive" | "pill";
  showBorder?: boolean;
}

export function ResetSection({ onReset, buttonLabel, variant = "destructive", showBorder = true }: ResetSectionProps) {
  const { t } = useTranslation();
  return (
    <div className={cn("flex items-center justify-between gap-4 py-3", showBorder && "border-t border-white/10")}>
      <div className="min-w-0">
        <p className="text-sm font-medium">{t("settings", "reset_params_title", "Reset settings")}</p>
        <p className="text-xs opacity-60">{t("settings", "reset_params_subtitle", "This will reset every setting to its default value.")}</p>
      </div>
      <Button variant={variant === "pill" ? "pill" : "danger"} size="sm" onClick={onReset}>
        <RotateCcw aria-hidden />
        {buttonLabel ?? t("settings", "reset_params", "Restore defaults")}
      </Button>
    </div>
  );
}

export interface ConfirmResetModalProps {
  isOpen: boolean;
  onClose: () => void;
  onConfirm: () => void;
  title: string;
  message: string;
  confirmButtonText?: string;
}

export function ConfirmResetModal({ isOpen, onClose, onConfirm, title, message, confirmButtonText }: ConfirmResetModalProps) {
  const { t } = useTranslation();
  // While open the page behind does not scroll and Escape closes it.
  useEffect(() => {
    if (!isOpen) return;
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      document.body.style.overflow = overflow;
      window.removeEventListener("keydown", onKey);
    };
  }, [isOpen, onClose]);
  if (!isOpen) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 backdrop-blur-sm" role="presentation">
      <div role="dialog" aria-modal="true" aria-label={title} className="w-80 rounded-lg bg-(--theme-card) p-4 shadow-xl">
        <h2 className="text-sm font-semibold">{title}</h2>
        <p className="mt-2 text-xs opacity-80">{message}</p>
        <div className="mt-4 flex gap-2">
          <Button variant="pill" size="sm" className="flex-1" onClick={onClose}>
            {t("common", "cancel", "Cancel")}
          </Button>
          <Button
            variant="danger"
            size="sm"
            className="flex-1"
            onClick={() => {
              onConfirm();
              onClose();
            }}
          >
            {confirmButtonText ?? t("settings", "confirm_reset_button", "Reset")}
          </Button>
        </div>
      </div>
    </div>
  );
}
