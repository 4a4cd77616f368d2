// The updater's rules: semantic-version order, the release manifest and the
// release date as the check reports it.
#include <gtest/gtest.h>

#include <string>

#include "src/updates_manifest.h"
#include "src/updates_version.h"
#include "tests/result_text.h"

namespace {

// Every pair is compared in both directions, so the table needs each ordering just once. A row
// such as 0.7.10 against 0.7.9 holds only if the parts are compared as numbers: as text, "10"
// would sort before "9".
TEST(UpdateVersions, FollowSemanticVersionPrecedence) {
  struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.7.2", "0.7.2", 0},
      {"0.7.3", "0.7.2", 1},
      {"0.7.10", "0.7.9", 1},  // numbers, not text
      {"0.8.0", "0.7.99", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.7.2", "0.7.3", -1},
      {"0.7.3-beta.1", "0.7.3", -1},  // a pre-release comes before its release
      {"0.7.3-beta.1", "0.7.2", 1},
      {"0.7.3-alpha", "0.7.3-alpha.1", -1},       // fewer identifiers first
      {"0.7.3-alpha.1", "0.7.3-alpha.beta", -1},  // numbers before words
      {"0.7.3-beta.2", "0.7.3-beta.11", -1},
      {"0.7.3-rc.1", "0.7.3-beta.11", 1},
      {"0.7.2+build.5", "0.7.2", 0},  // build metadata plays no part
      {"0.7.3+a", "0.7.3+b", 0},
  };
  for (const auto& c : cases) {
    const auto a = updates::parse_version(c.a);
    const auto b = updates::parse_version(c.b);
    // Both must have parsed before they are dereferenced below; a row with a typo stops the test
    // here and names its pair.
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(updates::compare(*a, *b), c.order) << c.a << " vs " << c.b;
    // Swapping the operands must give the exact negative, so compare has to return -1, 0 or 1 and
    // not just any number with the right sign.
    EXPECT_EQ(updates::compare(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  // Parsing is strict and takes the whole text: no "v", no blank, exactly three numbers, no
  // leading zero, even in a numeric pre-release part such as "01". The last entry has a 20-digit
  // number, too large for 64 bits, which must be refused and not wrap round.
  for (const char* bad : {"", "0.7", "0.7.2.1", "v0.7.3", "0.07.3", "0.7.3-", "0.7.3-beta..1", "0.7.3-01", "0.7.3+",
                          "0.7.x", " 0.7.3", "0.7.3-be_ta", "99999999999999999999.0.0"})
    EXPECT_FALSE(updates::parse_version(bad)) << bad;
  // A version that cannot be parsed counts as not newer, so unreadable text never leads to an
  // offer.
  EXPECT_FALSE(updates::is_newer("not a version", "0.7.2"));
  EXPECT_TRUE(updates::is_newer("0.7.3", "0.7.2"));
}

// The written form differs from the input in small ways: the hour loses its leading zero (09
// becomes 9), the fraction loses trailing zeros but keeps at least one digit (.250 becomes .25,
// none becomes .0), and the offset gains seconds. An offset of -00:00 comes out as +00:00.
TEST(UpdateDates, AreWrittenAsDateTimeFractionAndOffset) {
  struct {
    const char* rfc3339;
    const char* written;
  } cases[] = {
      {"2026-10-25T09:30:00Z", "2026-10-25 9:30:00.0 +00:00:00"},
      {"2026-10-25T19:05:07.250Z", "2026-10-25 19:05:07.25 +00:00:00"},
      {"2026-10-25t00:00:00.000000001+02:00", "2026-10-25 0:00:00.000000001 +02:00:00"},
      {"2028-02-29 23:59:59-05:30", "2028-02-29 23:59:59.0 -05:30:00"},
      {"2026-01-01T12:00:00-00:00", "2026-01-01 12:00:00.0 +00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(updates::release_date(c.rfc3339).value(), c.written) << c.rfc3339;
  // These are near misses of the accepted rows. February 29 is refused in 2027 but accepted above
  // in 2028, and ten fraction digits are refused where nine are accepted. An hour of 24, a missing
  // offset and a one-digit offset hour fail too.
  for (const char* bad :
       {"2026-10-25", "2026-10-25T09:30:00", "2026-13-01T00:00:00Z", "2027-02-29T00:00:00Z", "2026-10-25T24:00:00Z",
        "2026-10-25T09:30:00.Z", "2026-10-25T09:30:00+2:00", "2026-10-25T09:30:00.1234567890Z", "2026/10/25T09:30:00Z"})
    EXPECT_FALSE(updates::release_date(bad)) << bad;
}

TEST(UpdateManifest, OffersTheNewerReleaseForThisPlatformOnly) {
  // In this raw string \n is two characters, a JSON escape. The parser turns it into the real line
  // break that the notes are compared with below.
  const std::string good = R"({"version":"0.7.3","notes":"Zib blinks.\nFaster start.","pub_date":"2026-10-25T09:30:00Z",
    "platforms":{"linux-x86_64":{"url":"https://h/t-0.7.3","signature":"c2ln"},
                 "darwin-aarch64":{"url":"https://h/mac","signature":"bWFj"}}})";
  const auto found = updates::read_manifest(good, "linux-x86_64", "0.7.2");
  // The result has two layers: the outer one says whether the manifest could be read, the inner
  // one whether it offers something newer. Both must hold before the fields are reached.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "0.7.3");
  EXPECT_EQ((*found)->notes, "Zib blinks.\nFaster start.");
  EXPECT_EQ((*found)->date, "2026-10-25 9:30:00.0 +00:00:00");
  EXPECT_EQ((*found)->url, "https://h/t-0.7.3");
  EXPECT_EQ((*found)->signature, "c2ln");

  // Notes given as null and a pub_date that is absent both come back as nullopt, and neither is an
  // error.
  const auto bare = updates::read_manifest(
      R"({"version":"0.8.0","notes":null,"platforms":{"linux-x86_64":{"url":"https://h/t","signature":"s"}}})",
      "linux-x86_64", "0.7.2");
  ASSERT_TRUE(bare && *bare);
  EXPECT_EQ((*bare)->notes, std::nullopt);
  EXPECT_EQ((*bare)->date, std::nullopt);

  // The rows also fix the order of the checks. The version is compared before the platforms are
  // looked at, so an old release with no package for us is no error. Notes and date are checked
  // before the platforms: the row with "notes":5 has no platforms either, yet the notes are what
  // gets reported.
  struct {
    const char* name;
    std::string manifest;
    std::string than;
    std::string error;  // "" with no release: nothing newer
  } cases[] = {
      {"same version", good, "0.7.3", ""},
      {"older release", good, "0.8.0", ""},
      {"nothing newer needs no package for us", R"({"version":"0.7.2","platforms":{}})", "0.7.2", ""},
      {"not JSON", "<html>", "0.7.2", "The release manifest is not JSON."},
      {"not an object", "[1]", "0.7.2", "The release manifest is not a JSON object."},
      {"no version", R"({"platforms":{}})", "0.7.2", "The release manifest has no version."},
      {"bad version", R"({"version":"next"})", "0.7.2",
       "The release manifest has a version that is not a semantic version: next."},
      {"notes not text", R"({"version":"0.7.3","notes":5})", "0.7.2", "The release manifest's \"notes\" is not text."},
      {"bad date", R"({"version":"0.7.3","pub_date":"yesterday"})", "0.7.2",
       "The release manifest's \"pub_date\" is not an RFC 3339 date-time."},
      {"no platforms", R"({"version":"0.7.3"})", "0.7.2", "The release manifest has no platforms."},
      {"not for us", R"({"version":"0.7.3","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})", "0.7.2",
       "The release 0.7.3 has no package for linux-x86_64."},
      {"no address", R"({"version":"0.7.3","platforms":{"linux-x86_64":{"signature":"s"}}})", "0.7.2",
       "The release manifest has no package address for linux-x86_64."},
      {"entry not an object", R"({"version":"0.7.3","platforms":{"linux-x86_64":"u"}})", "0.7.2",
       "The release manifest has no package address for linux-x86_64."},
      {"no signature", R"({"version":"0.7.3","platforms":{"linux-x86_64":{"url":"u","signature":""}}})", "0.7.2",
       "The release manifest has no signature for linux-x86_64."},
  };
  for (const auto& c : cases) {
    const auto r = updates::read_manifest(c.manifest, "linux-x86_64", c.than);
    EXPECT_EQ(failure_of(r), c.error) << c.name;
    if (r) {
      // An empty error alone would also fit a release offered by mistake, as "good" does carry a
      // Linux package. This makes sure that nothing was offered.
      EXPECT_EQ(*r, std::nullopt) << c.name;
    }
  }
}

}  // namespace
