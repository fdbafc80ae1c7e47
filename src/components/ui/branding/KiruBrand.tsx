import { cn } from "../../../lib/utils";
import { KiruLogo } from "./KiruLogo";

const WORD = "KIRU";
// The logo takes the place of the second-to-last letter.
const LEADING_LETTERS = WORD.slice(0, -2);
const LAST_LETTER = WORD.slice(-1);

export interface KiruBrandProps {
  slide?: boolean;
  color?: string;
  /** Letter size in pixels. */
  textSize?: number;
  logoSize?: number;
  dot?: number;
  forceLogoAnimation?: boolean;
  className?: string;
}

/** The word mark: the product word with the logo in place of one of its letters. */
export function KiruBrand({
  slide = false,
  color = "white",
  textSize = 24,
  logoSize = 35,
  dot = 14,
  forceLogoAnimation = false,
  className,
}: KiruBrandProps) {
  const letterStyle = { fontSize: textSize, color };
  return (
    <div dir="ltr" className={cn("flex items-center gap-1", className)}>
      <span className="-me-[9px] font-bold uppercase" style={letterStyle}>
        {LEADING_LETTERS}
      </span>
      <KiruLogo size={logoSize} dot={dot} color={color} slide={slide} forceSlideAnimation={forceLogoAnimation} />
      <span className="-ms-[7px] font-bold uppercase" style={letterStyle}>
        {LAST_LETTER}
      </span>
    </div>
  );
}
