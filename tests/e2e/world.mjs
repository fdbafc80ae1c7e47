// The stand-in world the app can run against without an account: the fake
// backend (sign-in, Ask and Vision answers streamed as Markdown, usage,
// question detection, note summaries, the update manifest), the fake realtime
// service with a short scripted conversation, and a private sound server when
// the machine has none. `./scripts/run --sandbox` (scripts/sandbox.mjs) and
// the gallery suite both start it from here, so the two cannot drift.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startFakeBackend, startFakeRealtime, startPulseServer } from "./harness.mjs";

export const WORLD_TOKEN = "sandbox-user-token";
export const WORLD_USER = { id: "sandbox-user", email: "sandbox@kiru.test", name: "Sandbox User" };
/** The version the world's update manifest offers when an update is asked for (`offerUpdate`). */
export const OFFERED_VERSION = "99.0.0";

const delta = (text) => ({ choices: [{ delta: { content: text } }] });

/** Ask's streamed answer: Markdown with a heading, a list, a table and code. */
export const ASK_ANSWER_MARKDOWN = [
  "## Three ways to open the meeting\n\n",
  "1. **Start with the goal**: one sentence on what the meeting must decide.\n",
  "2. **Share the numbers**: revenue grew *12 %* this quarter.\n",
  "3. **Ask a question** to bring everyone in.\n\n",
  "| Step | Time |\n|---|---|\n| Goal | 1 min |\n| Numbers | 3 min |\n\n",
  "```js\nconst agenda = [\"goal\", \"numbers\", \"questions\"];\n```\n",
];
export const VISION_ANSWER_MARKDOWN = [
  "The screen shows a **desktop** with the Kiru bar at the top.\n\n",
  "- The bar holds the listen, ask and notes buttons.\n- Nothing needs your attention.\n",
];

export const CONVERSATION = {
  lines: [
    "Thanks for joining. Let's review the launch plan for the new release.",
    "So tell me, when do we ship the release to our customers?",
  ],
  question: "When do we ship the release?",
  answer: "We ship on **Friday**, after the last review on Thursday.",
  chips: [
    { label: "Why Friday?", instruction: "Explain why Friday was chosen" },
    { label: "Risks", instruction: "List the risks of shipping on Friday" },
  ],
  noteTitle: "Launch plan review",
};

const listenAnswer = () =>
  `ORIGINAL_QUESTION:\n${CONVERSATION.question}\nORIGINAL_ANSWER:\n${CONVERSATION.answer}\n<kiru_followups>${JSON.stringify(CONVERSATION.chips)}</kiru_followups>`;

/** The usage figures the account and Ask views show. */
export const USAGE = {
  quota: { limit: 100000, used: 24500, remaining: 75500, period: "month", resetAt: "2027-01-01T00:00:00Z" },
  quotas: {
    daily: [{ feature: "ask", limit: 200, used: 12, remaining: 188 }],
    monthly: [{ feature: "listen", limit: 600, used: 95, remaining: 505 }],
  },
};

/** The manifest of an update check: `version` the current one (none offered) or a newer one. */
export function updateManifest(version) {
  return {
    version,
    notes: "Faster start and a new look.",
    pub_date: "2026-12-01T00:00:00Z",
    platforms: { "linux-x86_64": { url: "http://127.0.0.1:9/kiru.tar.gz", signature: "" } },
  };
}

