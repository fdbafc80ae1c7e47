import type { ReactNode } from "react";
import { LANGUAGE_NAMES } from "../../i18n";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../ui";

export interface LanguageSelectProps {
  value: string;
  onValueChange: (code: string) => void;
  ariaLabel: string;
  size?: "sm" | "default";
  className?: string;
  /** Drawn in the trigger before the chosen language (an icon). */
  leading?: ReactNode;
}

/** The interface language picker: every language in its own name. */
export function LanguageSelect({ value, onValueChange, ariaLabel, size, className, leading }: LanguageSelectProps) {
  return (
    <Select value={value} onValueChange={onValueChange}>
      <SelectTrigger size={size} className={className} aria-label={ariaLabel}>
        {leading}
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {LANGUAGE_NAMES.map((l) => (
          <SelectItem key={l.code} value={l.code}>
            {l.name}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}
