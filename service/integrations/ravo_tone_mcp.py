#!/usr/bin/env python3
"""Ravo Tone's tool server for assistant applications.

An assistant application starts this program and speaks the Model Context Protocol with it:
JSON-RPC 2.0, one message per line on standard input and output. Each tool is a request to the
Ravo Tone service running on this computer, found afresh on every call through the connection
file the service keeps in its data folder, so a service that was restarted meanwhile is found.

Standard output carries protocol messages only. Nothing is logged, and the session token read
from the connection file never leaves this process except in the requests to the service.
Only Python's standard library is used, so the packages need nothing installed.
"""

import http.client
import json
import os
import re
import socket
import stat
import sys
import time

SERVER_NAME = "ravo-tone"
SERVER_VERSION = "1.0.0"

# Newest first; a client asking for another version is answered with the newest.
PROTOCOL_VERSIONS = ("2025-06-18", "2025-03-26", "2024-11-05")

INSTRUCTIONS = (
    "Ravo Tone is a guitar-tone practice application running on this computer. These tools list "
    "the guitarist's saved tones, switch the studio to one of them, start and stop the voice "
    "companion's listening, and tell what the song player is doing."
)

# JSON-RPC error codes.
PARSE_ERROR = -32700
INVALID_REQUEST = -32600
METHOD_NOT_FOUND = -32601
INVALID_PARAMS = -32602
INTERNAL_ERROR = -32603

PARSE_ERROR_MESSAGE = "Parse error: each line must be one JSON-RPC message."
INVALID_REQUEST_MESSAGE = "Invalid request: a JSON-RPC 2.0 object with a method is expected."
METHOD_NOT_FOUND_MESSAGE = "Method not found: "
UNKNOWN_TOOL_MESSAGE = "Unknown tool: "
ARGUMENTS_NOT_OBJECT_MESSAGE = "The tool's arguments must be a JSON object."
UNEXPECTED_ARGUMENT_MESSAGE = "This tool takes no argument named "
PARAMS_NOT_OBJECT_MESSAGE = "The params must be a JSON object."
TOOL_NAME_MISSING_MESSAGE = "Name the tool to call in params.name."
TONE_NAME_MISSING_MESSAGE = "Give the name of a saved tone in the argument \"name\"."
INTERNAL_ERROR_MESSAGE = "Internal error in the Ravo Tone tool server."

# Tool errors: sentences for the guitarist, shown by the assistant.
NOT_RUNNING_MESSAGE = "Ravo Tone is not running. Open the Ravo Tone application and try again."
UNSAFE_CONNECTION_FILE_MESSAGE = (
    "Ravo Tone's connection file is readable by other users or belongs to someone else, so it is "
    "not used. Quit Ravo Tone, remove the file and open Ravo Tone again: "
)
NO_ANSWER_MESSAGE = "Ravo Tone did not answer in time. Try again in a moment."
UNREADABLE_REPLY_MESSAGE = "Ravo Tone sent a reply the tool server cannot read."
REFUSED_MESSAGE = "Ravo Tone refused the request without saying why."
SWITCH_FAILED_MESSAGE = "The tone could not be switched."
SWITCH_STILL_RUNNING_MESSAGE = "Ravo Tone is still switching the tone; ask for the tones again in a moment."

# Replies.
NO_TONES_TEXT = "There are no saved tones yet. Save one in Ravo Tone's studio."
TONES_TEXT = "Saved tones ({count}): {names}."
SWITCHED_TEXT = "The studio now plays the tone \u201c{name}\u201d."
SWITCH_OVERTAKEN_TEXT = "Switching to \u201c{name}\u201d was started; another studio action followed it."
LISTENING_TEXT = "The voice companion is listening (state: {state})."
STOPPED_LISTENING_TEXT = "The voice companion stopped listening (state: {state})."
NOTHING_PLAYING_TEXT = "Nothing is playing."
PLAYING_TEXT = "Playing \u201c{song}\u201d at {position}{recording}."
RECORDING_TEXT = ", recording a take"
UNNAMED_SONG_TEXT = "a song"
NO_SONGS_TEXT = "No songs in the library."
SONGS_TEXT = "Songs in the library ({count}): {names}."
LIVE_MESSAGE_TEXT = "Player: {message}"

