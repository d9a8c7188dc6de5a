#pragma once
// The build's identity: a signed manifest in the bundle that names every file of the build with
// its SHA-256 and the team that made it. An update channel is only trusted by a build that proves
// it came from the same team holding the same key; a build without a valid manifest has no
// identity.
//
// resources/identity.json:
//   {"format": 1,
//    "team": "ABCDE12345",
//    "files": {"bin/desktop-app": "<64 lower-case hex digits>", …},   every file but this one
//    "signature": "<Base64 of the 64-byte Ed25519 signature of the canonical text>"}
//
// The canonical text is "ravo-tone-identity 1\n", "team <team>\n", then one line per file in
// byte order of the path: "<hex>  <path>\n" (paths relative to the bundle, "/"-separated).
//
// The check passes only when the signature verifies with the configured public key, the team is
// the configured team, every listed file is a regular file with the listed hash, and no file
// with any execute permission is present that the manifest does not list (a program slipped into
// bin/ or components/ would run with the build's trust). A symbolic link anywhere in the bundle
// fails the check, and the signing tool refuses one: a link could point outside what was signed.
// Unlisted plain data files are tolerated.
//
// Reads files only; any thread; the check hashes the whole bundle, so it takes as long as reading
// it does. Never throws.
#include "ravo/outcome.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace ravo::updates {

inline constexpr const char* kIdentityManifestPath = "resources/identity.json";
inline constexpr int kIdentityFormat = 1;

inline constexpr const char* kBundleUnreadable = "The bundle folder could not be read.";
inline constexpr const char* kBundleHasLink = "The bundle holds a symbolic link, which cannot be signed.";
inline constexpr const char* kBundlePathUnsigned = "The bundle holds a file whose name cannot be signed.";
inline constexpr const char* kTeamInvalid = "The team identifier must be ten upper-case letters or digits.";
inline constexpr const char* kSecretKeyInvalid = "The secret key is not an Ed25519 secret key.";
inline constexpr const char* kManifestNotWritten = "The identity manifest could not be written.";

// Relative path -> lower-case hex SHA-256.
using FileHashes = std::map<std::string, std::string>;

// The bytes the signature covers.
std::string canonicalIdentityText(const std::string& team, const FileHashes& files);

// The hashes of every regular file under `bundle` except the manifest itself; a failure sentence
// for a symbolic link, a path with a line break, or a folder that cannot be read.
Outcome<FileHashes> hashBundle(const std::filesystem::path& bundle);

// Writes resources/identity.json for `bundle`. `secretKey` is the 64-byte Ed25519 secret key.
Outcome<bool> writeIdentityManifest(const std::filesystem::path& bundle, const std::string& secretKey,
                                    const std::string& team);

// The check described above; `publicKey` is the 32 key bytes.
bool verifyBuildIdentity(const std::filesystem::path& bundle, const std::string& team, const std::string& publicKey);

// What the update controller asks: does the bundle carry the identity of `team`, signed with the
// key the configuration names (Base64)?
class IdentityVerifier {
public:
  virtual ~IdentityVerifier() = default;
  virtual bool verifyIdentity(const std::filesystem::path& bundle, const std::string& team,
                              const std::string& publicKeyBase64) = 0;
};

class ManifestIdentityVerifier final : public IdentityVerifier {
public:
  bool verifyIdentity(const std::filesystem::path& bundle, const std::string& team,
                      const std::string& publicKeyBase64) override;
};

}  // namespace ravo::updates
