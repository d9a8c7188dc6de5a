// sign-bundle: the release tool for update-enabled builds. It makes the Ed25519 key pair, writes a
// bundle's identity manifest (resources/identity.json) and signs an update feed.
//
//   sign-bundle --new-key SECRET_KEY_FILE          writes a new secret key (mode 0600, refuses to
//                                                  overwrite) and prints the public key's Base64
//   sign-bundle --public-key SECRET_KEY_FILE       prints the public key of a secret key file
//   sign-bundle --bundle FOLDER --key SECRET_KEY_FILE --team TEAMID
//                                                  writes FOLDER/resources/identity.json
//   sign-bundle --sign-feed FEED --key SECRET_KEY_FILE
//                                                  writes FEED.sig beside the feed
//
// A secret key file holds the Base64 of the 64-byte Ed25519 secret key and a line break. The
// secret key is never printed or logged; it only ever goes into the file the user names.
// Exit status 0 on success, 1 on failure (one line on standard error), 2 for bad arguments.
#include "ravo/atomic_file.h"
#include "ravo/base64.h"
#include "ravo/updates/build_identity.h"
#include "ravo/updates/feed_updater.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ravo::updates;

constexpr const char* kUsage =
    "usage: sign-bundle --new-key SECRET_KEY_FILE\n"
    "       sign-bundle --public-key SECRET_KEY_FILE\n"
    "       sign-bundle --bundle FOLDER --key SECRET_KEY_FILE --team TEAMID\n"
    "       sign-bundle --sign-feed FEED --key SECRET_KEY_FILE\n";
constexpr const char* kKeyFileExists = "the secret key file already exists; choose another name";
constexpr const char* kKeyFileNotWritten = "the secret key file could not be written";
constexpr const char* kKeyFileUnreadable = "the secret key file could not be read or holds no secret key";
constexpr const char* kFeedUnreadableFile = "the feed file could not be read";
constexpr const char* kSignatureNotWritten = "the feed signature could not be written";
constexpr const char* kSodiumUnavailable = "libsodium could not be initialised";
// Owner-only: the secret key is nobody else's to read. The signature is public.
constexpr mode_t kSecretKeyMode = 0600;
constexpr mode_t kSignatureMode = 0644;
// A key file is one Base64 line; a feed is far below this (bytes).
constexpr std::streamsize kMaxKeyFileBytes = 4096;
constexpr std::streamsize kMaxFeedFileBytes = 16 * 1024 * 1024;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int fail(const std::string& sentence) {
  std::fprintf(stderr, "sign-bundle: %s\n", sentence.c_str());
  return kExitFailure;
}

std::optional<std::string> readSmallFile(const std::string& path, std::streamsize limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<size_t>(limit) + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad() || in.gcount() > limit) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

std::optional<std::string> readSecretKey(const std::string& path) {
  auto text = readSmallFile(path, kMaxKeyFileBytes);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  auto bytes = ravo::decodeStrictBase64(*text, crypto_sign_SECRETKEYBYTES);
  sodium_memzero(text->data(), text->size());
  if (!bytes || bytes->size() != crypto_sign_SECRETKEYBYTES) return std::nullopt;
  std::string key(bytes->begin(), bytes->end());
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

std::string publicKeyText(const std::string& secretKey) {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
  crypto_sign_ed25519_sk_to_pk(publicKey.data(), reinterpret_cast<const unsigned char*>(secretKey.data()));
  return ravo::encodeBase64(publicKey.data(), publicKey.size());
}

int newKey(const std::string& path) {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
  crypto_sign_keypair(publicKey.data(), secretKey.data());
  std::string text = ravo::encodeBase64(secretKey.data(), secretKey.size()) + "\n";
  sodium_memzero(secretKey.data(), secretKey.size());
  // O_EXCL: an existing key is never replaced, or the builds signed with it could not be updated.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kSecretKeyMode);
  if (fd < 0) {
    sodium_memzero(text.data(), text.size());
    return fail(errno == EEXIST ? kKeyFileExists : kKeyFileNotWritten);
  }
  const bool written = ::fchmod(fd, kSecretKeyMode) == 0 &&
                       ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  sodium_memzero(text.data(), text.size());
  if (::close(fd) != 0 || !written) {
    ::unlink(path.c_str());
    return fail(kKeyFileNotWritten);
  }
  std::printf("%s\n", ravo::encodeBase64(publicKey.data(), publicKey.size()).c_str());
  return 0;
}

int printPublicKey(const std::string& keyFile) {
  auto secretKey = readSecretKey(keyFile);
  if (!secretKey) return fail(kKeyFileUnreadable);
  std::printf("%s\n", publicKeyText(*secretKey).c_str());
  sodium_memzero(secretKey->data(), secretKey->size());
  return 0;
}

int signBundle(const std::string& bundle, const std::string& keyFile, const std::string& team) {
  auto secretKey = readSecretKey(keyFile);
  if (!secretKey) return fail(kKeyFileUnreadable);
  const auto written = writeIdentityManifest(bundle, *secretKey, team);
  sodium_memzero(secretKey->data(), secretKey->size());
  if (!written) return fail(written.error());
  return 0;
}

int signFeed(const std::string& feedPath, const std::string& keyFile) {
  auto secretKey = readSecretKey(keyFile);
  if (!secretKey) return fail(kKeyFileUnreadable);
  const auto feed = readSmallFile(feedPath, kMaxFeedFileBytes);
  if (!feed) {
    sodium_memzero(secretKey->data(), secretKey->size());
    return fail(kFeedUnreadableFile);
  }
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(feed->data()), feed->size(),
                       reinterpret_cast<const unsigned char*>(secretKey->data()));
  sodium_memzero(secretKey->data(), secretKey->size());
  const std::string text = ravo::encodeBase64(signature.data(), signature.size()) + "\n";
  if (ravo::writeFileAtomically(feedPath + kFeedSignatureSuffix, text, kSignatureMode)) {
    return fail(kSignatureNotWritten);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return fail(kSodiumUnavailable);
  // Every option takes one value.
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc || std::strncmp(argv[i], "--", 2) != 0 || options.count(argv[i]) != 0) {
      std::fputs(kUsage, stderr);
      return kExitUsage;
    }
    options[argv[i]] = argv[i + 1];
  }
  const auto has = [&](const char* name) { return options.count(name) != 0; };
  if (options.size() == 1 && has("--new-key")) return newKey(options["--new-key"]);
  if (options.size() == 1 && has("--public-key")) return printPublicKey(options["--public-key"]);
  if (options.size() == 3 && has("--bundle") && has("--key") && has("--team")) {
    return signBundle(options["--bundle"], options["--key"], options["--team"]);
  }
  if (options.size() == 2 && has("--sign-feed") && has("--key")) {
    return signFeed(options["--sign-feed"], options["--key"]);
  }
  std::fputs(kUsage, stderr);
  return kExitUsage;
}
