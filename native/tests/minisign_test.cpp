// minisign signatures against vectors that minisign itself made.
#include "src/minisign.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/minisign_vectors.h"
#include "tests/result_text.h"

namespace {

// The file must be at least five bytes long, as substr throws when it starts past the end.
minisign::FileHash hash_of(std::string_view file) {
  minisign::Hasher hasher;
  // In two pieces, as a download arrives.
  hasher.update(file.substr(0, 5));
  hasher.update(file.substr(5));
  return hasher.finish();
}

// Changes the first occurrence only. `from` must occur in the text: otherwise find returns npos
// and replace throws, so a test cannot go on with an unchanged vector.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string s(text);
  s.replace(s.find(from), from.size(), to);
  return s;
}

TEST(Minisign, VerifiesOnlyTheSignedFileWithItsCommentByTheTrustedKey) {
  const std::string other_file = replaced(vectors::kFile, "0.7.3", "0.7.4");
  // Only the comment's text changes and both signature lines stay as they were, so the file still
  // matches and the refusal must come from the check on the comment.
  const std::string other_comment = replaced(vectors::kSignedByA, "timestamp:1790000000", "timestamp:1790000001");
  struct {
    const char* name;
    std::string_view key, signature, file;
    std::string error;
  } cases[] = {
      {"good", vectors::kKeyA, vectors::kSignedByA, vectors::kFile, ""},
      {"tampered file", vectors::kKeyA, vectors::kSignedByA, other_file, "the signature does not match the file"},
      {"tampered trusted comment", vectors::kKeyA, other_comment, vectors::kFile,
       "the signature's trusted comment has been changed"},
      {"wrong key id", vectors::kKeyA, vectors::kSignedByB, vectors::kFile,
       "the signature is by key 9D9418B00589E9B0, not by the trusted key 8C62D7681B285102"},
      {"legacy form, refused", vectors::kKeyA, vectors::kLegacyByA, vectors::kFile,
       "the signature is of the legacy kind, which is not accepted"},
  };
  for (const auto& c : cases) {
    const auto key = minisign::parse_public_key(c.key);
    const auto signature = minisign::parse_signature(c.signature);
    // Every case has to parse, the legacy one included, so that each refusal below comes from
    // verify and not from the parsers.
    ASSERT_TRUE(key && signature) << c.name;
    // An empty error stands for success. Each failing case differs from the good one in one
    // respect, so the exact text shows which check stopped it.
    EXPECT_EQ(failure_of(minisign::verify(*key, *signature, hash_of(c.file))), c.error) << c.name;
  }
}

TEST(Minisign, ReadsTheKeyAndSignatureFilesAndRefusesOthers) {
  const auto key = minisign::parse_public_key(vectors::kKeyA);
  ASSERT_TRUE(key);
  // The id read from the key data must print as the same text the key file shows in its comment
  // line.
  EXPECT_EQ(minisign::key_id_text(key->key_id), "8C62D7681B285102");
  const auto signature = minisign::parse_signature(vectors::kSignedByA);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(signature->prehashed);
  EXPECT_EQ(signature->trusted_comment, "timestamp:1790000000\tfile:tembrolin\thashed");
  // A legacy signature is still read without an error and only marked as not prehashed; refusing
  // it is left to verify.
  EXPECT_FALSE(minisign::parse_signature(vectors::kLegacyByA)->prehashed);
  // Written with Windows line ends, the files read the same.
  EXPECT_TRUE(minisign::parse_public_key(replaced(vectors::kKeyA, "\n", "\r\n")));

  // Each text is broken in a different place: missing lines, a key line that is too short, a
  // changed start of the signature line, or a character outside the base64 alphabet. The wording
  // tells a text that is not in the minisign form from one that is but has the wrong kind of key
  // or algorithm.
  struct {
    const char* name;
    std::string text;
    bool key;  // a key file, else a signature file
    std::string error;
  } bad[] = {
      {"empty key", "", true, "not a minisign public key"},
      {"key without its comment", std::string(vectors::kKeyA.substr(vectors::kKeyA.find('\n') + 1)), true,
       "not a minisign public key"},
      {"key line cut short", replaced(vectors::kKeyA, "RWQCUSgbaNdijDvD", "RWQCUSgb"), true,
       "not a minisign Ed25519 public key"},
      {"a signature for a key", std::string(vectors::kSignedByA), true, "not a minisign public key"},
      {"signature of three lines", std::string(vectors::kSignedByA.substr(0, vectors::kSignedByA.rfind("trusted"))),
       false, "not a minisign signature"},
      {"unknown algorithm", replaced(vectors::kSignedByA, "RUQC", "RXQC"), false,
       "a signature of an unknown algorithm"},
      {"comment signature not base64", replaced(vectors::kSignedByA, "xwYk", "xw?k"), false,
       "not a minisign signature"},
  };
  for (const auto& c : bad) {
    // The flag picks the parser, so a whole, valid signature file can also be given to the key
    // parser and must be refused there.
    const std::string error =
        c.key ? failure_of(minisign::parse_public_key(c.text)) : failure_of(minisign::parse_signature(c.text));
    EXPECT_EQ(error, c.error) << c.name;
  }
}

}  // namespace
