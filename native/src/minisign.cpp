/*
 * Reads minisign public keys and signatures and checks a file's Ed25519 signature through
 * libsodium. The two parsers only take the text apart; nothing is proved until verify() has the
 * key, the signature and the file's hash. That hash comes from a Hasher, fed the file piece by
 * piece and then finished. Failures come back as results with a message, except that a Hasher
 * aborts if libsodium can't start.
 */
#include "src/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init() gives 1 when already initialised, so calling this repeatedly is fine.
bool sodium_ready() { return sodium_init() >= 0; }

// The lines of a small text file, without their "\n" or "\r\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. A final newline adds no empty line:
  // "a\nb\n" gives two lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Does no bounds check: callers first make sure that `from` holds at least `at` + N bytes.
template <size_t N>
void copy_into(std::array<uint8_t, N>& out, const std::string& from, size_t at) {
  std::memcpy(out.data(), from.data() + at, N);
}

}  // namespace

shell::Result<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && std::strchr(" \t\r\n", text.front())) text.remove_prefix(1);
  while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);
  if (!sodium_ready()) return shell::fail("the cryptography library did not start");
  // Room for the full groups of four plus a partial one: 56 characters reserve 45 bytes, of which
  // a public key fills 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so the end must be compared too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return shell::fail("not base64");
  out.resize(length);
  return out;
}

std::string key_id_text(const KeyId& id) {
  std::string text;
  char digits[3];
  // The id is stored lowest byte first and shown highest first: bytes 01 02 up to 08 read
  // "0807060504030201".
  for (size_t i = id.size(); i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", id[i]);
    text += digits;
  }
  return text;
}

shell::Result<PublicKey> parse_public_key(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return shell::fail("not a minisign public key");
  const auto bytes = base64_decode(lines[1]);
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key.
  if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0)
    return shell::fail("not a minisign Ed25519 public key");
  PublicKey key;
  copy_into(key.key_id, *bytes, 2);
  copy_into(key.key, *bytes, 10);
  return key;
}

shell::Result<Signature> parse_signature(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return shell::fail("not a minisign signature");
  const auto bytes = base64_decode(lines[1]);
  // Again 2 bytes of algorithm and 8 of key id, then 64 of signature.
  if (!bytes || bytes->size() != 74) return shell::fail("not a minisign signature");
  Signature sig;
  const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  // "ED" signs the file's hash, "Ed" the file itself. The second parses here but is refused by
  // check_signer().
  if (algorithm == "ED") {
    sig.prehashed = true;
  } else if (algorithm == "Ed") {
    sig.prehashed = false;
  } else {
    return shell::fail("a signature of an unknown algorithm");
  }
  copy_into(sig.key_id, *bytes, 2);
  copy_into(sig.signature, *bytes, 10);
  // Kept without its prefix, because the second signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto comment_sig = base64_decode(lines[3]);
  if (!comment_sig || comment_sig->size() != 64) return shell::fail("not a minisign signature");
  copy_into(sig.comment_signature, *comment_sig, 0);
  return sig;
}

struct Hasher::State {
  crypto_generichash_state hash;
};

Hasher::Hasher() : state_(std::make_unique<State>()) {
  if (!sodium_ready()) std::abort();
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defined here, where State is complete, as the unique_ptr needs to delete it.
Hasher::~Hasher() = default;

void Hasher::update(std::string_view piece) {
  crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

// Call once, after the last update(); the state can't be used for more data afterwards.
FileHash Hasher::finish() {
  FileHash out{};
  crypto_generichash_final(&state_->hash, out.data(), out.size());
  return out;
}

// Needs no hash, so it can run before the file is read. It compares only the kind and the ids.
shell::Status check_signer(const PublicKey& key, const Signature& signature) {
  if (!signature.prehashed) return shell::fail("the signature is of the legacy kind, which is not accepted");
  if (signature.key_id != key.key_id)
    return shell::fail("the signature is by key " + key_id_text(signature.key_id) + ", not by the trusted key " +
                       key_id_text(key.key_id));
  return {};
}

shell::Status verify(const PublicKey& key, const Signature& signature, const FileHash& hash) {
  if (!sodium_ready()) return shell::fail("the cryptography library did not start");
  if (auto signer = check_signer(key, signature); !signer) return signer;
  if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) != 0)
    return shell::fail("the signature does not match the file");
  // The second signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this very signature; one copied from another file's signature fails.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.comment_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0)
    return shell::fail("the signature's trusted comment has been changed");
  return {};
}

}  // namespace minisign
