/*
 * Keeps one engine process and exchanges JSON lines with it. Opening starts the child and reads a
 * single notice line, and only an accepted notice yields a connection. After that, each request
 * holds the mutex from its write until its matching reply, so replies cannot go to the wrong
 * caller. Once the alive flag drops it never rises again: a dead engine needs a new connection.
 */
#include "engine_connection.h"

#include "ravo/json_text.h"
#include "service_failure.h"

namespace ravo::service {

namespace {
constexpr const char* kNotReadyMessage = "The engine did not start: ";
constexpr const char* kUnreadableReplyMessage = "The engine answered something the service cannot read.";

// Anything but a JSON object counts as unreadable, so callers can look up keys without checking
// the type first.
std::optional<Json> parseObject(const std::string& line) {
  auto parsed = parseJsonText(line);
  if (!parsed.ok() || !parsed.value.is_object()) return std::nullopt;
  return std::move(parsed.value);
}

std::string errorOf(const Json& reply) {
  auto error = reply.find("error");
  if (error != reply.end() && error->is_string()) return error->get<std::string>();
  return kUnreadableReplyMessage;
}
}  // namespace

std::unique_ptr<EngineConnection> EngineConnection::open(const std::string& program, const std::string& folder,
                                                         std::string stoppedMessage, FailureReading reading) {
  auto started = ChildProcess::start(program, {folder});
  if (auto* failure = std::get_if<std::string>(&started)) throw ServiceFailure(reading ? reading(*failure) : *failure, 500);
  std::unique_ptr<EngineConnection> engine(
      new EngineConnection(std::move(std::get<0>(started)), std::move(stoppedMessage), std::move(reading)));
  auto line = engine->child_->readLine();
  auto notice = line ? parseObject(*line) : std::nullopt;
  if (!notice) {
    engine->close();
    throw ServiceFailure(engine->stoppedMessage_, 500);
  }
  if (notice->value("ok", false) != true) {
    const std::string reason = errorOf(*notice);
    engine->close();
    throw ServiceFailure(engine->reading_ ? engine->reading_(reason) : kNotReadyMessage + reason, 500);
  }
  engine->ready_ = notice->value("result", Json::object());
  return engine;
}

EngineConnection::~EngineConnection() { close(); }

Json EngineConnection::ask(Json request) {
  std::lock_guard lock(mutex_);
  if (!alive_) throw ServiceFailure(stoppedMessage_, 500);
  const long long id = nextId_++;
  request["id"] = id;
  // The dump is compact, keeping the request on one line, and replaces invalid UTF-8 where the
  // default handler would throw.
  if (!child_->writeLine(request.dump(-1, ' ', false, Json::error_handler_t::replace))) {
    alive_ = false;
    throw ServiceFailure(stoppedMessage_, 500);
  }
  for (;;) {
    auto line = child_->readLine();
    if (!line) {
      alive_ = false;
      throw ServiceFailure(stoppedMessage_, 500);
    }
    auto reply = parseObject(*line);
    if (!reply) continue;  // not a reply line; engines print nothing else, but a stray line must not end the job
    auto replyId = reply->find("id");
    // Waiting for id 7, a line with id 6 or with none is dropped and the next one read.
    if (replyId == reply->end() || !replyId->is_number_integer() || replyId->get<long long>() != id) continue;
    // A refusal leaves the engine alive for the next request, unlike the 500 failures above.
    if (reply->value("ok", false) != true) {
      const std::string error = errorOf(*reply);
      throw ServiceFailure(reading_ ? reading_(error) : error, 422);
    }
    return reply->value("result", Json::object());
  }
}

bool EngineConnection::stillRunning() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return alive_;  // a request is in progress: its reply tells
  if (alive_ && !child_->running()) alive_ = false;
  return alive_;
}

// Takes no lock, so it can end an engine while a request waits: the child's end closes its output,
// and that request then fails with the stopped message. A repeated call finds the exit status
// already stored.
void EngineConnection::close() {
  alive_ = false;
  if (child_) child_->finish(std::chrono::milliseconds(5000));
}

}  // namespace ravo::service