# The service's data folder, as the service finds it: the XDG data home's "RavoTone".
DATA_FOLDER_NAME = "RavoTone"
CONNECTION_FILE_NAME = "connection.json"
# The file holds three short fields; anything longer is not ours.
LARGEST_CONNECTION_FILE = 4096
ORIGIN_PATTERN = re.compile(r"^http://127\.0\.0\.1:([0-9]{1,5})$")
TOKEN_PATTERN = re.compile(r"^[0-9A-Za-z_-]{32,256}$")

# The service answers its state requests at once; 10 s means it is stuck, not busy.
REQUEST_TIMEOUT_SECONDS = 10
# Restoring a tone in the tone host takes a second or two; 60 s covers a loaded machine.
SWITCH_WAIT_SECONDS = 60
# The page polls jobs every 250 ms; the tool does the same.
JOB_POLL_SECONDS = 0.25


class ToolError(Exception):
    """A failure the guitarist should read: becomes a tool result with isError set."""


class ProtocolError(Exception):
    """A malformed request: becomes a JSON-RPC error reply."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


def default_data_folder():
    data_home = os.environ.get("XDG_DATA_HOME", "")
    if data_home.startswith("/"):
        return os.path.join(data_home, DATA_FOLDER_NAME)
    home = os.environ.get("HOME", "")
    if not home.startswith("/"):
        return None
    return os.path.join(home, ".local", "share", DATA_FOLDER_NAME)


class Service:
    """The running Ravo Tone service as its connection file names it, read anew for every call."""

    def __init__(self, data_folder):
        self.data_folder = data_folder

    def _connection(self):
        if not self.data_folder:
            raise ToolError(NOT_RUNNING_MESSAGE)
        path = os.path.join(self.data_folder, CONNECTION_FILE_NAME)
        try:
            descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
        except OSError:
            raise ToolError(NOT_RUNNING_MESSAGE) from None
        with os.fdopen(descriptor, "rb") as file:
            info = os.fstat(file.fileno())
            # The token inside opens the guitarist's data: a file others could have written or
            # read is not trusted.
            if not stat.S_ISREG(info.st_mode) or info.st_uid != os.getuid() or info.st_mode & 0o077:
                raise ToolError(UNSAFE_CONNECTION_FILE_MESSAGE + path)
            raw = file.read(LARGEST_CONNECTION_FILE + 1)
        try:
            content = json.loads(raw.decode("utf-8"))
        except ValueError:
            raise ToolError(NOT_RUNNING_MESSAGE) from None
        if not isinstance(content, dict):
            raise ToolError(NOT_RUNNING_MESSAGE)
        origin, token, pid = content.get("origin"), content.get("token"), content.get("pid")
        matched = ORIGIN_PATTERN.match(origin) if isinstance(origin, str) else None
        if not matched or not isinstance(token, str) or not TOKEN_PATTERN.match(token):
            raise ToolError(NOT_RUNNING_MESSAGE)
        port = int(matched.group(1))
        if not 0 < port < 65536:
            raise ToolError(NOT_RUNNING_MESSAGE)
        # A killed service leaves its file behind; a process that is gone needs no connection try.
        if isinstance(pid, int) and pid > 0:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                raise ToolError(NOT_RUNNING_MESSAGE) from None
            except PermissionError:
                pass
        return origin, port, token

    def request(self, path, body=None):
        """The reply object of GET `path`, or of POST `path` with `body`; ToolError otherwise."""
        origin, port, token = self._connection()
        headers = {"Host": "127.0.0.1:%d" % port, "X-Session": token, "Accept": "application/json"}
        payload = None
        if body is not None:
            payload = json.dumps(body).encode("utf-8")
            headers.update({"Origin": origin, "Content-Type": "application/json"})
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=REQUEST_TIMEOUT_SECONDS)
        try:
            connection.request("POST" if body is not None else "GET", "/" + path, body=payload, headers=headers)
            response = connection.getresponse()
            status, raw = response.status, response.read()
        except socket.timeout:
            raise ToolError(NO_ANSWER_MESSAGE) from None
        except (OSError, http.client.HTTPException):
            raise ToolError(NOT_RUNNING_MESSAGE) from None
        finally:
            connection.close()
        # Another token on that port means the file names a service that is gone.
        if status == 401:
            raise ToolError(NOT_RUNNING_MESSAGE)
        try:
            reply = json.loads(raw.decode("utf-8"))
        except ValueError:
            reply = None
        if status >= 400:
            error = reply.get("error") if isinstance(reply, dict) else None
            raise ToolError(error if isinstance(error, str) and error else REFUSED_MESSAGE)
        if not isinstance(reply, dict):
            raise ToolError(UNREADABLE_REPLY_MESSAGE)
        return reply


def no_arguments():
    return {"type": "object", "properties": {}, "additionalProperties": False}


def tone_names(tones):
    return [tone.get("name", "") for tone in tones if isinstance(tone, dict)]


def list_tones(service, arguments):
    reply = service.request("studio/tones")
    names = tone_names(reply.get("tones", []))
    if not names:
        return NO_TONES_TEXT, reply
    return TONES_TEXT.format(count=len(names), names=", ".join(names)), reply


def switch_tone(service, arguments):
    name = arguments.get("name")
    if not isinstance(name, str) or not name.strip():
        raise ProtocolError(INVALID_PARAMS, TONE_NAME_MISSING_MESSAGE)
    reply = service.request("studio/tones/restore", {"name": name})
    job = reply.get("job")
    if not isinstance(job, dict) or "id" not in job:
        raise ToolError(UNREADABLE_REPLY_MESSAGE)
    # The restore runs as a job in the tone host; its end is read from the studio's state.
    deadline = time.monotonic() + SWITCH_WAIT_SECONDS
    while job.get("state") == "pending":
        if time.monotonic() > deadline:
            raise ToolError(SWITCH_STILL_RUNNING_MESSAGE)
        time.sleep(JOB_POLL_SECONDS)
        latest = service.request("studio/state").get("job")
        if not isinstance(latest, dict) or latest.get("id") != job["id"]:
            return SWITCH_OVERTAKEN_TEXT.format(name=name), {"restored": name, "job": job}
        job = latest
    if job.get("state") != "completed":
        error = job.get("error")
        raise ToolError(error if isinstance(error, str) and error else SWITCH_FAILED_MESSAGE)
    return SWITCHED_TEXT.format(name=name), {"restored": name, "job": job}


def voice_state(reply):
    voice = reply.get("voice")
    return voice.get("state", "off") if isinstance(voice, dict) else "off"


def start_listening(service, arguments):
    reply = service.request("companion/voice/resume", {})
    # Without a chosen microphone the service answers with its own sentence and no listening.
    error = reply.get("error")
    if isinstance(error, str) and error:
        raise ToolError(error)
    return LISTENING_TEXT.format(state=voice_state(reply)), reply


def stop_listening(service, arguments):
    reply = service.request("companion/voice/stop", {})
    error = reply.get("error")
    if isinstance(error, str) and error:
        raise ToolError(error)
    return STOPPED_LISTENING_TEXT.format(state=voice_state(reply)), reply


def clock(seconds):
    seconds = max(float(seconds or 0), 0.0)
    minutes = int(seconds // 60)
    return "%d:%04.1f" % (minutes, seconds - minutes * 60)


def song_state(service, arguments):
    reply = service.request("song/state")
    songs = [song for song in reply.get("songs", []) if isinstance(song, dict)]
    live = reply.get("live") if isinstance(reply.get("live"), dict) else {}
    lines = []
    if live.get("playing"):
        playing = next((song.get("name") for song in songs if song.get("id") == live.get("song")), None)
        lines.append(PLAYING_TEXT.format(song=playing or UNNAMED_SONG_TEXT,
                                         position=clock(live.get("position_seconds")),
                                         recording=RECORDING_TEXT if live.get("recording") else ""))
    else:
        lines.append(NOTHING_PLAYING_TEXT)
    if isinstance(live.get("message"), str) and live["message"]:
        lines.append(LIVE_MESSAGE_TEXT.format(message=live["message"]))
    names = [song.get("name", "") for song in songs]
    lines.append(SONGS_TEXT.format(count=len(names), names=", ".join(names)) if names else NO_SONGS_TEXT)
    return " ".join(lines), reply


TOOLS = [
    {
        "name": "list_tones",
        "title": "List saved tones",
        "description": "Lists the guitarist's saved tones in Ravo Tone's studio, in the studio's order.",
        "inputSchema": no_arguments(),
        "annotations": {"readOnlyHint": True, "openWorldHint": False},
        "run": list_tones,
    },
    {
        "name": "switch_tone",
        "title": "Switch the studio tone",
        "description": "Restores a saved tone by its exact name in Ravo Tone's studio, so the amp plays "
                       "with it. The studio's tone host must be connected.",
        "inputSchema": {
            "type": "object",
            "properties": {"name": {"type": "string", "description": "The saved tone's name, as list_tones gives it."}},
            "required": ["name"],
            "additionalProperties": False,
        },
        "annotations": {"readOnlyHint": False, "destructiveHint": False, "idempotentHint": True, "openWorldHint": False},
        "run": switch_tone,
    },
    {
        "name": "start_listening",
        "title": "Start listening",
        "description": "Opens the microphone for the voice companion, which then takes spoken commands "
                       "such as \u201cnext tone\u201d. A voice input must have been chosen in Ravo Tone.",
        "inputSchema": no_arguments(),
        "annotations": {"readOnlyHint": False, "destructiveHint": False, "idempotentHint": True, "openWorldHint": False},
        "run": start_listening,
    },
    {
        "name": "stop_listening",
        "title": "Stop listening",
        "description": "Closes the voice companion's microphone.",
        "inputSchema": no_arguments(),
        "annotations": {"readOnlyHint": False, "destructiveHint": False, "idempotentHint": True, "openWorldHint": False},
        "run": stop_listening,
    },
    {
        "name": "song_state",
        "title": "Song player state",
        "description": "Tells whether a song is playing (which one, where, whether a take is recording) "
                       "and which songs are in the library.",
        "inputSchema": no_arguments(),
        "annotations": {"readOnlyHint": True, "openWorldHint": False},
        "run": song_state,
    },
]
TOOLS_BY_NAME = {tool["name"]: tool for tool in TOOLS}


def tool_result(text, data=None, is_error=False):
    result = {"content": [{"type": "text", "text": text}], "isError": is_error}
    if data is not None:
        # Clients that read only text still get the data, as the protocol advises.
        result["content"].append({"type": "text", "text": json.dumps(data, ensure_ascii=False)})
        result["structuredContent"] = data
    return result


class Server:
    def __init__(self, service):
        self.service = service

    def initialize(self, params):
        asked = params.get("protocolVersion")
        version = asked if asked in PROTOCOL_VERSIONS else PROTOCOL_VERSIONS[0]
        return {
            "protocolVersion": version,
            "capabilities": {"tools": {"listChanged": False}},
            "serverInfo": {"name": SERVER_NAME, "title": "Ravo Tone", "version": SERVER_VERSION},
            "instructions": INSTRUCTIONS,
        }

    def list_tools(self, params):
        return {"tools": [{key: value for key, value in tool.items() if key != "run"} for tool in TOOLS]}

    def call_tool(self, params):
        name = params.get("name")
        if not isinstance(name, str):
            raise ProtocolError(INVALID_PARAMS, TOOL_NAME_MISSING_MESSAGE)
        tool = TOOLS_BY_NAME.get(name)
        if tool is None:
            raise ProtocolError(INVALID_PARAMS, UNKNOWN_TOOL_MESSAGE + name)
        arguments = params.get("arguments", {})
        if arguments is None:
            arguments = {}
        if not isinstance(arguments, dict):
            raise ProtocolError(INVALID_PARAMS, ARGUMENTS_NOT_OBJECT_MESSAGE)
        for key in arguments:
            if key not in tool["inputSchema"]["properties"]:
                raise ProtocolError(INVALID_PARAMS, UNEXPECTED_ARGUMENT_MESSAGE + json.dumps(key))
        try:
            text, data = tool["run"](self.service, arguments)
        except ToolError as failure:
            return tool_result(str(failure), is_error=True)
        return tool_result(text, data)

    def answer(self, message):
        """The reply to one decoded message, or None for a notification."""
        if isinstance(message, dict) and "method" not in message and ("result" in message or "error" in message):
            return None  # a response; this server sends no requests, so there is nothing to match it to
        if not isinstance(message, dict) or message.get("jsonrpc") != "2.0" or not isinstance(message.get("method"), str):
            return error_reply(message.get("id") if isinstance(message, dict) else None,
                               INVALID_REQUEST, INVALID_REQUEST_MESSAGE)
        if "id" not in message:
            return None  # notifications (initialized, cancelled) need no answer and change nothing here
        request_id = message["id"]
        methods = {
            "initialize": self.initialize,
            "ping": lambda params: {},
            "tools/list": self.list_tools,
            "tools/call": self.call_tool,
        }
        method = methods.get(message["method"])
        if method is None:
            return error_reply(request_id, METHOD_NOT_FOUND, METHOD_NOT_FOUND_MESSAGE + message["method"])
        params = message.get("params", {})
        if params is None:
            params = {}
        if not isinstance(params, dict):
            return error_reply(request_id, INVALID_PARAMS, PARAMS_NOT_OBJECT_MESSAGE)
        try:
            return {"jsonrpc": "2.0", "id": request_id, "result": method(params)}
        except ProtocolError as failure:
            return error_reply(request_id, failure.code, failure.message)
        except Exception:  # a fault of ours must cost one reply, not the whole session
            return error_reply(request_id, INTERNAL_ERROR, INTERNAL_ERROR_MESSAGE)

    def answer_line(self, line):
        try:
            message = json.loads(line.decode("utf-8"))
        except ValueError:
            return error_reply(None, PARSE_ERROR, PARSE_ERROR_MESSAGE)
        return self.answer(message)


def error_reply(request_id, code, message):
    if not isinstance(request_id, (str, int)) or isinstance(request_id, bool):
        request_id = None
    return {"jsonrpc": "2.0", "id": request_id, "error": {"code": code, "message": message}}


def data_folder_from(arguments):
    # "--data-dir FOLDER" serves a service started with the same option; otherwise the default.
    if len(arguments) == 2 and arguments[0] == "--data-dir":
        return arguments[1]
    return default_data_folder()


def main():
    server = Server(Service(data_folder_from(sys.argv[1:])))
    source, sink = sys.stdin.buffer, sys.stdout.buffer
    try:
        while True:
            line = source.readline()
            if not line:
                return 0
            if not line.strip():
                continue
            reply = server.answer_line(line)
            if reply is not None:
                sink.write(json.dumps(reply, ensure_ascii=False, separators=(",", ":")).encode("utf-8") + b"\n")
                sink.flush()
    except (BrokenPipeError, KeyboardInterrupt):
        return 0  # the application went away or ended the server: nothing is left to answer


if __name__ == "__main__":
    sys.exit(main())
