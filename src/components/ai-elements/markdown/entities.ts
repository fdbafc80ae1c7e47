let decoder: HTMLTextAreaElement | undefined;

/**
 * Markdown text keeps character references as typed ("&amp;", "&#8217;");
 * React would show them literally. A detached textarea decodes them without
 * ever interpreting markup.
 */
export function decodeEntities(text: string): string {
  if (!text.includes("&")) return text;
  decoder ??= document.createElement("textarea");
  decoder.innerHTML = text;
  return decoder.value;
}
