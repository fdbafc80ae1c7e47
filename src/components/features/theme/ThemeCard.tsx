import { Check, Copy, Pencil, Trash } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "../../../i18n";
import { cn } from "../../../lib/utils";
import type { Theme } from "../../../stores/themeStore";

/** The values the document shows now, for the active card's swatches. */
export interface ComputedThemeColors {
  background: string;
  text: string;
}

/** The two swatch colours of a theme's card. */
export function cardSwatches(theme: Theme, active: boolean, computed: ComputedThemeColors): { background: string; text: string } {
  const builtIn = theme.isDefault === true;
  const background =
    theme.colors.background ||
    (active ? computed.background : "") ||
    (builtIn ? (theme.id === "light" ? "#ffffff" : "#0f0f0f") : "") ||
    theme.colors.backgroundSolid ||
    "#000000";
  const text = theme.colors.text || (active ? computed.text : "") || (builtIn ? "#ffffff" : "#000000");
  return { background, text };
}

function CardButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
      className="flex size-7 cursor-pointer items-center justify-center rounded-full bg-(--button-pill-bg) text-(--theme-text) transition-colors hover:bg-(--theme-bg-hover) [&_svg]:size-3.5"
    >
      {children}
    </button>
  );
}

export interface ThemeCardProps {
  theme: Theme;
  active: boolean;
  computed: ComputedThemeColors;
  onApply: (theme: Theme) => void;
  onEdit: (theme: Theme) => void;
  onDelete: (theme: Theme) => void;
  onDuplicate: (theme: Theme) => void;
}

/** One theme of the list: its colours, its name and what can be done with it. */
export function ThemeCard({ theme, active, computed, onApply, onEdit, onDelete, onDuplicate }: ThemeCardProps) {
  const { t } = useTranslation();
  const swatches = cardSwatches(theme, active, computed);
  const userTheme = !theme.isDefault;
  return (
    // eslint-disable-next-line jsx-a11y/click-events-have-key-events, jsx-a11y/no-noninteractive-element-interactions -- a larger pointer target for the Apply button inside, the keyboard's way
    <div
      role="listitem"
      data-testid={`theme-card-${theme.id}`}
      data-active={active || undefined}
      onClick={() => onApply(theme)}
      className={cn(
        "glass-card flex cursor-pointer items-center gap-3 rounded-xl border border-(--theme-border) px-3 py-2",
        active && "ring-2 ring-(--theme-primary)",
      )}
    >
      <div className="relative h-7 w-11 shrink-0">
        <span
          title={t("theme_tab", "background")}
          className="absolute left-0 top-0 size-7 rounded-full border border-(--theme-border)"
          style={{ background: swatches.background }}
        />
        <span
          title={t("theme_tab", "text")}
          className="absolute left-4 top-0 size-7 rounded-full border border-(--theme-border)"
          style={{ background: swatches.text }}
        />
      </div>
      <div className="min-w-0 flex-1 truncate text-sm text-(--theme-text)">
        {theme.isDefault ? t("theme_tab", theme.id, theme.name) : theme.name}
        {theme.isDefault && <span className="text-(--theme-text-secondary)"> {t("theme_tab", "default")}</span>}
      </div>
      {active && (
        <span className="rounded-full bg-(--button-pill-active-bg) px-2 py-0.5 text-xs text-(--button-pill-active-fg)">
          {t("theme_tab", "active")}
        </span>
      )}
      <div className="flex gap-1">
        {!active && (
          <CardButton label={t("theme_tab", "apply")} onClick={() => onApply(theme)}>
            <Check />
          </CardButton>
        )}
        {userTheme && (
          <CardButton label={t("theme_tab", "edit")} onClick={() => onEdit(theme)}>
            <Pencil />
          </CardButton>
        )}
        {userTheme && (
          <CardButton label={t("theme_tab", "delete")} onClick={() => onDelete(theme)}>
            <Trash />
          </CardButton>
        )}
        <CardButton label={t("theme_tab", "duplicate")} onClick={() => onDuplicate(theme)}>
          <Copy />
        </CardButton>
      </div>
    </div>
  );
}
