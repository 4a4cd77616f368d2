// Reading the JSON text of one page message, as both transports hand it over.
// JSON.stringify writes a lone UTF-16 surrogate (text cut in UTF-16 units,
// an emoji at the cut) as an escape that a strict reader refuses; it is read
// as U+FFFD instead, so such a message still reaches its command.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// `text` with each escape of a lone surrogate ("\ud800", a low one alone, a
// pair in the wrong order) written as "\ufffd"; none when it has none.
std::optional<std::string> mend_lone_surrogates(std::string_view text);

struct PageMessage {
  nlohmann::json value;  // discarded when the text is not JSON even so
  // The top-level "id" when the text is not JSON but its id came before the
  // fault, so that the sender can still be answered; else null.
  nlohmann::json id;
};

PageMessage read_page_message(std::string_view text);

}  // namespace shell
