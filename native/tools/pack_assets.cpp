// Packs the page folder into the program's embedded asset table.
//
//   pack_assets <page_dir> <manifest> <out_dir>
//
// Every file the manifest names becomes one brotli stream in assets.blob,
// keyed by its path with a leading "/". Writes, in out_dir:
//   assets_index.gperf  perfect-hash input: key -> entry number
//   assets_table.inc    the entries: key, offset, size, decompressed size, type
//   assets.blob         the streams, back to back, in manifest order
//   assets_blob.S       links assets.blob into .rodata
// Refuses (and writes nothing) when the manifest and the folder disagree, so
// no page file is ever left out or made up.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_types.h"
#include "shell/result.h"

namespace fs = std::filesystem;

namespace {

struct Listed {
  std::string path;  // relative to the page folder
  int line;
};

struct Packed {
  std::string key;
  std::size_t offset, size, raw_size;
  std::string_view type;
};

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::optional<std::string> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(s).str();
}

bool write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

// Backup copies lying next to the pages are never shipped.
bool is_backup(std::string_view name) { return name.find(".bak-") != std::string_view::npos; }

std::vector<Listed> parse_manifest(std::string_view text) {
  std::vector<Listed> out;
  int line_no = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    ++line_no;
    if (line.empty() || line.front() == '#') continue;
    out.push_back({std::string(line), line_no});
  }
  return out;
}

// Fails with why a manifest path cannot be a key.
shell::Status usable_path(std::string_view path) {
  if (path.front() == '/') return shell::fail("starts with \"/\"; paths are relative to the page folder");
  if (path.back() == '/') return shell::fail("ends with \"/\"; name files, not folders");
  std::string_view rest = path;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty()) return shell::fail("has an empty path segment");
    if (part == "..") return shell::fail("contains \"..\"");
    if (part == ".") return shell::fail("contains \".\"");
    if (slash == std::string_view::npos) {
      if (is_backup(part)) return shell::fail("is a backup file (\".bak-\"), which is never packed");
      return {};
    }
    rest = rest.substr(slash + 1);
  }
}

std::vector<std::string> check(const fs::path& page_dir, const std::string& manifest_name,
                               const std::vector<Listed>& listed) {
  std::vector<std::string> errors;
  const auto at = [&](const Listed& l) { return manifest_name + ":" + std::to_string(l.line) + ": "; };

  if (listed.empty()) errors.push_back(manifest_name + ": lists no files");
  std::map<std::string, int> seen;  // path -> first line
  for (const Listed& l : listed) {
    if (const auto usable = usable_path(l.path); !usable) {
      errors.push_back(at(l) + "\"" + l.path + "\" " + usable.error());
      continue;
    }
    if (const auto [it, fresh] = seen.emplace(l.path, l.line); !fresh) {
      errors.push_back(at(l) + "\"" + l.path + "\" is listed twice (first on line " + std::to_string(it->second) + ")");
      continue;
    }
    const fs::path file = page_dir / l.path;
    std::error_code ec;
    if (!fs::exists(file, ec)) errors.push_back(at(l) + "\"" + l.path + "\" is missing: no file " + file.string());
    else if (!fs::is_regular_file(file, ec))
      errors.push_back(at(l) + "\"" + l.path + "\" is not a regular file: " + file.string());
  }

  std::vector<std::string> unlisted;
  std::error_code ec;
  fs::recursive_directory_iterator it(page_dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) || is_backup(it->path().filename().string())) continue;
    const std::string rel = it->path().lexically_relative(page_dir).generic_string();
    if (!seen.contains(rel)) unlisted.push_back(rel);
  }
  if (ec) errors.push_back(page_dir.string() + ": cannot read the page folder: " + ec.message());
  std::sort(unlisted.begin(), unlisted.end());
  for (const std::string& rel : unlisted)
    errors.push_back((page_dir / rel).string() + ": not listed in " + manifest_name + " (add it, or remove the file)");
  return errors;
}

std::optional<std::string> compress(std::string_view raw) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  if (size == 0) return std::nullopt;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  return out;
}

