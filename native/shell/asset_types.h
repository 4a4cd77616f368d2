// The content type of an embedded file: by its key's extension, or by its
// bytes when the extension is unknown. The packer stores it in the table and
// the run time exposes the same rule, so the two cannot drift apart.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "shell/utf8.h"

namespace assets {

inline std::string_view media_type(std::string_view key, std::string_view body) {
  static constexpr std::pair<std::string_view, std::string_view> by_extension[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"svg", "image/svg+xml"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"ico", "image/x-icon"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"moc3", "application/octet-stream"},
  };

  // The extension of the last path segment only: "/a.d/readme" has none.
  const std::string_view name = key.substr(key.rfind('/') + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [e, type] : by_extension)
      if (e == ext) return type;
  }

  if (body.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (body.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (body.starts_with("GIF87a") || body.starts_with("GIF89a")) return "image/gif";
  if (body.find('\0') == std::string_view::npos && utf8::is_valid(body)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace assets
