// Numbers and dates written the way the interface language writes them, not
// the way the system's locale does: a French window shows "76,5k" and
// "23,5 %" on an English system, an English window "Dec 17" on a French one.
// Views pass the `language` of useTranslation.

const numberFormats = new Map<string, Intl.NumberFormat>();
const dateFormats = new Map<string, Intl.DateTimeFormat>();

function numberFormat(language: string, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const key = `${language}|${JSON.stringify(options)}`;
  let format = numberFormats.get(key);
  if (!format) {
    try {
      format = new Intl.NumberFormat(language, options);
    } catch {
      // A tag the engine does not know still writes the number.
      format = new Intl.NumberFormat(undefined, options);
    }
    numberFormats.set(key, format);
  }
  return format;
}

function dateFormat(language: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${language}|${JSON.stringify(options)}`;
  let format = dateFormats.get(key);
  if (!format) {
    try {
      format = new Intl.DateTimeFormat(language, options);
    } catch {
      format = new Intl.DateTimeFormat(undefined, options);
    }
    dateFormats.set(key, format);
  }
  return format;
}

/** A number with the language's digits, grouping and decimal mark. */
export function formatNumber(language: string, value: number, options: Intl.NumberFormatOptions = {}): string {
  return numberFormat(language, options).format(value);
}

/** A percentage given as 0..100, with `fractionDigits` decimals ("23.5%", "23,5 %"). */
export function formatPercent(language: string, percentage: number, fractionDigits = 0): string {
  return numberFormat(language, {
    style: "percent",
    minimumFractionDigits: fractionDigits,
    maximumFractionDigits: fractionDigits,
  }).format(percentage / 100);
}

/**
 * An amount shortened from 1,000 on: thousands or millions with one decimal
 * and "k" or "M" ("76.5k", "76,5k", "1.2M"); smaller amounts as they are.
 */
export function formatShortAmount(language: string, amount: number): string {
  const oneDecimal = { minimumFractionDigits: 1, maximumFractionDigits: 1 };
  if (amount >= 1_000_000) return `${formatNumber(language, amount / 1_000_000, oneDecimal)}M`;
  if (amount >= 1_000) return `${formatNumber(language, amount / 1_000, oneDecimal)}k`;
  return formatNumber(language, amount, { useGrouping: false });
}

/** A moment (milliseconds since the epoch) by `options`, in the language's words and order. */
export function formatDate(language: string, ms: number, options: Intl.DateTimeFormatOptions): string {
  const at = new Date(ms);
  if (Number.isNaN(at.getTime())) return "";
  return dateFormat(language, options).format(at);
}
