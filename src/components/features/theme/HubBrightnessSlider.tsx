import { Sun } from "lucide-react";
import type { CSSProperties } from "react";
import { useTranslation } from "../../../i18n";
import { useThemeStore } from "../../../stores/themeStore";

/** The opacity window's pill: a sun, a slider of the background opacity and its value. */
export function HubBrightnessSlider() {
  const { t } = useTranslation();
  const opacity = useThemeStore((state) => state.backgroundOpacity);
  const setBackgroundOpacity = useThemeStore((state) => state.setBackgroundOpacity);
  return (
    <div className="hud hub-card flex items-center gap-3 px-4 py-2">
      <Sun size={16} aria-hidden="true" />
      <input
        type="range"
        min={0}
        max={100}
        value={opacity}
        aria-label={t("theme_tab", "background_opacity", "Background opacity")}
        onChange={(event) => setBackgroundOpacity(Number(event.target.value))}
        className="hub-brightness-slider flex-1"
        style={{ "--slider-fill": `${opacity}%` } as CSSProperties}
      />
      <span className="w-9 text-right text-[11px] tabular-nums">{opacity}%</span>
    </div>
  );
}
