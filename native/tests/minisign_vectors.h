// Signatures made once with minisign 0.11 for the tests: two key pairs whose
// secret keys were thrown away, a file, and signatures of it.
#pragma once

#include <string_view>

namespace vectors {

inline constexpr std::string_view kFile = "Tembrolin 0.7.3 package\n";

inline constexpr std::string_view kKeyA = R"(untrusted comment: minisign public key 8C62D7681B285102
RWQCUSgbaNdijDvD35ITaWrLgCeCbpeIKMfEMA7KfMDmmiCTed4dIM9x
)";
inline constexpr std::string_view kKeyB = R"(untrusted comment: minisign public key 9D9418B00589E9B0
RWSw6YkFsBiUncP99rpDyrR8UCmA4iFAu13jvvV8Ssv0Lk5CBFoSQ8Mu
)";

// kFile signed hashed by key A.
inline constexpr std::string_view kSignedByA =
    "untrusted comment: signature from minisign secret key\nRUQCUSgbaNdijJVmAnQ9/yZr/p1AW3wgBCmTbQV7rVjArMg5r81ksmf95HVJlCsJ0jSodnt74bzCWfD8nShKg0+wt+lCGSSF3gk=\ntrusted comment: timestamp:1790000000\tfile:tembrolin\thashed\nxwYkgcfKZj5RGL9BNWBLgJDK2up4Cij0C2yGsWFUi2UpwHTG/wBLvduwiiEktDWrK7Hr1WxJfvhDeVmD2eEMAg==\n";
// kFile signed by key B.
inline constexpr std::string_view kSignedByB =
    "untrusted comment: signature from minisign secret key\nRUSw6YkFsBiUnWtUyNqOfReym0kB7/y5v8+aHL9KC7prArFYffzCIia+oo8f85H+u53n+H/jVs6RBDi9AYnaCd7dF250f7F+1wM=\ntrusted comment: timestamp:1790000000\tfile:tembrolin\thashed\nCWyHVQn/Iw/mkZnZg7bGBXEXVjWaXS+08A+Fa/D1N5G3buHjsDturbysYyj64z909ZVPXOEs94atMgjIDe5mBQ==\n";
// kFile signed by key A in the legacy form (the file itself, not its hash).
inline constexpr std::string_view kLegacyByA =
    "untrusted comment: signature from minisign secret key\nRWQCUSgbaNdijFF8BJH87YkADhgU+xHbkYLsC/uE3alve4U1QelFfMLt/OIK5pJFknxJ6JkD1pv4xasmeQ218XoYaDBf5nQawwM=\ntrusted comment: timestamp:1790000000\tfile:tembrolin\nPmUPqQFVZl9Y1YS5h+H3wLS/Y8XcAPhrOhcShzFVgjEquKMKJtadGXCEjvCe+riMXrmYn4rpLNcI/jR6iGwrAA==\n";

}  // namespace vectors
