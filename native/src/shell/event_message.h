#pragma once
// The text a pushed event reaches a page as: the bridge's message
// {"event","payload","target"} and the script that hands it to the page's
// dispatcher as a string (bridge.js parses it). Written from the payload's
// JSON text, so a payload already written as text is neither built as a
// document nor escaped once more into the message.

#include <optional>
#include <string>
#include <string_view>

namespace kiru::shell {

// `payload_json` is one JSON value as answer_text writes it; the target is
// the label an addressed event carries (null for every window).
std::string event_message(std::string_view event, std::string_view payload_json,
                          const std::optional<std::string>& target_label);

// The script that hands `message` to the page bridge, when the page has one.
std::string dispatch_script(std::string_view message);

}  // namespace kiru::shell
