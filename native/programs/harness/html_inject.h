// Puts the page bridge script into a served HTML document, ahead of every
// script of the page, as the webview does with a document-start script.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace harness {

// `html` with an inline <script> holding `script` right after the <head>
// tag; without a head, after the doctype (a script before it would switch
// the page to quirks mode) or else at the very start. None when the script
// cannot sit inside a <script> element (it contains "</script").
std::optional<std::string> with_head_script(std::string_view html, std::string_view script);

}  // namespace harness
