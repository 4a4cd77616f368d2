#include "shell/assets.h"

#include <brotli/decode.h>

#include <cstdint>
#include <cstring>

#include "shell/asset_types.h"
#include "shell/utf8.h"

// The packed streams, linked in by assets_blob.S.
extern "C" const unsigned char tembrolin_assets_blob[];
extern "C" const unsigned char tembrolin_assets_blob_end[];

namespace assets {
namespace {

struct Entry {
  std::string_view key;
  std::size_t offset;    // into the blob
  std::size_t size;      // compressed
  std::size_t raw_size;  // decompressed
  std::string_view content_type;
};

#include "assets_table.inc"  // kEntries, in manifest order
// Generated hash code: with few keys it may ignore its string argument.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "assets_index.inc"  // AssetIndex::find: key -> entry number
#pragma GCC diagnostic pop

const Entry* find(std::string_view key) {
  // Compares lengths, then all bytes: no reliance on a terminating NUL.
  const AssetSlot* slot = AssetIndex::find(key.data(), key.size());
  return slot ? &kEntries[slot->entry] : nullptr;
}

std::optional<std::string> decompress(const Entry& e) {
  // The two symbols are separate arrays to the compiler, so the distance is taken on integers, not
  // pointers.
  const auto blob_size = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(tembrolin_assets_blob_end) -
                                                  reinterpret_cast<std::uintptr_t>(tembrolin_assets_blob));
  // Subtracting after the offset test avoids the wrap that offset + size could have.
  if (e.offset > blob_size || e.size > blob_size - e.offset) return std::nullopt;
  std::string body(e.raw_size, '\0');
  // Goes in as the room in the buffer and comes out as the bytes written. A stream that yields
  // fewer than raw_size counts as failed.
  std::size_t got = body.size();
  const auto result = BrotliDecoderDecompress(e.size, tembrolin_assets_blob + e.offset, &got,
                                              reinterpret_cast<std::uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || got != e.raw_size) return std::nullopt;
  return body;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string normalize_path(std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);

  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const int hi = path[i] == '%' && i + 2 < path.size() ? hex_value(path[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_value(path[i + 2]) : -1;
    if (lo >= 0) {
      bytes += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      bytes += path[i];  // a malformed escape stays as written
    }
  }

  std::string key = utf8::lossy(bytes);
  return key.empty() ? "/index.html" : key;
}

std::optional<std::string> resolve(std::string_view request_path,
                                   const std::function<bool(std::string_view)>& has_key) {
  const std::string path = normalize_path(request_path);
  // "/dashboard" finds "/dashboard.html" on the second try if no file has the bare name. Because
  // the index comes last, an unknown path gets that page, and nullopt means that even it is
  // absent.
  for (std::string candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")})
    if (has_key(candidate)) return candidate;
  return std::nullopt;
}

std::optional<Asset> serve(std::string_view request_path) {
  auto key = resolve(request_path, [](std::string_view k) { return find(k) != nullptr; });
  if (!key) return std::nullopt;
  // Not null: resolve() returned a key that this same lookup had just found.
  const Entry& entry = *find(*key);
  auto body = decompress(entry);
  if (!body) return std::nullopt;
  return Asset{std::move(*key), std::move(*body), std::string(entry.content_type)};
}

bool has_key(std::string_view key) { return find(key) != nullptr; }

std::optional<std::string> read(std::string_view key) {
  const Entry* entry = find(key);
  if (!entry) return std::nullopt;
  return decompress(*entry);
}

std::vector<std::string> keys() {
  std::vector<std::string> out;
  for (const Entry& e : kEntries) out.emplace_back(e.key);
  return out;
}

std::string content_type_for(std::string_view key, std::string_view body) { return std::string(media_type(key, body)); }

}  // namespace assets
