import { describe, expect, it } from "vitest";
import { shownAskMessages, shownQuestion } from "./askDisplay";

const PROMPTS = ["Analyze this screen. Solve it.", "Analyse cet écran. Résous-le."];
const LABEL = "Analyze screen";

describe("shownQuestion", () => {
  it.each<[string, string, string]>([
    ["the prompt alone", "Analyze this screen. Solve it.", "Analyze screen"],
    ["the prompt with its capture note", "Analyze this screen. Solve it.\n\n[Screen capture: 10:32:01]", "Analyze screen\n\n[Screen capture: 10:32:01]"],
    ["the prompt of another language (a conversation from before a switch)", "Analyse cet écran. Résous-le.\n\n[Capture d'écran : 10:32]", "Analyze screen\n\n[Capture d'écran : 10:32]"],
    ["a typed question is the user's own", "What is on my screen?\n\n[Screen capture: 10:32:01]", "What is on my screen?\n\n[Screen capture: 10:32:01]"],
    ["a typed question that begins like the prompt stays whole", "Analyze this screen. Solve it. Then explain why", "Analyze this screen. Solve it. Then explain why"],
    ["the prompt quoted later in a question stays", "Why do you say Analyze this screen. Solve it.", "Why do you say Analyze this screen. Solve it."],
  ])("%s", (_name, content, shown) => {
    expect(shownQuestion(content, PROMPTS, LABEL)).toBe(shown);
  });

  it("an empty prompt (a missing text) matches nothing", () => {
    expect(shownQuestion("anything", [""], LABEL)).toBe("anything");
  });
});

describe("shownAskMessages", () => {
  it("draws the analysis question by its button, splits marked code, and keeps other messages as they are", () => {
    const typed = { id: "u1", from: "user" as const, content: "hello" };
    const plain = { id: "a1", from: "assistant" as const, content: "**hi**" };
    const messages = [
      typed,
      plain,
      { id: "u2", from: "user" as const, content: `${PROMPTS[0]}\n\n[Screen capture: 9:00]` },
      { id: "a2", from: "assistant" as const, content: "Here:\n>>>CODE\nx()\n<<<CODE" },
    ];
    const shown = shownAskMessages(messages, PROMPTS, LABEL);
    expect(shown.map((m) => m.content)).toEqual(["hello", "**hi**", "Analyze screen\n\n[Screen capture: 9:00]", "Here:\n\n```\nx()\n```"]);
    expect(shown[0]).toBe(typed);
    expect(shown[1]).toBe(plain);
    expect(shown[3]).toMatchObject({ id: "a2", from: "assistant" });
    // What is sent and stored is untouched.
    expect(messages[2]?.content.startsWith(PROMPTS[0] ?? "")).toBe(true);
  });
});
