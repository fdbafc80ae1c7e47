import { Fragment, type MouseEvent, type ReactNode } from "react";
import type { Token, Tokens } from "marked";
import { CodeBlock } from "./CodeBlock";
import { decodeEntities } from "./entities";
import { useMarkdownOptions } from "./markdownOptions";
import { MathFormula } from "./MathFormula";
import type { MathBlockToken, MathInlineToken } from "./mathExtension";
import { MermaidDiagram } from "./MermaidDiagram";
import { isCodeBlockClosed } from "./parseBlocks";

// Answers come from a model: nothing in them is ever treated as markup. Raw
// HTML shows as its text, and only web and mail addresses become links.
const SAFE_LINK = /^(https?:|mailto:)/i;
const SAFE_IMAGE = /^https?:/i;

const headingClasses: Record<number, string> = {
  1: "text-xl",
  2: "text-lg",
  3: "text-base",
  4: "text-sm",
  5: "text-sm",
  6: "text-sm",
};

function stripTags(html: string): string {
  return decodeEntities(html.replace(/<[^>]*>/g, ""));
}

function Link({ href, title, children }: { href: string; title?: string | null; children: ReactNode }) {
  const options = useMarkdownOptions();
  const open = (event: MouseEvent<HTMLAnchorElement>) => {
    const onOpenLink = options.current.onOpenLink;
    if (!onOpenLink) return;
    event.preventDefault();
    onOpenLink(href);
  };
  return (
    <a
      href={href}
      title={title ?? undefined}
      target="_blank"
      rel="noopener noreferrer"
      onClick={open}
      className="text-(--theme-primary) underline underline-offset-2 hover:opacity-80"
    >
      {children}
    </a>
  );
}

export function renderInline(tokens: Token[] | undefined): ReactNode[] {
  return (tokens ?? []).map((token, index) => renderInlineToken(token, index));
}

function renderInlineToken(token: Token, key: number): ReactNode {
  switch (token.type) {
    case "text": {
      const text = token as Tokens.Text;
      return text.tokens ? <Fragment key={key}>{renderInline(text.tokens)}</Fragment> : decodeEntities(text.text);
    }
    case "escape":
      return (token as Tokens.Escape).text;
    case "strong":
      return <strong key={key} className="font-semibold">{renderInline((token as Tokens.Strong).tokens)}</strong>;
    case "em":
      return <em key={key}>{renderInline((token as Tokens.Em).tokens)}</em>;
    case "del":
      return <del key={key}>{renderInline((token as Tokens.Del).tokens)}</del>;
    case "codespan":
      return (
        <code key={key} className="rounded bg-(--theme-bg-hover) px-1 py-0.5 font-mono text-[0.9em]">
          {(token as Tokens.Codespan).text}
        </code>
      );
    case "br":
      return <br key={key} />;
    case "link": {
      const link = token as Tokens.Link;
      const children = renderInline(link.tokens);
      if (!SAFE_LINK.test(link.href.trim())) return <span key={key}>{children}</span>;
      return (
        <Link key={key} href={link.href} title={link.title}>
          {children}
        </Link>
      );
    }
    case "image": {
      const image = token as Tokens.Image;
      if (!SAFE_IMAGE.test(image.href.trim())) return decodeEntities(image.text);
      return (
        <img
          key={key}
          src={image.href}
          alt={decodeEntities(image.text)}
          title={image.title ?? undefined}
          loading="lazy"
          className="inline max-w-full rounded-md"
        />
      );
    }
    case "mathInline":
      return <MathFormula key={key} tex={(token as MathInlineToken).text} display={false} />;
    case "html": {
      // A line break is the one tag worth keeping; every other tag is dropped, its text stays.
      const tag = (token as Tokens.Tag).text;
      return /^<br\s*\/?>$/i.test(tag.trim()) ? <br key={key} /> : null;
    }
    case "checkbox":
      return (
        <input
          key={key}
          type="checkbox"
          checked={(token as Tokens.Checkbox).checked}
          disabled
          readOnly
          className="me-1.5 align-middle"
        />
      );
    default:
      return "raw" in token ? decodeEntities(token.raw) : null;
  }
}

