/*
 * Turns each HTTP request into a call on the service's objects, and the outcome into a JSON or
 * file reply. A request first meets the pre-routing handler, which may refuse it before its body
 * is read. An API request then runs its route's lambda inside guarded, which makes an error reply
 * of a thrown ServiceFailure. The error handler comes last and gives a sentence to failures that
 * still have no body. The lambdas keep references to the guard, studio, songs, uploads and voice
 * companion, so these must outlive the server.
 */
#include "http_routes.h"

#include "ravo/file_access.h"
#include "ravo/json_text.h"
#include "service_failure.h"
#include "setup_export.h"

#include <chrono>
#include <iostream>

namespace ravo::service {

namespace {
constexpr const char* kNotJsonMessage = "The request body must be a JSON object.";
constexpr const char* kNotFoundMessage = "There is nothing at this address.";
constexpr const char* kLengthRequiredMessage = "Send the request with its length; chunked bodies are not accepted.";
constexpr const char* kTooLargeMessage = "The request is too large. Send files in chunks.";
constexpr const char* kInternalMessage = "Something went wrong inside Ravo Tone.";
// 2 GiB, or 2147483648 bytes. That is one more than a 32-bit int can hold, so the ull suffix makes
// the whole product 64-bit.
constexpr std::uint64_t kLargestServedFile = 2ull * 1024 * 1024 * 1024;
constexpr const char* kFileTooLargeMessage = "The file is too large to send.";

void sendJson(httplib::Response& response, const Json& body, int status = 200) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  // The replace handler puts a substitution character where a string is not valid UTF-8. The
  // default would throw, and sendError also runs inside guarded's catch blocks, where a second
  // exception would escape.
  response.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// Gives errors from this code one shape, {"error": "sentence"}, so the page can read a refusal, a
// failed handler and an unknown address in the same way.
void sendError(httplib::Response& response, int status, std::string_view message) {
  sendJson(response, Json{{"error", std::string(message)}}, status);
}

// Decides which GET paths skip the session check, so it must stay in step with the pattern of the
// static route below. rfind with position 0 tests only the start of the path: "/assets/app.js"
// matches, "/x/assets/app.js" does not.
bool isStaticPath(const std::string& path) {
  return path == "/" || path == "/index.html" || path.rfind("/assets/", 0) == 0 || path.rfind("/integrations/", 0) == 0;
}

// Every route made with the post helper comes through here, even one that ignores its body, so a
// caller with nothing to say must still send an object such as {}. An array or a bare string is
// refused.
Json bodyOf(const httplib::Request& request) {
  auto parsed = parseJsonText(request.body);
  if (!parsed.ok() || !parsed.value.is_object()) throw ServiceFailure(kNotJsonMessage);
  // A member of a local variable is not moved implicitly on return; without the explicit move the
  // whole document would be copied.
  return std::move(parsed.value);
}

// A missing key and a value of another type both give "", so {"name": 5} reads like {}. The method
// that receives the text has to deal with the empty case.
std::string text(const Json& body, const char* key) {
  auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Unlike text, this keeps "not given" apart from a value, and an empty string counts as not given:
// {"tone": ""} and {} both give nothing.
std::optional<std::string> optionalText(const Json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_string() || found->get<std::string>().empty()) return std::nullopt;
  return found->get<std::string>();
}

// Runs a handler and turns what it throws into the error reply.
template <typename Handler>
httplib::Server::Handler guarded(Handler handler) {
  // The handler is captured by copy because httplib keeps this lambda long after guarded has
  // returned.
  return [handler](const httplib::Request& request, httplib::Response& response) {
    try {
      handler(request, response);
    } catch (const ServiceFailure& failure) {
      // The failure brings its own HTTP status, such as the 409 that JobBoard::create sets for a
      // busy song.
      sendError(response, failure.status(), failure.what());
    } catch (const std::exception& failure) {
      // A library's exception text is for the log; the page gets a sentence.
      std::cerr << "RavoToneService: " << request.method << " " << request.path << " failed: " << failure.what()
                << std::endl;
      sendError(response, 500, kInternalMessage);
    }
  };
}

// A WAV file of the guitarist's, read whole: renders and takes of a practice song are small
// enough, and a file read in one piece cannot change under the reply.
void sendAudio(httplib::Response& response, const std::filesystem::path& file) {
  auto bytes = readWholeFile(file, kLargestServedFile, kFileTooLargeMessage);
  // Thrown, not sent, because both callers run inside guarded, which writes the error reply.
  if (!bytes) throw ServiceFailure(bytes.error(), 500);
  response.set_header("Cache-Control", "no-store");
  // The length is passed explicitly since audio data contains zero bytes, at which a plain C
  // string would end.
  response.set_content(std::string(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size()), "audio/wav");
}

// The type matters beyond display: browsers refuse a module script that is not served as
// JavaScript. The comparison is case-sensitive, so "logo.PNG" falls through to the general binary
// type.
std::string contentTypeOf(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".json") return "application/json";
  if (ext == ".zip") return "application/zip";
  return "application/octet-stream";
}
}  // namespace