/** The version of this tree's build (the updater compares the manifest with it). */
export function buildVersion(repoRoot) {
  const cmake = fs.readFileSync(path.join(repoRoot, "native/CMakeLists.txt"), "utf8");
  return /project\(kiru VERSION ([0-9.]+)/.exec(cmake)?.[1] ?? "0.0.0";
}

/** Every route of the fake backend; `between_ms` paces the streams so a person sees them grow. */
export function backendRoutes({ version, betweenMs = 80 }) {
  const noteSummary = {
    title: CONVERSATION.noteTitle,
    content: `<h2>Summary</h2><p>The team reviewed the launch plan.</p><ul><li>Release ships on Friday.</li><li>Last review on Thursday.</li></ul>`,
  };
  return [
    { method: "POST", path: "/api/auth/electron/exchange", body: { token: WORLD_TOKEN } },
    { method: "POST", path: "/api/auth/electron/refresh", body: { token: WORLD_TOKEN } },
    { method: "GET", path: "/api/auth/get-session", body: { user: WORLD_USER } },
    { method: "GET", path: "/api/usage", body: USAGE },
    { method: "POST", path: "/api/ai/openai/realtime-session", body: { client_secret: { value: "sandbox-secret" }, reservationId: "sandbox-reservation" } },
    { method: "POST", path: "/api/ai/openai/realtime-session/usage", body: { ok: true } },
    {
      method: "POST",
      path: "/api/ai/openai/question-detection",
      sse: [
        { type: "answer_delta", delta: listenAnswer() },
        { type: "completed", response: { selectionVersion: 6, content: JSON.stringify({ question: CONVERSATION.question, answer: listenAnswer() }) } },
      ],
      between_ms: betweenMs,
    },
    // A session's note shares the chat path with Ask; its prompt names the citation tag.
    { method: "POST", path: "/api/ai/openai/stream", when_body_contains: "kiru-ref", sse: [delta(JSON.stringify(noteSummary)), "[DONE]"] },
    { method: "POST", path: "/api/ai/openai/stream", sse: [...ASK_ANSWER_MARKDOWN.map(delta), "[DONE]"], between_ms: betweenMs },
    { method: "POST", path: "/api/ai/claude/stream", sse: [...ASK_ANSWER_MARKDOWN.map(delta), "[DONE]"], between_ms: betweenMs },
    { method: "POST", path: "/api/ai/openai/vision", sse: [...VISION_ANSWER_MARKDOWN.map(delta), "[DONE]"], between_ms: betweenMs },
    { method: "POST", path: "/api/listen/context/summarize", body: { summary: "A product manager preparing a release review." } },
    { method: "GET", path: "/latest.json", body: updateManifest(version) },
  ];
}

export const REALTIME_SCRIPT = { on_connect: [{ type: "session.created", session: {} }], on_event: {} };

/** One spoken turn as the provider reports it: speech, a delta, the final text, silence. */
function turn(itemId, text) {
  return [
    { type: "input_audio_buffer.speech_started", item_id: itemId },
    { type: "conversation.item.input_audio_transcription.delta", item_id: itemId, content_index: 0, delta: text.slice(0, 16) },
    { type: "conversation.item.input_audio_transcription.completed", item_id: itemId, content_index: 0, transcript: text },
    { type: "input_audio_buffer.speech_stopped", item_id: itemId },
  ];
}

/** The conversation's turns, each a list of realtime events; the last one holds the question. */
export function conversationTurns(run = 0) {
  return CONVERSATION.lines.map((line, i) => turn(`item-${run}-${i}`, line));
}

/** Whether a PulseAudio server answers here already. */
function soundServerRuns(env) {
  try {
    execFileSync("pactl", ["info"], { env, stdio: "ignore", timeout: 5_000 });
    return true;
  } catch {
    return false;
  }
}

/**
 * Starts the world in `dir`. `privateSound`: "always" (tests: a server of their own), or
 * "when-missing" (the sandbox: the machine's own server when one runs). Returns
 * { env (what the app runs with), backend, realtime, offerUpdate(), playConversation(), stop() }.
 */
export async function startWorld({ dir, repoRoot, privateSound = "always", betweenMs = 80 }) {
  const version = buildVersion(repoRoot);
  const started = [];
  try {
    const backend = await startFakeBackend(backendRoutes({ version, betweenMs }), dir);
    started.push(async () => backend.stop());
    const realtime = await startFakeRealtime(REALTIME_SCRIPT, dir);
    started.push(async () => realtime.stop());
    let pulse = null;
    if (privateSound === "always" || !soundServerRuns(process.env)) {
      pulse = await startPulseServer();
      started.push(() => pulse.stop());
      // Something on the microphone, so the session's audio flows.
      pulse.playTone("mic", 440, 0.2);
    }
    let runs = 0;
    return {
      env: {
        KIRU_API_URL_DEV: backend.base,
        KIRU_REALTIME_URL_DEV: realtime.origin,
        KIRU_DEV_AUTH_TOKEN: WORLD_TOKEN,
        KIRU_UPDATER_ENDPOINT_DEV: `${backend.base}/latest.json`,
        ...(pulse?.env ?? {}),
      },
      backend,
      realtime,
      /** From now on the update check finds a newer version. */
      offerUpdate: () => backend.setRoutes([{ method: "GET", path: "/latest.json", body: updateManifest(OFFERED_VERSION) }]),
      /**
       * Plays the conversation on the latest realtime connection: each turn, then `pauseMs`.
       * Resolves once every turn went out; the answer comes from question detection.
       */
      playConversation: async ({ pauseMs = 0 } = {}) => {
        const turns = conversationTurns(runs++);
        for (const events of turns) {
          await realtime.send(events);
          if (pauseMs > 0) await new Promise((resolve) => setTimeout(resolve, pauseMs));
        }
      },
      stop: async () => {
        for (const stop of started.reverse()) await stop();
      },
    };
  } catch (error) {
    for (const stop of started.reverse()) await stop();
    throw error;
  }
}

/** A returning user's settings in `home`: the tutorial seen, so the app runs through to its bar. */
export function seedReturningUser(home, settings = {}) {
  const data = path.join(home, ".local/share/com.kiru.app");
  const file = path.join(data, "kiru-settings.json");
  if (fs.existsSync(file)) return;
  fs.mkdirSync(data, { recursive: true });
  fs.writeFileSync(file, JSON.stringify({ settings: { hasSeenTutorial: true, ...settings } }));
}
