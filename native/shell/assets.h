// The embedded asset table: every file of src/ named in the manifest,
// brotli-compressed at build time, indexed by a perfect hash on its key.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

struct Asset {
  std::string key;           // the key that was found, e.g. "/dashboard.html"
  std::string body;          // decompressed bytes
  std::string content_type;  // from the key's extension and the bytes
};

// Serves a request path: strips query and fragment, removes one trailing
// "/", percent-decodes (invalid UTF-8 replaced), then tries the path as is,
// + ".html", + "/index.html", then "/index.html".
std::optional<Asset> serve(std::string_view request_path);

// The same resolution over any key set, for the rules alone.
std::optional<std::string> resolve(std::string_view request_path, const std::function<bool(std::string_view)>& has_key);

// The request path as a key: query, fragment and one trailing "/" removed,
// percent-decoded; "" becomes "/index.html".
std::string normalize_path(std::string_view request_path);

// Exact-key access to the table.
bool has_key(std::string_view key);
std::optional<std::string> read(std::string_view key);
std::vector<std::string> keys();

std::string content_type_for(std::string_view key, std::string_view body);

}  // namespace assets
