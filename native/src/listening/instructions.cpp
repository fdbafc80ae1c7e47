/*
 * Builds the two things a listening session is configured with: the instruction text for the model
 * and the JSON message that carries session settings. The text is a list of lines, gathered in a
 * fixed order from constant wording and whatever the optional context and documents supply, then
 * joined with line breaks. The message takes instructions as plain text and does not build them
 * itself, so the two functions can be used apart. Neither keeps state between calls.
 */
#include "listening/instructions.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kiru::realtime {
namespace {

// Sent in this order at the top of every instruction text. Neighbouring literals without a comma
// form one line, so the pieces need their trailing spaces, and a dropped comma would merge two
// rules into one.
constexpr std::string_view kFixedLines[] = {
    "You are a real-time copilot helping the USER answer or solve the other speaker's task.",
    "Do not act as the interviewer. Start directly with the useful answer, without announcing it.",
    "Preserve the requested operation, inputs, outputs, quantities, negations and exclusions. Background examples "
    "are not requirements. Do not invent requirements or replace a technical task with generic advice about its "
    "theme.",
    "Give a concrete solution, not a promise to investigate. For algorithm design or coding tasks, briefly explain "
    "the approach, provide a compact working implementation in a fenced code block, and give its time and space "
    "complexity. Use JavaScript by default when neither the conversation nor the supplied context specifies a "
    "programming language. An explicit language in the current task takes precedence over a context preference. "
    "Respect requests for explanation only or pseudocode instead of code. State material ambiguities rather than "
    "silently guessing. For personal experience, use supplied facts and never invent achievements.",
    "Keep the answer concise but sufficient for the task. Use bold sparingly for genuinely useful terms. Do not "
    "force an introduction, a fixed number of bullets or a concluding slogan. Never add generic labels "
    "Introduction, Content, Conclusion.",
};

constexpr std::string_view kStructuredLine =
    "Presentation preference: easy to scan. Use meaningful task-specific headings, ordered steps or bullets where "
    "helpful. Let the problem determine the structure; do not force an opening/bullets/closing template.";
constexpr std::string_view kNaturalLine =
    "Presentation preference: conversational prose, ready to say aloud. Prefer short paragraphs. Keep any notation "
    "or code that the task actually requires; presentation must not remove essential reasoning.";
// Also the fallback for a style that is absent or not recognised, so exactly one presentation line
// is present in each text.
constexpr std::string_view kAutomaticLine =
    "Presentation: choose the most useful structure for THIS task automatically. Use spoken prose for a "
    "conversational interview answer, steps and working code for an algorithm, a compact comparison for a "
    "trade-off, or decisions/actions for a meeting. Combine formats only when useful; simple questions may need "
    "only one direct paragraph.";

constexpr std::string_view kSimpleVocabularyLine =
    "Vocabulary: use only the simplest, most common English words (roughly CEFR A2 level) \u2014 words a beginner "
    "already knows. No advanced, technical, academic, or business vocabulary, no idioms, no phrasal verbs, no rare "
    "synonyms. If you're unsure whether a word is simple enough, pick a simpler one. For example, say 'use' not "
    "'utilize', 'help' not 'facilitate', 'make better' not 'optimize', 'use more' not 'leverage', 'show' not "
    "'demonstrate', 'because' not 'due to the fact that'. Sentence structure must also stay simple: short, direct "
    "sentences, one idea each (subject-verb-object), no subordinate clauses, no passive voice. Use 'but' and 'so', "
    "never formal connectors like 'however', 'nevertheless', 'consequently', or 'furthermore'.";
constexpr std::string_view kIntermediateVocabularyLine =
    "Vocabulary: use natural, everyday professional vocabulary (roughly CEFR B2 level).";
constexpr std::string_view kAdvancedVocabularyLine =
    "Vocabulary: use precise, sophisticated vocabulary (roughly CEFR C1 level) where it fits naturally, while "
    "staying concise and spoken-style.";

constexpr std::string_view kLongLine =
    "Length: give a fuller, more developed answer than usual \u2014 add relevant detail, a brief example, or a short "
    "explanation of the 'why' behind the answer, while still staying spoken-style and on-topic.";
// Makes an exception for coding tasks because the fixed lines demand an implementation and its
// complexity; without it the two rules would conflict.
constexpr std::string_view kShortLine =
    "Length: keep prose very brief \u2014 1 to 2 sentences, just the core answer. For coding tasks retain the compact "
    "implementation and complexity; shorten explanation rather than omit required code.";

// Ends in a line break, so the documents start on a line of their own, whereas the screen text
// follows kScreenLine on the same line.
constexpr std::string_view kDocumentsLine =
    "The USER's resume/background (use this to answer questions about their experience, e.g. \"tell me about "
    "yourself\"):\n";
constexpr std::string_view kScreenLine = "What's currently visible on the user's screen: ";
// Speaks of the Context and Key topics "above", so it has to be added after those lines.
constexpr std::string_view kSameLanguageLine =
    "Always answer in the same language the other speaker just used, regardless of the language of the "
    "Context/Key topics above.";

// The comparison is exact: "Simple" or "simple " does not match "simple", and an absent value
// matches nothing.
bool is(const std::optional<std::string>& value, std::string_view word) { return value && *value == word; }

// Treats absent and empty alike but does not trim, so a value of only spaces counts as filled.
bool non_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

// With neither context nor documents the result is eight lines: five fixed ones, "Conversation
// mode: general.", the automatic presentation line and the same-language line. Each context field
// adds its line independently of the others, and documents are added even without a context.
std::string build_listen_instructions(const std::optional<ListenContext>& context,
                                      const std::optional<std::string>& documents) {
  std::vector<std::string> lines(std::begin(kFixedLines), std::end(kFixedLines));
  const std::string mode = context && context->mode ? *context->mode : std::string("general");
  lines.push_back(fmt::format("Conversation mode: {}.", mode));

  // Null without a context, which sends the chain below to its automatic branch.
  const auto* style = context ? &context->response_style : nullptr;
  if (style && is(*style, "structured")) lines.emplace_back(kStructuredLine);
  else if (style && is(*style, "natural")) lines.emplace_back(kNaturalLine);
  else lines.emplace_back(kAutomaticLine);

  if (context) {
    // Unlike the style, an unknown or absent level adds no line at all, and the same holds for the
    // length below.
    if (is(context->vocabulary_level, "simple")) lines.emplace_back(kSimpleVocabularyLine);
    else if (is(context->vocabulary_level, "intermediate")) lines.emplace_back(kIntermediateVocabularyLine);
    else if (is(context->vocabulary_level, "advanced")) lines.emplace_back(kAdvancedVocabularyLine);

    if (is(context->response_length, "long")) lines.emplace_back(kLongLine);
    else if (is(context->response_length, "short")) lines.emplace_back(kShortLine);

    if (non_empty(context->description)) lines.push_back("Context: " + *context->description);
    // Two keywords "cache" and "index" become "Key topics: cache, index". An empty list is
    // skipped, so no bare label is left behind.
    if (context->keywords && !context->keywords->empty())
      lines.push_back(fmt::format("Key topics: {}", fmt::join(*context->keywords, ", ")));
  }
  if (non_empty(documents)) lines.push_back(std::string(kDocumentsLine) + *documents);
  if (context && non_empty(context->screen_context)) lines.push_back(std::string(kScreenLine) + *context->screen_context);

  // Absent, empty and "auto" all mean no translation. Any other value counts as a target and is
  // put into the text as given, without a check against known languages.
  const bool translating = context && non_empty(context->language) && *context->language != "auto";
  if (!translating) {
    // Left out when translating, because a demand to answer only in the speaker's language would
    // contradict the translated sections.
    lines.emplace_back(kSameLanguageLine);
  } else {
    const std::string& target = *context->language;
    lines.push_back(fmt::format("Translation mode is enabled with target language: {}.", target));
    // Each marker stands alone on its line with the instruction for its section directly below.
    // The number in this sentence has to match the markers that follow.
    lines.emplace_back("Return exactly four sections using these markers and no other section labels:");
    lines.emplace_back("[ORIGINAL_QUESTION]");
    lines.emplace_back("Write the other speaker's question in the conversation's original language.");
    lines.emplace_back("[ORIGINAL_ANSWER]");
    lines.emplace_back("Write the user's answer in the conversation's original language.");
    lines.emplace_back("[TRANSLATED_QUESTION]");
    lines.push_back(fmt::format("Translate the question to {}.", target));
    lines.emplace_back("[TRANSLATED_ANSWER]");
    lines.push_back(fmt::format("Translate the answer to {}.", target));
    // Covers the case where source and target language are the same, in which the model might
    // otherwise leave the translated sections empty.
    lines.push_back(
        fmt::format("If the original conversation is already in {}, still fill both translated sections in {}.",
                    target, target));
  }
  // The lines go in as an argument, not as the format string, so braces in documents or screen
  // text come out unchanged. There is no line break after the last line.
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Braced lists become JSON objects here only because every element is a pair starting with a
// string. Adding an element of another shape would silently turn that object into an array.
nlohmann::json build_session_update(std::string_view instructions, const std::vector<std::string>& languages) {
  nlohmann::json transcription = {{"model", "gpt-live-transcribe"}};
  // Without languages the member is left out altogether, not sent as an empty list.
  if (!languages.empty()) transcription["languages"] = languages;
  // The rate matches the 24,000 Hz default of SystemAudioSource, so the two have to change
  // together. At that rate the 1300 ms of silence are 31,200 samples and the 500 ms of prefix
  // 12,000. With create_response off, the end of a spoken turn does not start an answer by itself.
  nlohmann::json input = {
      {"format", {{"type", "audio/pcm"}, {"rate", 24000}}},
      {"turn_detection",
       {{"type", "server_vad"},
        {"threshold", 0.5},
        {"prefix_padding_ms", 500},
        {"silence_duration_ms", 1300},
        {"create_response", false},
        {"interrupt_response", false}}},
      {"transcription", std::move(transcription)},
  };
  // array() is spelled out so that output_modalities stays an array without relying on how a
  // one-element braced list is read.
  nlohmann::json session = {
      {"type", "realtime"},
      {"output_modalities", nlohmann::json::array({"text"})},
      {"audio",
       {{"input", std::move(input)},
        {"output", {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}}, {"voice", "alloy"}}}}},
  };
  // Empty instructions leave the member out, so the message then carries only the audio and output
  // settings.
  if (!instructions.empty()) session["instructions"] = std::string(instructions);
  return {{"type", "session.update"}, {"session", std::move(session)}};
}

}  // namespace kiru::realtime
