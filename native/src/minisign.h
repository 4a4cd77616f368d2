// minisign public keys and signatures, and checking a file against them
// (Ed25519 over the file's BLAKE2b-512 hash, and over the trusted comment).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  // False for the legacy form, which signs the file itself instead of its hash.
  bool prehashed = true;
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> comment_signature{};
};

using FileHash = std::array<uint8_t, 64>;

// The two-line key file ("untrusted comment: ..." and the key), or why it is not one.
shell::Result<PublicKey> parse_public_key(std::string_view file);
// The four-line signature file, or why it is not one.
shell::Result<Signature> parse_signature(std::string_view file);

// Standard base64, whitespace around it ignored.
shell::Result<std::string> base64_decode(std::string_view text);
// The key id as minisign prints it ("8C62D7681B285102").
std::string key_id_text(const KeyId& id);

// The BLAKE2b-512 hash of a file fed to it piece by piece.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void update(std::string_view piece);
  FileHash finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Done when `signature` is of the accepted kind and names `key`, so that
// verify() can judge the file; else why not. Legacy signatures are refused:
// release packages are signed hashed, which lets a download be checked as it
// streams in.
shell::Status check_signer(const PublicKey& key, const Signature& signature);

// Done when `signature` is `key`'s over the file of `hash` and over its
// trusted comment; else why not (check_signer's reasons first).
shell::Status verify(const PublicKey& key, const Signature& signature, const FileHash& hash);

}  // namespace minisign
