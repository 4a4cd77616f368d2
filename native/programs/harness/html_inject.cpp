/*
 * Builds a copy of an HTML page with an inline script placed as early as the markup allows. The
 * position comes from a plain text scan that ignores ASCII case, not from an HTML parser.
 */
#include "programs/harness/html_inject.h"

#include <cctype>

namespace harness {
namespace {

// The cast matters because tolower is undefined for negative values, which a plain char holds for
// bytes above 127.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Index of `word` in `text` from `from`, ignoring ASCII case; npos when none.
size_t find_nocase(std::string_view text, std::string_view word, size_t from = 0) {
  for (size_t i = from; i + word.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < word.size() && lower(text[i + k]) == lower(word[k])) ++k;
    if (k == word.size()) return i;
  }
  return std::string_view::npos;
}

// Where the script goes: just past the <head ...> tag ("<header" is not one).
size_t insertion_point(std::string_view html) {
  for (size_t at = find_nocase(html, "<head"); at != std::string_view::npos; at = find_nocase(html, "<head", at + 1)) {
    // Five is the length of "<head". In "<head><title>" the next character is ">", so the script
    // goes in at 6; in "<header>" it is "e" and the search moves on.
    size_t after = at + 5;
    if (after >= html.size()) break;
    char c = html[after];
    if (c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c))) {
      size_t close = html.find('>', after);
      return close == std::string_view::npos ? html.size() : close + 1;
    }
  }
  size_t start = html.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos && find_nocase(html.substr(start, 9), "<!doctype") == 0) {
    size_t close = html.find('>', start);
    if (close != std::string_view::npos) return close + 1;
  }
  return 0;
}

}  // namespace

std::optional<std::string> with_head_script(std::string_view html, std::string_view script) {
  if (find_nocase(script, "</script") != std::string_view::npos) return std::nullopt;
  size_t at = insertion_point(html);
  std::string out;
  // 17 is "<script>" (8) plus "</script>" (9).
  out.reserve(html.size() + script.size() + 17);
  out.append(html.substr(0, at));
  out.append("<script>").append(script).append("</script>");
  out.append(html.substr(at));
  return out;
}

}  // namespace harness
