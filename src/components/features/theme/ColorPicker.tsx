import { useId } from "react";
import type { ThemeColorKey, ThemeColors } from "../../../stores/themeStore";

export interface ColorPickerProps {
  label: string;
  description: string;
  value: string;
  onChange: (value: string) => void;
}

/** A colour as text, with a swatch of what it draws; every keystroke is a change. */
export function ColorPicker({ label, description, value, onChange }: ColorPickerProps) {
  const inputId = useId();
  return (
    <div className="flex items-center gap-3">
      <span
        aria-hidden="true"
        data-testid="color-swatch"
        className="size-8 shrink-0 rounded-sm border border-(--theme-border)"
        style={{ background: value || "transparent" }}
      />
      <div className="min-w-0 flex-1">
        <label htmlFor={inputId} className="block text-sm font-medium text-(--theme-text)">
          {label}
        </label>
        <p className="text-xs text-(--theme-text-secondary)">{description}</p>
      </div>
      <input
        id={inputId}
        type="text"
        spellCheck={false}
        placeholder="#000000"
        value={value}
        onChange={(event) => onChange(event.target.value)}
        className="w-28 rounded-md border border-(--theme-border) bg-transparent px-2 py-1 font-mono text-xs text-(--theme-text) outline-none focus-visible:ring-2 focus-visible:ring-(--ring)"
      />
    </div>
  );
}

export interface ThemeColorRowProps {
  colors: ThemeColors;
  colorKey: ThemeColorKey;
  label: string;
  description: string;
  /** What the field shows while the colour is not set. */
  fallback?: string;
  onChange: (key: ThemeColorKey, value: string) => void;
}

/** One colour of the theme being edited. */
export function ThemeColorRow({ colors, colorKey, label, description, fallback = "", onChange }: ThemeColorRowProps) {
  return (
    <ColorPicker
      label={label}
      description={description}
      value={colors[colorKey] || fallback}
      onChange={(value) => onChange(colorKey, value)}
    />
  );
}
