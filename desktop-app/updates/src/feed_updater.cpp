#include "ravo/updates/feed_updater.h"

#include "ravo/base64.h"
#include "ravo/updates/appcast.h"

#include <curl/curl.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>

namespace ravo::updates {

namespace {

// A feed lists a handful of versions; anything near a megabyte is not ours.
constexpr size_t kMaxFeedBytes = 1024 * 1024;
// The signature file holds 88 Base64 characters and perhaps a line break.
constexpr size_t kMaxSignatureBytes = 256;
// A server that does not answer within these is treated as unreachable: seconds to connect, and
// for the whole transfer.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kTransferTimeoutSeconds = 60;
constexpr long kHttpOk = 200;

// The worker's outcome: the newest newer version, none, or the sentence of what failed.
struct NothingNewer {};
using CheckOutcome = std::variant<OfferedVersion, NothingNewer, std::string>;

UpdateError feedError(const std::string& sentence) { return {kFeedErrorDomain, kFeedErrorCode, sentence}; }

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::string body;
  size_t limit = 0;
  bool tooLarge = false;
  std::stop_token stop;
};

size_t keepBody(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (transfer.body.size() + bytes > transfer.limit) {
    transfer.tooLarge = true;
    return 0;  // anything but `bytes` ends the transfer
  }
  transfer.body.append(data, bytes);
  return bytes;
}

int keepGoing(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The body of an HTTPS GET answered with 200, or the sentence of what went wrong.
// `notServed` is the sentence for any other status.
Outcome<std::string> fetch(const std::string& url, size_t limit, const std::string& userAgent,
                           const FeedTestOptions& options, std::stop_token stop, const char* notServed) {
  using Result = Outcome<std::string>;
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return Result::failure(kFeedUnreachable);
  Transfer transfer{{}, limit, false, std::move(stop)};
  std::unique_ptr<curl_slist, ListFree> connectTo;
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // An error page is not the feed: the status decides before any of its body is taken.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);  // the feed and its signature come from where they were asked
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // a worker thread must not take signals for time-outs
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, keepGoing);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  if (options.caFile) curl_easy_setopt(handle, CURLOPT_CAINFO, options.caFile->c_str());
  if (options.connectTo) {
    connectTo.reset(curl_slist_append(nullptr, options.connectTo->c_str()));
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo.get());
  }
  const CURLcode code = curl_easy_perform(handle);
  if (transfer.tooLarge) return Result::failure(kFeedTooLarge);
  if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE) {
    return Result::failure(kFeedCertificateRefused);
  }
  if (code == CURLE_HTTP_RETURNED_ERROR) return Result::failure(notServed);
  if (code != CURLE_OK) return Result::failure(kFeedUnreachable);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status != kHttpOk) return Result::failure(notServed);
  return std::move(transfer.body);
}

std::string trimmedLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

struct CheckRequest {
  std::string feedUrl;
  std::string publicKey;  // the 32 key bytes
  std::string runningVersion;
  FeedTestOptions options;
};

CheckOutcome runCheck(const CheckRequest& request, std::stop_token stop) {
  const std::string userAgent = "RavoTone/" + request.runningVersion;
  auto feed = fetch(request.feedUrl, kMaxFeedBytes, userAgent, request.options, stop, kFeedNotServed);
  if (!feed) return feed.error();
  // A missing signature file is the commonest way a feed is unsigned: say so.
  auto signatureText = fetch(request.feedUrl + kFeedSignatureSuffix, kMaxSignatureBytes, userAgent, request.options,
                             stop, kFeedUnsigned);
  if (!signatureText) return signatureText.error();
  const auto signature = decodeStrictBase64(trimmedLine(std::move(signatureText.value())), crypto_sign_BYTES);
  if (!signature || signature->size() != crypto_sign_BYTES) return std::string(kFeedSignatureInvalid);
  const std::string& text = feed.value();
  if (crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  text.size(), reinterpret_cast<const unsigned char*>(request.publicKey.data())) != 0) {
    return std::string(kFeedSignatureInvalid);
  }
  // Only a feed that verified is read at all.
  const auto offered = readAppcast(text);
  if (!offered) return offered.error();
  if (auto newer = newerThan(offered.value(), request.runningVersion)) return std::move(*newer);
  return NothingNewer{};
}

class FeedUpdater final : public Updater {
public:
  FeedUpdater(const RavoUpdateConfiguration& configuration, UpdaterDelegate& delegate, std::string runningVersion,
              PostToMain postToMain, FeedTestOptions options)
      : delegate_(delegate), postToMain_(std::move(postToMain)) {
    request_.feedUrl = configuration.feed.text;
    request_.publicKey = decodeUpdatePublicKey(configuration.key).value_or(std::string());
    request_.runningVersion = std::move(runningVersion);
    request_.options = std::move(options);
  }

  ~FeedUpdater() override {
    // Outcomes already posted find the token gone; the worker is told to stop and joined by
    // `worker_`'s own destructor.
    alive_.reset();
  }

  std::optional<UpdateError> start() override {
    if (sodium_init() < 0 || request_.publicKey.size() != crypto_sign_PUBLICKEYBYTES) {
      return feedError(kFeedKeyUnusable);
    }
    initialiseCurlOnce();
    return std::nullopt;
  }

  bool canCheckForUpdates() const override { return !inFlight_; }

  void checkForUpdateInformation() override {
    if (inFlight_) return;
    if (auto refusal = delegate_.mayStartCheck(CheckKind::information)) {
      delegate_.cycleFinished(refusal);
      return;
    }
    inFlight_ = true;
    // Assigning joins the previous worker, which has already posted its outcome.
    worker_ = std::jthread([request = request_, post = postToMain_, alive = std::weak_ptr<int>(alive_),
                            self = this](std::stop_token stop) {
      CheckOutcome outcome = runCheck(request, stop);
      if (stop.stop_requested()) return;
      post([alive, self, outcome = std::move(outcome)] {
        if (alive.expired()) return;  // checked on the main thread, where the updater is destroyed
        self->deliver(outcome);
      });
    });
  }

private:
  void deliver(const CheckOutcome& outcome) {
    inFlight_ = false;
    if (const auto* failure = std::get_if<std::string>(&outcome)) {
      delegate_.cycleFinished(feedError(*failure));
      return;
    }
    if (const auto* offered = std::get_if<OfferedVersion>(&outcome)) {
      if (auto refusal = delegate_.shouldProceed(CheckKind::information, *offered)) {
        delegate_.cycleFinished(refusal);
        return;
      }
      delegate_.foundValidUpdate(*offered);
    } else {
      delegate_.foundNoUpdate();
    }
    delegate_.cycleFinished(std::nullopt);
  }

  UpdaterDelegate& delegate_;
  PostToMain postToMain_;
  CheckRequest request_;
  bool inFlight_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::jthread worker_;  // last: stopped and joined before the rest goes
};

}  // namespace

std::unique_ptr<Updater> makeFeedUpdater(const RavoUpdateConfiguration& configuration, UpdaterDelegate& delegate,
                                         std::string runningVersion, PostToMain postToMain,
                                         FeedTestOptions testOptions) {
  return std::make_unique<FeedUpdater>(configuration, delegate, std::move(runningVersion), std::move(postToMain),
                                       std::move(testOptions));
}

}  // namespace ravo::updates