// A double-quoted literal that C++, gperf and the assembler all read the same
// way: anything but plain printable ASCII as a three-digit octal escape.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += ch;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    }
  }
  return out + "\"";
}

std::string index_source(const std::vector<Packed>& entries) {
  std::string s =
      "%{\n"
      "// Generated by pack_assets from the asset manifest; do not edit.\n"
      "%}\n"
      "%language=C++\n"
      "%define class-name AssetIndex\n"
      "%define lookup-function-name find\n"
      "%struct-type\n"
      "%readonly-tables\n"
      "%compare-lengths\n"
      "struct AssetSlot { const char* name; unsigned int entry; };\n"
      "%%\n";
  for (std::size_t i = 0; i < entries.size(); ++i) s += literal(entries[i].key) + ", " + std::to_string(i) + "\n";
  return s + "%%\n";
}

std::string table_source(const std::vector<Packed>& entries) {
  std::string s =
      "// Generated by pack_assets from the asset manifest; do not edit.\n"
      "// key, offset, size, decompressed size, content type\n"
      "constexpr Entry kEntries[] = {\n";
  for (const Packed& e : entries)
    s += "    {" + literal(e.key) + ", " + std::to_string(e.offset) + ", " + std::to_string(e.size) + ", " +
         std::to_string(e.raw_size) + ", " + literal(e.type) + "},\n";
  return s + "};\n";
}

std::string blob_source(const fs::path& blob) {
  return "/* Generated by pack_assets; do not edit. */\n"
         "  .section .rodata\n"
         "  .balign 16\n"
         "  .globl tembrolin_assets_blob\n"
         "  .hidden tembrolin_assets_blob\n"
         "  .type tembrolin_assets_blob, @object\n"
         "tembrolin_assets_blob:\n"
         "  .incbin " +
         literal(blob.string()) +
         "\n"
         "  .globl tembrolin_assets_blob_end\n"
         "  .hidden tembrolin_assets_blob_end\n"
         "tembrolin_assets_blob_end:\n"
         "  .size tembrolin_assets_blob, tembrolin_assets_blob_end - tembrolin_assets_blob\n"
         "  .section .note.GNU-stack,\"\",@progbits\n";
}

int fail(const std::vector<std::string>& errors) {
  for (const std::string& e : errors) std::cerr << "pack_assets: " << e << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: pack_assets <page_dir> <manifest> <out_dir>\n";
    return 2;
  }
  const fs::path page_dir = fs::absolute(argv[1]).lexically_normal();
  const fs::path manifest = argv[2];
  const fs::path out_dir = fs::absolute(argv[3]).lexically_normal();

  const auto manifest_text = read_bytes(manifest);
  if (!manifest_text) return fail({manifest.string() + ": cannot read the manifest"});
  std::error_code ec;
  if (!fs::is_directory(page_dir, ec)) return fail({page_dir.string() + ": the page folder does not exist"});

  const std::vector<Listed> listed = parse_manifest(*manifest_text);
  if (auto errors = check(page_dir, manifest.string(), listed); !errors.empty()) return fail(errors);

  std::vector<Packed> entries;
  std::string blob;
  for (const Listed& l : listed) {
    const auto raw = read_bytes(page_dir / l.path);
    if (!raw) return fail({(page_dir / l.path).string() + ": cannot read"});
    const auto packed = compress(*raw);
    if (!packed) return fail({(page_dir / l.path).string() + ": brotli compression failed"});
    std::string key = "/" + l.path;
    const std::string_view type = assets::media_type(key, *raw);
    entries.push_back({std::move(key), blob.size(), packed->size(), raw->size(), type});
    blob += *packed;
  }

  fs::create_directories(out_dir, ec);
  const fs::path blob_path = out_dir / "assets.blob";
  const std::pair<fs::path, std::string> outputs[] = {
      {blob_path, blob},
      {out_dir / "assets_index.gperf", index_source(entries)},
      {out_dir / "assets_table.inc", table_source(entries)},
      {out_dir / "assets_blob.S", blob_source(blob_path)},
  };
  for (const auto& [path, bytes] : outputs)
    if (!write_bytes(path, bytes)) return fail({path.string() + ": cannot write"});
  return 0;
}
