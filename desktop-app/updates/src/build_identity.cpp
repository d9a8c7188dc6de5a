/*
 * Signs the contents of an application bundle and later checks that a bundle still matches what
 * was signed. Writing hashes the files, signs a canonical text made from the team and those hashes
 * with Ed25519, and stores all of it as a JSON manifest inside the bundle. Verifying rebuilds the
 * same text from the manifest, checks the signature, and only then compares the list with the
 * files on disk. Both directions share `listBundle`, `sha256Hex` and `canonicalIdentityText`, so a
 * change to any of these affects signing and verifying together.
 */
#include "ravo/updates/build_identity.h"

#include "ravo/atomic_file.h"
#include "ravo/base64.h"
#include "ravo/updates/update_configuration.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

namespace ravo::updates {

namespace fs = std::filesystem;

namespace {

// Part of the signed bytes: editing it makes every manifest signed before fail verification.
constexpr const char* kCanonicalHeader = "ravo-tone-identity 1\n";
constexpr const char* kBundleOddFile = "The bundle holds something that is neither a folder nor a file.";
// Files are hashed in pieces of this size (bytes), so that a large component needs no large buffer.
constexpr size_t kHashChunkBytes = 64 * 1024;
// A manifest lists a few hundred files; a much larger one is not ours.
constexpr std::streamsize kMaxManifestBytes = 16 * 1024 * 1024;
// Manifest and folders: readable by everyone, as the rest of the bundle is.
constexpr mode_t kManifestMode = 0644;
// One of the three bits is enough to count as executable: mode 0744 does, 0644 does not.
constexpr fs::perms kAnyExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

// Gives the digest as 64 lower-case hex digits, or nothing when the file cannot be opened or read.
// A file of 150000 bytes is hashed in pieces of 65536, 65536 and 18928 bytes.
std::optional<std::string> sha256Hex(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> chunk(kHashChunkBytes);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // The last read usually comes up short and sets the fail state, yet its bytes still count, so
    // the count decides and not the stream's state.
    const std::streamsize got = in.gcount();
    if (got > 0) {
      crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                static_cast<unsigned long long>(got));
    }
  }
  // Reaching the end of the file also ends the loop, with eof and fail set; only `bad` means a
  // real read error, whose partial digest must not be used.
  if (in.bad()) return std::nullopt;
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  // Two digits per byte plus the terminating zero that `sodium_bin2hex` writes: 65 characters.
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data());
}

struct BundleFile {
  std::string path;  // relative, "/"-separated
  bool executable = false;
};

// Every regular file under `bundle` but the manifest, or why the bundle cannot be taken as signed.
Outcome<std::vector<BundleFile>> listBundle(const fs::path& bundle) {
  using Result = Outcome<std::vector<BundleFile>>;
  std::error_code error;
  if (!fs::is_directory(fs::status(bundle, error))) return Result::failure(kBundleUnreadable);
  std::vector<BundleFile> files;
  fs::recursive_directory_iterator walk(bundle, error);
  if (error) return Result::failure(kBundleUnreadable);
  for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    if (error) return Result::failure(kBundleUnreadable);
    // Examines the entry itself and not what it points to; a status that followed links would
    // never report one.
    const fs::file_status status = walk->symlink_status(error);
    if (error) return Result::failure(kBundleUnreadable);
    if (fs::is_symlink(status)) return Result::failure(kBundleHasLink);
    // Folders are walked but not recorded, so an empty folder has no effect on the signature.
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return Result::failure(kBundleOddFile);
    const std::string path = walk->path().lexically_relative(bundle).generic_string();
    // The manifest cannot contain its own hash, so signing and verifying both leave it out.
    if (path == kIdentityManifestPath) continue;
    // A line break would let one file's line pass for two in the canonical text.
    if (path.find_first_of("\r\n") != std::string::npos) return Result::failure(kBundlePathUnsigned);
    files.push_back({path, (status.permissions() & kAnyExecute) != fs::perms::none});
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop before the
  // check inside it can run. Without this test a walk cut short would pass for a complete list.
  if (error) return Result::failure(kBundleUnreadable);
  return files;
}

std::optional<nlohmann::json> readManifest(const fs::path& bundle) {
  std::ifstream in(bundle / kIdentityManifestPath, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is requested, so that a file of exactly 16 MiB is accepted and a
  // longer one shows itself by filling the extra byte.
  std::string text(static_cast<size_t>(kMaxManifestBytes) + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.gcount() > kMaxManifestBytes) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  nlohmann::json manifest = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a parse error yields a discarded value, which is not an object and so is
  // refused here too.
  if (!manifest.is_object()) return std::nullopt;
  return manifest;
}

// The manifest's fields when each has its type; nothing otherwise.
struct Manifest {
  std::string team;
  FileHashes files;
  std::vector<uint8_t> signature;
};

// Checks form only; whether the team is the expected one and the signature holds is left to
// `verifyBuildIdentity`.
std::optional<Manifest> readFields(const nlohmann::json& json) {
  const auto format = json.find("format");
  const auto team = json.find("team");
  const auto files = json.find("files");
  const auto signature = json.find("signature");
  if (format == json.end() || !format->is_number_integer() || format->get<long long>() != kIdentityFormat) {
    return std::nullopt;
  }
  if (team == json.end() || !team->is_string()) return std::nullopt;
  if (files == json.end() || !files->is_object()) return std::nullopt;
  if (signature == json.end() || !signature->is_string()) return std::nullopt;
  Manifest manifest;
  manifest.team = team->get<std::string>();
  for (const auto& [path, hash] : files->items()) {
    if (!hash.is_string()) return std::nullopt;
    manifest.files.emplace(path, hash.get<std::string>());
  }
  auto bytes = decodeStrictBase64(signature->get<std::string>(), crypto_sign_BYTES);
  // `crypto_sign_verify_detached` takes no signature length and reads exactly `crypto_sign_BYTES`,
  // so the size has to be settled here.
  if (!bytes || bytes->size() != crypto_sign_BYTES) return std::nullopt;
  manifest.signature = std::move(*bytes);
  return manifest;
}

}  // namespace