function renderBlocks(tokens: Token[]): ReactNode[] {
  return tokens.map((token, index) => renderBlockToken(token, index));
}

function ListItem({ item }: { item: Tokens.ListItem }) {
  return (
    <li className="my-1 [&>p]:my-1">
      {item.tokens.map((token, index) =>
        token.type === "text" || token.type === "checkbox" ? renderInlineToken(token, index) : renderBlockToken(token, index),
      )}
    </li>
  );
}

function Table({ table }: { table: Tokens.Table }) {
  const cellClass = "border border-(--theme-border) px-2 py-1";
  const align = (value: Tokens.TableCell["align"]) => (value ? { textAlign: value } : undefined);
  return (
    <div className="my-3 overflow-x-auto">
      <table className="w-full border-collapse text-sm">
        <thead>
          <tr>
            {table.header.map((cell, index) => (
              <th key={index} className={`${cellClass} font-semibold`} style={align(cell.align)}>
                {renderInline(cell.tokens)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {table.rows.map((row, rowIndex) => (
            <tr key={rowIndex}>
              {row.map((cell, index) => (
                <td key={index} className={cellClass} style={align(cell.align)}>
                  {renderInline(cell.tokens)}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

/** Draws one block of Markdown as React elements. */
export function renderBlockToken(token: Token, key?: number): ReactNode {
  switch (token.type) {
    case "paragraph":
      return (
        <p key={key} className="my-2 leading-relaxed">
          {renderInline((token as Tokens.Paragraph).tokens)}
        </p>
      );
    case "heading": {
      const heading = token as Tokens.Heading;
      const Tag = `h${heading.depth}` as "h1";
      return (
        <Tag key={key} className={`mt-4 mb-2 font-semibold ${headingClasses[heading.depth]}`}>
          {renderInline(heading.tokens)}
        </Tag>
      );
    }
    case "code": {
      const code = token as Tokens.Code;
      const language = (code.lang ?? "").trim().split(/\s+/)[0].toLowerCase();
      const closed = isCodeBlockClosed(code);
      if (language === "mermaid") return <MermaidDiagram key={key} code={code.text} closed={closed} />;
      return <CodeBlock key={key} code={code.text} language={language} />;
    }
    case "mathBlock":
      return <MathFormula key={key} tex={(token as MathBlockToken).text} display />;
    case "blockquote":
      return (
        <blockquote key={key} className="my-2 border-s-2 border-(--theme-border) ps-3 text-(--theme-text-secondary)">
          {renderBlocks((token as Tokens.Blockquote).tokens)}
        </blockquote>
      );
    case "list": {
      const list = token as Tokens.List;
      const items = list.items.map((item, index) => <ListItem key={index} item={item} />);
      return list.ordered ? (
        <ol key={key} start={list.start === "" ? undefined : list.start} className="my-2 list-decimal ps-6">
          {items}
        </ol>
      ) : (
        <ul key={key} className="my-2 list-disc ps-6">
          {items}
        </ul>
      );
    }
    case "table":
      return <Table key={key} table={token as Tokens.Table} />;
    case "hr":
      return <hr key={key} className="my-4 border-(--theme-border)" />;
    case "html":
      return (
        <p key={key} className="my-2 leading-relaxed">
          {stripTags((token as Tokens.HTML).text)}
        </p>
      );
    case "text": {
      const text = token as Tokens.Text;
      return (
        <p key={key} className="my-2 leading-relaxed">
          {text.tokens ? renderInline(text.tokens) : decodeEntities(text.text)}
        </p>
      );
    }
    case "space":
    case "def":
      return null;
    default:
      return renderInlineToken(token, key ?? 0);
  }
}