// The parameter t ends when this function returns, while the handlers live on in the server. They
// therefore capture the objects that t refers to, or copies of its path and functions, but not t
// itself.
void installRoutes(httplib::Server& server, RouteTargets t) {
  // Bodies above 8 MiB (8388608 bytes) get status 413 from httplib, and the error handler below
  // adds the sentence. Larger files have to arrive in pieces through /uploads/chunk.
  server.set_payload_max_length(kLargestBody);
  const AccessGuard& guard = t.guard;

  // Runs before any route. The Host check stands first so that it covers the static page as well
  // as the API. Returning Handled ends the request with the reply already written; Unhandled lets
  // routing go on.
  server.set_pre_routing_handler([&guard](const httplib::Request& request, httplib::Response& response) {
    if (auto refusal = guard.checkHost(request.get_header_value("Host"))) {
      sendError(response, refusal->status, refusal->message);
      return httplib::Server::HandlerResponse::Handled;
    }
    // The body limit applies to bodies of a stated length only; a chunked body would be read
    // whole before any limit, so it is refused before it is read.
    if (request.has_header("Transfer-Encoding")) {
      sendError(response, 411, kLengthRequiredMessage);
      return httplib::Server::HandlerResponse::Handled;
    }
    // httplib answers HEAD with the GET routes, so both methods are treated alike here.
    const bool isGet = request.method == "GET" || request.method == "HEAD";
    // The page's files must load without X-Session: the token travels in the fragment of the
    // page's URL, which a browser does not send, so only the loaded page can read it and put it in
    // a header.
    if (isGet && isStaticPath(request.path)) return httplib::Server::HandlerResponse::Unhandled;
    // Any method other than GET and HEAD counts as a change, so a new state-changing route must
    // not be registered as a GET.
    const bool changesState = !isGet;
    // get_header_value returns "" for an absent header, so the presence of Origin is passed
    // separately to tell "absent" from "empty".
    if (auto refusal = guard.checkApi(request.get_header_value("X-Session"), changesState,
                                      request.get_header_value("Origin"), request.has_header("Origin"))) {
      sendError(response, refusal->status, refusal->message);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // The static page: files under the static folder only, never through a link out of it.
  const std::filesystem::path root = t.staticFiles;
  // The empty first alternative matches "/" itself, and ".+" also takes in subfolders, as in
  // "/assets/fonts/a.css".
  server.Get(R"(/(|index\.html|assets/.+|integrations/.+))", [root](const httplib::Request& request, httplib::Response& response) {
    std::string relative = request.path.substr(1);
    if (relative.empty()) relative = "index.html";
    const std::filesystem::path file = (root / relative).lexically_normal();
    const auto [end, ignored] = std::mismatch(root.begin(), root.end(), file.begin());
    auto bytes = end == root.end() && relative.find("..") == std::string::npos
                     ? readWholeFile(file, kLargestServedFile, kFileTooLargeMessage)
                     : Outcome<std::vector<std::uint8_t>>::failure(kNotFoundMessage);
    // Whatever kept the file from being read, the reply is the same 404; the reason from
    // readWholeFile is not passed on.
    if (!bytes) return sendError(response, 404, kNotFoundMessage);
    // With no-cache the browser may keep a copy but must check with the server before using it, so
    // an updated page does not run with old scripts.
    response.set_header("Cache-Control", "no-cache");
    response.set_content(std::string(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size()),
                         contentTypeOf(file));
  });

  // Registers a route whose handler only returns JSON. The reference to server is used just while
  // the routes are installed; the stored lambda holds its own copy of the handler.
  auto get = [&server](const char* path, std::function<Json(const httplib::Request&)> handler) {
    server.Get(path, guarded([handler](const httplib::Request& request, httplib::Response& response) {
      sendJson(response, handler(request));
    }));
  };
  // The body is parsed inside guarded, so a malformed one becomes an error reply and the handler
  // is not called.
  auto post = [&server](const char* path, std::function<Json(const Json&)> handler) {
    server.Post(path, guarded([handler](const httplib::Request& request, httplib::Response& response) {
      sendJson(response, handler(bodyOf(request)));
    }));
  };
  Studio& studio = t.studio;
  Songs& songs = t.songs;
  UploadStore& uploads = t.uploads;
  VoiceCompanion& voice = t.voice;

  // What the desktop application relies on.
  post("/song/stop", [&songs](const Json&) { return songs.stop(); });
  // Three addresses for one action; each stops the same listening.
  for (const char* path : {"/studio/voice/stop", "/companion/voice/stop", "/voice/stop"}) {
    post(path, [&voice](const Json&) { return voice.stop(); });
  }
  post("/companion/voice/resume", [&voice](const Json&) { return voice.resume(); });
  post("/companion/voice/test", [&voice](const Json&) { return voice.startTest(); });
  post("/companion/voice/test/stop", [&voice](const Json&) { return voice.endTest(); });
  // The whole body is handed on. All that is known here is that it is an object; its fields are
  // left to the voice companion.
  post("/companion/voice/input", [&voice](const Json& body) { return voice.setVoiceInput(body); });
  get("/companion/microphones", [&voice](const httplib::Request&) { return voice.microphones(); });
  get("/song/state", [&songs](const httplib::Request&) { return songs.state(); });
  get("/studio/voice", [&voice](const httplib::Request&) { return voice.voice(); });
  get("/voice", [&voice](const httplib::Request&) { return voice.voice(); });
  get("/companion/state", [&voice](const httplib::Request&) { return voice.companionState(); });
  post("/companion/identity", [&voice](const Json& body) { return voice.setIdentity(body); });
  post("/companion/command", [&voice](const Json& body) { return voice.command(body); });
  get("/companion/midi/destinations", [&voice](const httplib::Request&) { return voice.midiDestinations(); });
  post("/companion/midi/connect", [&voice](const Json& body) { return voice.midiConnect(body); });
  post("/companion/midi/disconnect", [&voice](const Json&) { return voice.midiDisconnect(); });
  post("/companion/midi/mapping", [&voice](const Json& body) { return voice.setMidiMapping(body); });
  auto saveSession = t.saveSession;
  auto beginShutdown = t.beginShutdown;
  post("/app/shutdown", [saveSession, beginShutdown](const Json&) {
    // The ending thread in main saves once more after the shutdown signal; the mutex inside
    // saveSession keeps the two writes apart.
    saveSession();
    beginShutdown();  // the engines stop and the process ends once this reply is on its way
    return Json{{"shutting_down", true}, {"saved", true}};
  });

  // Studio.
  get("/studio/state", [&studio](const httplib::Request&) { return studio.state(); });
  get("/studio/readiness", [&studio](const httplib::Request&) { return studio.readiness(); });
  // Shares its address with the GET above: GET reads the readiness, while POST calls
  // checkReadiness and passes the access check as a change.
  post("/studio/readiness", [&studio](const Json&) { return studio.checkReadiness(); });
  post("/studio/connect", [&studio](const Json&) { return studio.connect(); });
  post("/studio/disconnect", [&studio](const Json&) { return studio.disconnect(); });
  post("/studio/command", [&studio](const Json& body) { return studio.command(text(body, "command")); });
  get("/studio/tones", [&studio](const httplib::Request&) { return studio.tones(); });
  post("/studio/tones/save", [&studio](const Json& body) { return studio.saveTone(text(body, "name")); });
  post("/studio/tones/restore", [&studio](const Json& body) { return studio.restoreTone(text(body, "name")); });
  post("/studio/tones/rename", [&studio](const Json& body) { return studio.renameTone(text(body, "name"), text(body, "new_name")); });
  post("/studio/tones/delete", [&studio](const Json& body) { return studio.deleteTone(text(body, "name")); });
  post("/studio/render", [&studio](const Json& body) { return studio.render(optionalText(body, "tone"), optionalText(body, "upload")); });
  // The two sides arrive as strings, "" when missing, while the upload may be nothing.
  post("/studio/compare", [&studio](const Json& body) {
    return studio.compare(text(body, "a"), text(body, "b"), optionalText(body, "upload"));
  });
  // Registered on the server directly because the reply is a WAV file, not JSON, and wrapped in
  // guarded by hand for that reason. A missing id arrives as "".
  server.Get("/studio/audio", guarded([&studio](const httplib::Request& request, httplib::Response& response) {
    sendAudio(response, studio.audioFile(request.get_param_value("id")));
  }));

  // The setup export the page saves as a file. The version is read once: this process is the
  // build it was started from, whatever happens to the bundle meanwhile.
  const std::optional<std::string> shortVersion = readShortVersion(t.bundleResources);
  get("/setup/export", [&studio, &songs, shortVersion](const httplib::Request&) {
    // The system clock, not a steady one, because the time goes into a file that is read outside
    // this process.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return setupExport(studio.tones()["tones"], songs.list(), shortVersion,
                       std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  });

  // Uploads.
  post("/uploads/start", [&uploads](const Json& body) { return Json{{"upload", uploads.start(text(body, "name"))}}; });
  post("/uploads/chunk", [&uploads](const Json& body) {
    auto offset = body.find("offset");
    // JSON numbers such as -1 or 2.5 are not unsigned integers. They and a missing offset become
    // UINT64_MAX, a position no upload reaches, so a bad offset is not mistaken for 0, the start
    // of the file.
    const std::uint64_t at = offset != body.end() && offset->is_number_unsigned() ? offset->get<std::uint64_t>() : UINT64_MAX;
    return Json{{"bytes", uploads.append(text(body, "upload"), at, text(body, "data"))}};
  });
  post("/uploads/finish", [&uploads](const Json& body) {
    const FinishedUpload done = uploads.finish(text(body, "upload"));
    return Json{{"upload", text(body, "upload")}, {"bytes", done.bytes}, {"name", done.name}};
  });

  // Songs.
  get("/songs/get", [&songs](const httplib::Request& r) { return songs.song(r.get_param_value("song")); });
  get("/songs/waveform", [&songs](const httplib::Request& r) {
    // Without the parameter 800 points are asked for. Text that is not a number, such as "abc",
    // becomes 0 through atoi, and no range is applied before the call.
    const std::string points = r.get_param_value("points");
    return songs.waveform(r.get_param_value("song"), points.empty() ? 800 : std::atoi(points.c_str()));
  });
  post("/songs/create", [&songs](const Json& body) { return songs.create(body); });
  post("/songs/cue", [&songs](const Json& body) { return songs.addCue(body); });
  post("/songs/cue/edit", [&songs](const Json& body) { return songs.editCue(body); });
  post("/songs/cue/remove", [&songs](const Json& body) { return songs.removeCue(body); });
  post("/songs/settings", [&songs](const Json& body) { return songs.settings(body); });
  post("/songs/render", [&songs](const Json& body) { return songs.render(body); });
  post("/songs/delete", [&songs](const Json& body) { return songs.remove(body); });
  get("/songs/takes", [&songs](const httplib::Request& r) { return songs.takes(r.get_param_value("song")); });
  server.Get("/songs/take-audio", guarded([&songs](const httplib::Request& r, httplib::Response& response) {
    sendAudio(response, songs.takeAudio(r.get_param_value("song"), r.get_param_value("take"), r.get_param_value("stream")));
  }));
  // Archive and restore share one method; the flag is true to archive a take and false to bring it
  // back.
  post("/songs/takes/archive", [&songs](const Json& body) { return songs.archiveTake(body, true); });
  post("/songs/takes/restore", [&songs](const Json& body) { return songs.archiveTake(body, false); });
  get("/song/devices", [&songs](const httplib::Request&) { return songs.devices(); });
  post("/song/start", [&songs](const Json& body) { return songs.start(body); });
  post("/song/monitor", [&songs](const Json& body) { return songs.monitor(body); });
  post("/song/tone", [&songs](const Json& body) { return songs.tone(body); });

  // httplib calls this for every reply with an error status, including those sendError has
  // written. The body check leaves these as they are, so only bare failures, such as an unmatched
  // path, get a sentence here.
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    if (response.status == 413) return sendError(response, 413, kTooLargeMessage);
    if (response.status == 404) return sendError(response, 404, kNotFoundMessage);
    if (response.status >= 500) return sendError(response, response.status, kInternalMessage);
  });
}

}  // namespace ravo::service