// The exact bytes that are signed: the header, a line "team ABCDE12345", then one line per file
// with its hash, two spaces and its path. Spacing, order and the final line break all matter to
// the signature.
std::string canonicalIdentityText(const std::string& team, const FileHashes& files) {
  std::string text = kCanonicalHeader;
  text += "team " + team + "\n";
  // std::map orders its keys by byte, which is the order the text is defined in.
  for (const auto& [path, hash] : files) text += hash + "  " + path + "\n";
  return text;
}

// Hashes every file `listBundle` returns, keyed by relative path. One unreadable file fails the
// whole result, so a partial list is never signed.
Outcome<FileHashes> hashBundle(const fs::path& bundle) {
  if (sodium_init() < 0) return Outcome<FileHashes>::failure(kBundleUnreadable);
  auto files = listBundle(bundle);
  if (!files) return Outcome<FileHashes>::failure(files.error());
  FileHashes hashes;
  for (const BundleFile& file : files.value()) {
    auto hash = sha256Hex(bundle / file.path);
    if (!hash) return Outcome<FileHashes>::failure(kBundleUnreadable);
    hashes.emplace(file.path, std::move(*hash));
  }
  return hashes;
}

// `secretKey` is the raw key bytes, not Base64. Everything that can be refused is checked before
// the bundle is touched, and signing again simply replaces the manifest, since the old one is not
// among the hashed files.
Outcome<bool> writeIdentityManifest(const fs::path& bundle, const std::string& secretKey, const std::string& team) {
  if (!isUpdateTeamIdentifier(team)) return Outcome<bool>::failure(kTeamInvalid);
  if (sodium_init() < 0 || secretKey.size() != crypto_sign_SECRETKEYBYTES) {
    return Outcome<bool>::failure(kSecretKeyInvalid);
  }
  auto hashes = hashBundle(bundle);
  if (!hashes) return Outcome<bool>::failure(hashes.error());
  const std::string text = canonicalIdentityText(team, hashes.value());
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       reinterpret_cast<const unsigned char*>(secretKey.data()));
  nlohmann::json files = nlohmann::json::object();
  for (const auto& [path, hash] : hashes.value()) files[path] = hash;
  const nlohmann::json manifest = {{"format", kIdentityFormat},
                                   {"team", team},
                                   {"files", std::move(files)},
                                   {"signature", encodeBase64(signature.data(), signature.size())}};
  const fs::path target = bundle / kIdentityManifestPath;
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  // `writeFileAtomically` returns something that tests true when it fails.
  if (error || writeFileAtomically(target.string(), manifest.dump(2) + "\n", kManifestMode)) {
    return Outcome<bool>::failure(kManifestNotWritten);
  }
  return true;
}

// `publicKey` is the raw 32 bytes. Every failure, from an unreadable manifest to a changed file,
// gives the same false without a reason.
bool verifyBuildIdentity(const fs::path& bundle, const std::string& team, const std::string& publicKey) {
  if (sodium_init() < 0 || publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
  const auto json = readManifest(bundle);
  if (!json) return false;
  const auto manifest = readFields(*json);
  if (!manifest || manifest->team != team) return false;
  // The text is rebuilt from the parsed fields, so the indentation and key order of the JSON file
  // play no part in the signature.
  const std::string text = canonicalIdentityText(manifest->team, manifest->files);
  if (crypto_sign_verify_detached(manifest->signature.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  text.size(), reinterpret_cast<const unsigned char*>(publicKey.data())) != 0) {
    return false;
  }
  // The signature vouches for the list; now the bundle must match it.
  const auto present = listBundle(bundle);
  if (!present) return false;
  std::set<std::string> found;
  for (const BundleFile& file : present.value()) {
    // A program the signer did not list fails the check at once, before any hashing.
    if (file.executable && manifest->files.count(file.path) == 0) return false;
    found.insert(file.path);
  }
  for (const auto& [path, hash] : manifest->files) {
    // Only files the walk found inside the bundle are read: a listed "../x" is never there.
    if (found.count(path) == 0) return false;
    // A file that cannot be read gives an empty optional, which is unequal to any hash and
    // therefore fails as well. The comparison is by text, so the listed hash must be in lower
    // case.
    if (sha256Hex(bundle / path) != hash) return false;
  }
  return true;
}

// Takes the key in the Base64 form the bundle settings use; text that does not decode to a key
// gives false before the bundle is opened.
bool ManifestIdentityVerifier::verifyIdentity(const fs::path& bundle, const std::string& team,
                                              const std::string& publicKeyBase64) {
  const auto key = decodeUpdatePublicKey(publicKeyBase64);
  return key && verifyBuildIdentity(bundle, team, *key);
}

}  // namespace ravo::updates
