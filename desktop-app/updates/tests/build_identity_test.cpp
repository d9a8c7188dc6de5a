/*
 * Checks that a signed manifest ties a bundle's files to a team and a key, and that changes to
 * either side lose the identity. The fixture builds a small bundle, sign() writes its manifest
 * with the fixture's secret key, and verified() checks it with the matching public key. Most cases
 * sign first and then alter one thing. The last test does the same work through the command-line
 * tool, and signs a feed with it too.
 */
#include "ravo/updates/build_identity.h"

#include "ravo/base64.h"

#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <functional>
#include <sys/wait.h>

namespace ravo::updates {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTeam = "ABCDE12345";

// The permissions are set after writing, because the mode of a newly created file depends on the
// process's umask.
void writeFile(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Each construction makes a new random pair, so a temporary KeyPair() stands for a different
// signer.
struct KeyPair {
  KeyPair() {
    // sodium_init() may be called repeatedly: it returns 1 when the library is already
    // initialised, and a negative number on failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(publicKey.data(), secretKey.data());
  }
  std::string secret() const { return std::string(secretKey.begin(), secretKey.end()); }
  std::string publicBase64() const { return encodeBase64(publicKey.data(), publicKey.size()); }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
};

// Each test gets its own scratch folder, key pair and unsigned bundle; nothing verifies until
// sign() has run.
class BuildIdentity : public testing::Test {
public:  // the tampering cases below reach in through a reference
  void SetUp() override {
    // The literal is split because E is a hexadecimal digit: written together, the escape would
    // take it in as part of its number.
    writeFile(bundle() / "bin/desktop-app", "\x7f" "ELF the application", fs::perms(0755));
    writeFile(bundle() / "bin/tone-host", "\x7f" "ELF the tone host", fs::perms(0755));
    writeFile(bundle() / "components/amp.so", "a component", fs::perms(0755));
    writeFile(bundle() / "resources/info.json", R"({"short_version":"1.4.0"})");
    writeFile(bundle() / "resources/service/page/index.html", "<html></html>");
  }
  fs::path bundle() const { return scratch.path() / "RavoTone"; }
  // The key is fixed to the fixture's public one, so a case can vary just the bundle and the
  // expected team.
  bool verified(const std::string& team = kTeam) {
    return ManifestIdentityVerifier().verifyIdentity(bundle(), team, keys.publicBase64());
  }
  void sign() {
    const auto written = writeIdentityManifest(bundle(), keys.secret(), kTeam);
    ASSERT_TRUE(written.ok()) << written.error();
  }
  nlohmann::json manifest() const {
    return nlohmann::json::parse(fileContents(bundle() / kIdentityManifestPath));
  }
  static std::string manifestHashOf(const std::string& text) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // Two digits for each of the 32 digest bytes and one place for the terminating zero: 65
    // characters.
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return hex.data();
  }
  // The stored signature is left as it was unless the change itself touches it, so edited contents
  // no longer match what was signed.
  void rewriteManifest(const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json json = manifest();
    change(json);
    writeFile(bundle() / kIdentityManifestPath, json.dump());
  }

  ScratchFolder scratch;
  KeyPair keys;
};

TEST_F(BuildIdentity, ASignedUntouchedBundlePassesAndListsEveryFileButTheManifest) {
  sign();
  EXPECT_TRUE(verified());
  const nlohmann::json json = manifest();
  EXPECT_EQ(json["team"], kTeam);
  std::vector<std::string> listed;
  for (const auto& [path, hash] : json["files"].items()) listed.push_back(path);
  // nlohmann::json keeps object keys sorted, so the paths come out in this order whatever order
  // the folder was walked in.
  EXPECT_EQ(listed, (std::vector<std::string>{"bin/desktop-app", "bin/tone-host", "components/amp.so",
                                               "resources/info.json", "resources/service/page/index.html"}));
  // A SHA-256 hash is 32 bytes, hence 64 hexadecimal digits.
  EXPECT_EQ(json["files"]["resources/info.json"].get<std::string>().size(), 64u);
}

TEST_F(BuildIdentity, AnyChangeToTheBundleOrTheManifestLosesTheIdentity) {
  struct Case {
    const char* name;
    std::function<void(BuildIdentity&)> change;
    // The team passed to verified() after the change; cases that leave it out expect the team that
    // signed.
    std::string team = kTeam;
  };
  const Case cases[] = {
      {"tamperedFile", [](BuildIdentity& t) { writeFile(t.bundle() / "bin/tone-host", "patched", fs::perms(0755)); }},
      {"missingFile", [](BuildIdentity& t) { fs::remove(t.bundle() / "resources/info.json"); }},
      {"wrongTeam", [](BuildIdentity&) {}, "ZZZZZ99999"},
      {"teamRewrittenInTheManifest",
       [](BuildIdentity& t) { t.rewriteManifest([](nlohmann::json& j) { j["team"] = "ZZZZZ99999"; }); }, "ZZZZZ99999"},
      {"hashRewrittenInTheManifest",
       [](BuildIdentity& t) {
         // File and listed hash agree again after this, so comparing hashes finds nothing wrong
         // and the signature over the manifest has to reveal the edit.
         writeFile(t.bundle() / "bin/tone-host", "patched", fs::perms(0755));
         t.rewriteManifest([&](nlohmann::json& j) {
           j["files"]["bin/tone-host"] = t.manifestHashOf("patched");
         });
       }},
      {"badSignature",
       [](BuildIdentity& t) {
         t.rewriteManifest([](nlohmann::json& j) {
           std::string signature = j["signature"];
           // Swapping between A and B guarantees a different character that is still valid Base64,
           // so the case tests a wrong signature and not unreadable text.
           signature[0] = signature[0] == 'A' ? 'B' : 'A';
           j["signature"] = signature;
         });
       }},
      {"signedByAnotherKey",
       [](BuildIdentity& t) { ASSERT_TRUE(writeIdentityManifest(t.bundle(), KeyPair().secret(), kTeam).ok()); }},
      {"noManifest", [](BuildIdentity& t) { fs::remove(t.bundle() / kIdentityManifestPath); }},
      {"manifestNotJson", [](BuildIdentity& t) { writeFile(t.bundle() / kIdentityManifestPath, "{\"files\":"); }},
      {"unlistedProgramAdded",
       [](BuildIdentity& t) { writeFile(t.bundle() / "bin/helper", "#!/bin/sh\n", fs::perms(0700)); }},
      {"symbolicLinkAdded",
       [](BuildIdentity& t) { fs::create_symlink("/usr/bin/env", t.bundle() / "components/env"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a rebuilt and newly signed bundle, so one change cannot hide behind
    // the one before it.
    fs::remove_all(bundle());
    SetUp();
    sign();
    // Shows that the bundle verified before the change, so the failure below comes from the change
    // alone.
    ASSERT_TRUE(verified()) << "signed as made";
    c.change(*this);
    EXPECT_FALSE(verified(c.team));
  }
}

TEST_F(BuildIdentity, AnUnlistedDataFileIsTolerated) {
  sign();
  // Plain data with mode 0644 in the page folder; compare the unlisted bin/helper above, which has
  // mode 0700 and costs the bundle its identity.
  writeFile(bundle() / "resources/service/page/notes.txt", "left by the packager");
  EXPECT_TRUE(verified());
}

TEST_F(BuildIdentity, SigningRefusesWhatItCannotVouchFor) {
  // Ten characters, as a team needs, but in lower case.
  EXPECT_EQ(writeIdentityManifest(bundle(), keys.secret(), "abcde12345").error(), kTeamInvalid);
  EXPECT_EQ(writeIdentityManifest(bundle(), "short", kTeam).error(), kSecretKeyInvalid);
  // The link is relative and points to a file inside the bundle; signing refuses it all the same.
  fs::create_symlink("bin/desktop-app", bundle() / "desktop-app");
  EXPECT_EQ(writeIdentityManifest(bundle(), keys.secret(), kTeam).error(), kBundleHasLink);
  // Covers the three refusals above: none of them may leave a manifest behind.
  EXPECT_FALSE(fs::exists(bundle() / kIdentityManifestPath));
}

// The tool, run as a release engineer would.
struct ToolRun {
  int status = -1;
  std::string out;
};

ToolRun runTool(const std::string& arguments) {
  ToolRun run;
  // Standard error is thrown away, so out holds just what the tool prints on standard output.
  FILE* pipe = ::popen((std::string(RAVO_SIGN_BUNDLE) + " " + arguments + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) run.out += buffer.data();
  const int status = ::pclose(pipe);
  // pclose() returns a wait status, not an exit code; a tool ended by a signal is reported as -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(BuildIdentity, SignBundleMakesAPrivateKeySignsTheBundleAndTheFeed) {
  const fs::path keyFile = scratch.path() / "release.key";
  const ToolRun made = runTool("--new-key " + keyFile.string());
  ASSERT_EQ(made.status, 0);
  EXPECT_EQ(permissionBits(keyFile), 0600u);
  const std::string publicKey = made.out.substr(0, made.out.find('\n'));
  EXPECT_EQ(made.out, publicKey + "\n") << "only the public key is printed";
  // 32 key bytes make 44 Base64 characters: eleven groups of four, the last one padded.
  EXPECT_EQ(publicKey.size(), 44u);
  EXPECT_EQ(fileContents(keyFile).find(publicKey), std::string::npos);

  // The contents are compared as well as the exit status, since a refused run could still have
  // damaged the file.
  const std::string before = fileContents(keyFile);
  EXPECT_EQ(runTool("--new-key " + keyFile.string()).status, 1) << "an existing key is never replaced";
  EXPECT_EQ(fileContents(keyFile), before);
  EXPECT_EQ(runTool("--public-key " + keyFile.string()).out, publicKey + "\n");

  // A team of three characters is refused with status 1, and the next run on the same bundle must
  // still succeed.
  EXPECT_EQ(runTool("--bundle " + bundle().string() + " --key " + keyFile.string() + " --team abc").status, 1);
  ASSERT_EQ(runTool("--bundle " + bundle().string() + " --key " + keyFile.string() + " --team " + kTeam).status, 0);
  EXPECT_TRUE(ManifestIdentityVerifier().verifyIdentity(bundle(), kTeam, publicKey));
  // The same bundle fails under the fixture's key, so the pass above depends on the key that
  // signed.
  EXPECT_FALSE(ManifestIdentityVerifier().verifyIdentity(bundle(), kTeam, keys.publicBase64()));

  const fs::path feed = scratch.path() / "appcast.xml";
  writeFile(feed, "<rss version=\"2.0\"><channel/></rss>\n");
  ASSERT_EQ(runTool("--sign-feed " + feed.string() + " --key " + keyFile.string()).status, 0);
  std::string signatureText = fileContents(scratch.path() / "appcast.xml.sig");
  ASSERT_FALSE(signatureText.empty());
  // Drops the final character that ends the signature file, so the decoder gets the Base64 text
  // alone.
  signatureText.pop_back();
  const auto signature = decodeStrictBase64(signatureText, crypto_sign_BYTES);
  const auto key = decodeStrictBase64(publicKey, crypto_sign_PUBLICKEYBYTES);
  ASSERT_TRUE(signature && key);
  const std::string text = fileContents(feed);
  // The signature covers the exact bytes of the feed file, its final newline included.
  EXPECT_EQ(crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        text.size(), key->data()),
            0);
  // Without a key or a team the command is incomplete: status 2, where a refused request gives 1.
  EXPECT_EQ(runTool("--bundle " + bundle().string()).status, 2);
}

}  // namespace
}  // namespace ravo::updates
