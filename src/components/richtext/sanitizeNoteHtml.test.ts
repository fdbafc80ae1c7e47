import { describe, expect, it } from "vitest";
import { sanitizeNoteHtml } from "./sanitizeNoteHtml";

describe("sanitizeNoteHtml", () => {
  const hostile = [
    '<p>Hello<script>window.__pwned = 1</script></p>',
    '<img src="x" onerror="window.__pwned = 1">',
    '<p onclick="alert(1)" style="color: #ef4444; position: fixed; background-image: url(javascript:1)">Red</p>',
    '<a href="javascript:alert(1)">bad</a> <a href="https://example.org" target="_self">good</a>',
    '<a href="mailto:a@b.c">mail</a> <a href="file:///etc/passwd">file</a>',
    '<iframe src="https://example.org"></iframe><object data="x"></object><style>p{}</style>',
    '<img src="data:image/png;base64,iVBORw0KGgo="> <img src="data:text/html;base64,PHNjcmlwdD4="> <img src="https://example.org/a.png">',
    '<p>Said it<kiru-ref seg="4"></kiru-ref></p><span seg="3">x</span>',
    '<mark data-color="#fde047" style="background-color: #fde047; color: inherit">hi</mark><p style="text-align: center">c</p>',
    '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><label><input type="checkbox" checked><span></span></label><div><p>done</p></div></li></ul><input type="text" value="x">',
  ].join("");
  const out = sanitizeNoteHtml(hostile);
  const doc = new DOMParser().parseFromString(out, "text/html");

  it("drops scripts, handlers, frames, styles sheets and unknown inputs", () => {
    expect(out).not.toMatch(/script|onerror|onclick|iframe|object|<style|javascript:|position|url\(/i);
    expect(doc.querySelectorAll("input")).toHaveLength(1);
    expect(doc.querySelector("input")?.getAttribute("type")).toBe("checkbox");
  });

  it("keeps links of http, https and mailto only, opening elsewhere", () => {
    const links = [...doc.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("target"), a.getAttribute("rel")]);
    expect(links).toEqual([
      ["bad", null, null, null],
      ["good", "https://example.org", "_blank", "noopener noreferrer"],
      ["mail", "mailto:a@b.c", "_blank", "noopener noreferrer"],
      ["file", null, null, null],
    ]);
  });

  it("keeps images of data:image and http(s) only", () => {
    expect([...doc.querySelectorAll("img")].map((i) => i.getAttribute("src"))).toEqual([
      "data:image/png;base64,iVBORw0KGgo=",
      "https://example.org/a.png",
    ]);
  });

  it("keeps citations with their line, and the editor's own styles", () => {
    expect(out).toContain('<kiru-ref seg="4"></kiru-ref>');
    expect(doc.querySelector("span[seg]")).toBeNull();
    expect(doc.querySelector("mark")?.getAttribute("style")).toBe("background-color: #fde047; color: inherit");
    expect(doc.querySelector("mark")?.getAttribute("data-color")).toBe("#fde047");
    expect(doc.querySelector("p[style]")?.getAttribute("style")).toBe("color: #ef4444");
    expect(doc.querySelector('li[data-type="taskItem"]')?.getAttribute("data-checked")).toBe("true");
  });
});
