/*
 * Checks a request for a Mail draft and has osascript open it. compose reads both address lists
 * through addr_list, which puts each entry through valid_address, then checks subject and body;
 * the first failure ends the request before anything is run. What passes goes to kScript as
 * separate arguments, each address list packed into one by joined. The outcome is turned into a
 * plain ok or one of a few fixed messages, so the script's own error text is not passed on.
 */
#include "src/mail.h"

#include <iostream>

#include "src/bridge_text.h"

namespace mail {

namespace {

using nlohmann::json;

constexpr size_t kMostRecipients = 50;
constexpr size_t kMostAddressChars = 254;
constexpr size_t kMostSubjectChars = 250;
constexpr size_t kMostBodyChars = 20000;

bool forbidden_in_address(char32_t c) {
  if (bridge::is_white_space(c) || bridge::is_control(c)) return true;
  // The literal's closing zero is part of the range, hence the f != 0 test.
  for (char32_t f : U"\"'<>,;()[]\\:")
    if (f != 0 && c == f) return true;
  return false;
}

// One address per line, as the script splits the argument into paragraphs. A checked address holds
// no white space, so no line break can fall inside one. An empty list gives "", which the script
// takes as no cc.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

}  // namespace

const std::string_view kScript =
    "on run argv\n"
    "set theSubject to item 1 of argv\n"
    "set theBody to item 2 of argv\n"
    "set toList to paragraphs of (item 3 of argv)\n"
    "set ccList to {}\n"
    "if (count of argv) > 3 then\n"
    "if (item 4 of argv) is not \"\" then set ccList to paragraphs of (item 4 of argv)\n"
    "end if\n"
    "tell application \"Mail\"\n"
    "set newMessage to make new outgoing message with properties {subject:theSubject, content:theBody, visible:true}\n"
    "tell newMessage\n"
    "repeat with anAddress in toList\n"
    "if (contents of anAddress) is not \"\" then make new to recipient at end of to recipients with properties "
    "{address:(contents of anAddress)}\n"
    "end repeat\n"
    "repeat with anAddress in ccList\n"
    "if (contents of anAddress) is not \"\" then make new cc recipient at end of cc recipients with properties "
    "{address:(contents of anAddress)}\n"
    "end repeat\n"
    "end tell\n"
    "activate\n"
    "end tell\n"
    "end run";

bool valid_address(std::string_view address) {
  if (bridge::char_count(address) > kMostAddressChars) return false;
  bool clean = true;
  // clean is set anew for each character, so the verdict relies on the walk ending at the first
  // false.
  bridge::for_each_char(address, [&](char32_t c, size_t, size_t) { return clean = !forbidden_in_address(c); });
  if (!clean) return false;
  const size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0 || address.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view domain = address.substr(at + 1);
  return !domain.empty() && domain.find('.') != std::string_view::npos && !domain.starts_with('.') &&
         !domain.ends_with('.') && domain.find("..") == std::string_view::npos;
}

shell::Result<std::vector<std::string>> addr_list(const json& payload, std::string_view key, bool required) {
  const std::string not_a_list = "\"" + std::string(key) + "\" must be a list of addresses.";
  const auto it = payload.is_object() ? payload.find(key) : payload.end();
  // The order matters: it may be dereferenced only once the payload is known to be an object that
  // holds the key. A missing or null list is an error only when required.
  if (!payload.is_object() || it == payload.end() || it->is_null()) {
    if (required) return shell::fail(not_a_list);
    return std::vector<std::string>{};
  }
  if (!it->is_array()) return shell::fail(not_a_list);
  if (required && it->empty()) return shell::fail("No recipient.");
  if (it->size() > kMostRecipients) return shell::fail("Too many recipients.");
  std::vector<std::string> addresses;
  for (const auto& item : *it) {
    if (!item.is_string()) return shell::fail("Recipient must be text.");
    std::string address = bridge::trim(item.get_ref<const std::string&>());
    // One bad address refuses the whole list, so a draft is not opened with some recipients left
    // out.
    if (!valid_address(address)) return shell::fail("Invalid recipient address.");
    addresses.push_back(std::move(address));
  }
  return addresses;
}

bridge::Answer compose(const json& payload, const bridge::Env& env) {
  const auto to = addr_list(payload, "to", true);
  if (!to) return bridge::deny(to.error());
  const auto cc = addr_list(payload, "cc", false);
  if (!cc) return bridge::deny(cc.error());
  const std::string subject = bridge::s(payload, "subject");
  const std::string body = bridge::s(payload, "body");
  if (subject.find_first_of("\r\n") != std::string::npos) return bridge::deny("Subject must be one line.");
  if (bridge::char_count(subject) > kMostSubjectChars) return bridge::deny("Subject is too long.");
  if (bridge::char_count(body) > kMostBodyChars) return bridge::deny("Message is too long.");

  // "--" ends osascript's own options: a subject beginning with "-" is the script's.
  const bridge::Answer ran =
      env.run("/usr/bin/osascript", {"-e", std::string(kScript), "--", subject, body, joined(*to), joined(*cc)}, 15);
  if (ran.value("ok", false)) {
    std::cerr << "mail.compose: draft opened" << std::endl;
    return bridge::Answer{{"ok", true}};
  }
  if (const auto error = ran.find("error");
      error != ran.end() && error->is_string() && error->get_ref<const std::string&>().starts_with("timed out"))
    return bridge::deny("Mail took too long to respond");
  const auto err = ran.find("stderr");
  // Lower-cased so that the words below match however they were written. A missing or non-text
  // stderr counts as empty and ends in the general message.
  const std::string said = bridge::lower(err != ran.end() && err->is_string() ? err->get<std::string>() : "");
  const auto has = [&](std::string_view words) { return said.find(words) != std::string::npos; };
  // The permission texts are tried first, so output that matches both groups is reported as a
  // permission problem.
  if (has("-1743") || has("not authorized") || has("not allowed")) return bridge::deny("automation permission denied");
  if (has("no account") || has("can't get account") || has("-1728")) return bridge::deny("Mail.app has no account");
  return bridge::deny("couldn't open a Mail draft");
}

}  // namespace mail
