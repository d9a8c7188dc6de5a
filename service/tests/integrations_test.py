#!/usr/bin/env python3
"""The assistant integration packages: built reproducibly, served by the service, and their tool
server spoken to over its protocol (newline-delimited JSON-RPC on pipes) against the real service
started from the build's bundle layout with a scratch data folder.

    integrations_test.py --service PATH --build-script PATH --packages FOLDER [unittest arguments]
"""

import argparse
import http.client
import importlib.util
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import zipfile

CLAUDE_PACKAGE = "Ravo-Tone-Setup.mcpb"
OPENAI_PACKAGE = "Ravo-Tone-OpenAI-Desktop.zip"
PACKAGES = (CLAUDE_PACKAGE, OPENAI_PACKAGE)
SERVER_ENTRY = "server/ravo_tone_mcp.py"
EXPECTED_TOOLS = {"list_tones", "switch_tone", "start_listening", "stop_listening", "song_state"}

# Generous bounds for a loaded 2-core machine; they only end a test that would otherwise hang.
READY_SECONDS = 30
EXIT_SECONDS = 30
REPLY_SECONDS = 90
JOB_SECONDS = 120

settings = None  # the command line's paths, read in main()


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def build_packages(folder):
    subprocess.run([sys.executable, settings.build_script, folder], check=True)
    return {name: open(os.path.join(folder, name), "rb").read() for name in PACKAGES}


class Service:
    """The real RavoToneService on port 0 with `data` as its data folder, the way the desktop
    application starts it, ended by the test's own process going too."""

    def __init__(self, scratch, data):
        self.data = data
        self.ready_file = os.path.join(scratch, "ready-%d.json" % time.monotonic_ns())
        self.log = open(os.path.join(scratch, "service.log"), "ab")
        self.process = subprocess.Popen(
            [settings.service, "--desktop", "--companion", "--no-browser", "--port", "0", "--ready-file", self.ready_file,
             "--parent-pid", str(os.getpid()), "--data-dir", data, "--no-auto-connect"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        ready = wait_for(self._ready, READY_SECONDS, "the ready file")
        if "url" not in ready:
            raise AssertionError("the service did not start: " + json.dumps(ready))
        url = urllib.parse.urlsplit(ready["url"])
        self.origin = "%s://%s" % (url.scheme, url.netloc)
        self.port = url.port
        self.token = url.fragment
        self.pid = ready["pid"]

    def _ready(self):
        try:
            with open(self.ready_file) as file:
                value = json.load(file)
            return value if isinstance(value, dict) else None
        except (OSError, ValueError):
            return None

    def send(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = {"X-Session": self.token}
        payload = None
        if method == "POST":
            payload = json.dumps({} if body is None else body).encode()
            headers.update({"Origin": self.origin, "Content-Type": "application/json"})
        try:
            connection.request(method, path, body=payload, headers=headers)
            response = connection.getresponse()
            return response.status, response.getheader("Content-Type"), response.read()
        finally:
            connection.close()

    def api(self, method, path, body=None):
        status, _, raw = self.send(method, "/" + path, body)
        return status, json.loads(raw)

    def run_job(self, path, body):
        status, reply = self.api("POST", path, body)
        assert status == 200, reply
        job_id = reply["job"]["id"]

        def finished():
            job = self.api("GET", "studio/state")[1]["job"]
            return job if job and job["id"] == job_id and job["state"] != "pending" else None
        job = wait_for(finished, JOB_SECONDS, path)
        assert job["state"] == "completed", job
        return job

    def shut_down(self):
        self.api("POST", "app/shutdown")
        return self.wait_exit()

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        return self.wait_exit()

    def wait_exit(self):
        try:
            return self.process.wait(EXIT_SECONDS)
        finally:
            self.log.close()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(EXIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class ToolServer:
    """The packaged tool server as an assistant application runs it: a child on pipes."""

    def __init__(self, script, arguments=(), environment=None):
        self.process = subprocess.Popen([sys.executable, script, *arguments], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
        self.next_id = 0
        self.lines = []

    def send_line(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def read_reply(self):
        # A hung server fails the test through ctest's time limit; replies are read line by line.
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("the tool server ended: " + self.process.stderr.read().decode())
        self.lines.append(line.decode())
        return json.loads(line)

    def ask(self, method, params=None):
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        self.send_line(json.dumps(message))
        reply = self.read_reply()
        assert reply.get("id") == self.next_id, reply
        return reply

    def notify(self, method):
        self.send_line(json.dumps({"jsonrpc": "2.0", "method": method}))

    def call(self, tool, arguments=None):
        reply = self.ask("tools/call", {"name": tool, "arguments": arguments or {}})
        assert "result" in reply, reply
        return reply["result"]

    def close(self):
        """Ends the session as an application does, by closing the server's input: (exit code, stderr)."""
        self.process.stdin.close()
        code = self.process.wait(EXIT_SECONDS)
        stderr = self.process.stderr.read().decode()
        self.stop()
        return code, stderr

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for pipe in (self.process.stdin, self.process.stdout, self.process.stderr):
            pipe.close()


def text_of(result):
    return result["content"][0]["text"]


class PackageBuildTest(unittest.TestCase):
    def test_same_sources_build_identical_packages_equal_to_the_bundles(self):
        with tempfile.TemporaryDirectory() as first, tempfile.TemporaryDirectory() as second:
            one, two = build_packages(first), build_packages(second)
        for name in PACKAGES:
            with self.subTest(package=name):
                self.assertEqual(one[name], two[name])
                with open(os.path.join(settings.packages, name), "rb") as bundled:
                    self.assertEqual(bundled.read(), one[name])

    def test_entries_carry_fixed_times_permissions_and_no_build_paths(self):
        with tempfile.TemporaryDirectory() as folder:
            built = build_packages(folder)
            for name in PACKAGES:
                with self.subTest(package=name), zipfile.ZipFile(os.path.join(folder, name)) as package:
                    for entry in package.infolist():
                        self.assertEqual(entry.date_time, (1980, 1, 1, 0, 0, 0), entry.filename)
                        self.assertFalse(entry.filename.startswith("/") or ".." in entry.filename, entry.filename)
                        expected = 0o755 if entry.filename.endswith(".py") else 0o644
                        self.assertEqual(stat.S_IMODE(entry.external_attr >> 16), expected, entry.filename)
                    for path in (folder, os.path.dirname(os.path.abspath(settings.build_script)), os.path.expanduser("~")):
                        self.assertNotIn(path.encode(), built[name])

    def test_manifest_names_the_packaged_server_and_its_tools(self):
        with zipfile.ZipFile(os.path.join(settings.packages, CLAUDE_PACKAGE)) as package:
            manifest = json.loads(package.read("manifest.json"))
            names = package.namelist()
            server = package.read(SERVER_ENTRY)
        self.assertIn(manifest["server"]["entry_point"], names)
        self.assertEqual(manifest["server"]["mcp_config"]["args"], ["${__dirname}/" + manifest["server"]["entry_point"]])
        self.assertEqual({tool["name"] for tool in manifest["tools"]}, EXPECTED_TOOLS)
        with zipfile.ZipFile(os.path.join(settings.packages, OPENAI_PACKAGE)) as package:
            config = json.loads(package.read("Ravo-Tone-OpenAI-Desktop/mcp.json"))
            self.assertEqual(package.read("Ravo-Tone-OpenAI-Desktop/ravo_tone_mcp.py"), server)
        self.assertTrue(config["mcpServers"]["ravo-tone"]["args"][0].endswith("/Ravo-Tone-OpenAI-Desktop/ravo_tone_mcp.py"))


class ServiceFixture(unittest.TestCase):
    """A scratch folder, the tool server taken out of the built .mcpb, and its text constants."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="ravo-integrations-test-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.data = os.path.join(self.scratch, "data")
        with zipfile.ZipFile(os.path.join(settings.packages, CLAUDE_PACKAGE)) as package:
            package.extract(SERVER_ENTRY, self.scratch)
        self.script = os.path.join(self.scratch, SERVER_ENTRY)
        found = importlib.util.spec_from_file_location("packaged_tool_server", self.script)
        self.texts = importlib.util.module_from_spec(found)
        sys.dont_write_bytecode = True
        found.loader.exec_module(self.texts)

    def start_service(self):
        service = Service(self.scratch, self.data)
        self.addCleanup(service.close)
        return service

    def start_tool_server(self, arguments=None, environment=None):
        tools = ToolServer(self.script, ["--data-dir", self.data] if arguments is None else arguments, environment)
        self.addCleanup(tools.stop)
        return tools


class ConnectionFileTest(ServiceFixture):
    def test_written_private_with_the_address_and_token_and_removed_on_a_clean_stop(self):
        service = self.start_service()
        path = os.path.join(self.data, "connection.json")
        info = os.stat(path)
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(self.data).st_mode), 0o700)
        with open(path) as file:
            content = json.load(file)
        self.assertEqual(content, {"origin": service.origin, "token": service.token, "pid": service.pid})
        self.assertEqual(service.shut_down(), 0)
        self.assertFalse(os.path.exists(path))

    def test_a_killed_services_file_is_replaced_by_the_next_start(self):
        first = self.start_service()
        first.kill()
        self.assertTrue(os.path.exists(os.path.join(self.data, "connection.json")))
        second = self.start_service()
        with open(os.path.join(self.data, "connection.json")) as file:
            self.assertEqual(json.load(file)["token"], second.token)


class ServedPackagesTest(ServiceFixture):
    def test_both_packages_are_served_as_built_with_a_download_type(self):
        service = self.start_service()
        for name, content_type in ((CLAUDE_PACKAGE, "application/octet-stream"), (OPENAI_PACKAGE, "application/zip")):
            with self.subTest(package=name):
                status, served_type, body = service.send("GET", "/integrations/" + name)
                self.assertEqual(status, 200)
                self.assertEqual(served_type, content_type)
                with open(os.path.join(settings.packages, name), "rb") as bundled:
                    self.assertEqual(body, bundled.read())


class ToolServerTest(ServiceFixture):
    def test_protocol_session_against_the_running_service(self):
        service = self.start_service()
        tools = self.start_tool_server()

        hello = tools.ask("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                         "clientInfo": {"name": "integrations_test", "version": "1"}})
        self.assertEqual(hello["result"]["protocolVersion"], "2025-06-18")
        self.assertIn("tools", hello["result"]["capabilities"])
        tools.notify("notifications/initialized")  # answered by nothing: the next reply is the ping's
        self.assertEqual(tools.ask("ping")["result"], {})
        listed = tools.ask("tools/list")["result"]["tools"]
        self.assertEqual({tool["name"] for tool in listed}, EXPECTED_TOOLS)
        for tool in listed:
            self.assertEqual(tool["inputSchema"]["type"], "object", tool["name"])

        empty = tools.call("list_tones")
        self.assertFalse(empty["isError"])
        self.assertEqual(empty["structuredContent"]["tones"], [])
        self.assertEqual(text_of(empty), self.texts.NO_TONES_TEXT)

        song = tools.call("song_state")
        self.assertFalse(song["isError"])
        self.assertEqual(song["structuredContent"]["songs"], [])
        self.assertFalse(song["structuredContent"]["live"]["playing"])

        # The service's own sentences reach the assistant unchanged, as tool errors.
        _, refused_restore = service.api("POST", "studio/tones/restore", {"name": "No Such Tone"})
        _, refused_resume = service.api("POST", "companion/voice/resume")
        for tool, arguments, sentence in (("switch_tone", {"name": "No Such Tone"}, refused_restore["error"]),
                                          ("start_listening", {}, refused_resume["error"])):
            with self.subTest(tool=tool):
                result = tools.call(tool, arguments)
                self.assertTrue(result["isError"])
                self.assertEqual(text_of(result), sentence)
        stopped = tools.call("stop_listening")
        self.assertFalse(stopped["isError"])
        self.assertEqual(stopped["structuredContent"]["voice"]["state"], "off")

        code, stderr = tools.close()
        self.assertEqual(code, 0)
        self.assertEqual(stderr, "")
        self.assertFalse(any(service.token in line for line in tools.lines))

    def test_switching_to_a_saved_tone_waits_for_the_restore(self):
        service = self.start_service()
        service.run_job("studio/connect", {})
        service.run_job("studio/tones/save", {"name": "Crunch"})
        tools = self.start_tool_server()
        self.assertEqual(text_of(tools.call("list_tones")), self.texts.TONES_TEXT.format(count=1, names="Crunch"))
        switched = tools.call("switch_tone", {"name": "Crunch"})
        self.assertFalse(switched["isError"], switched)
        self.assertEqual(switched["structuredContent"]["job"]["state"], "completed")
        self.assertEqual(service.api("GET", "studio/state")[1]["job"]["kind"], "restore tone")

    def test_protocol_faults_get_json_rpc_errors_and_the_server_keeps_going(self):
        tools = self.start_tool_server()
        cases = [
            ("{not json", None, self.texts.PARSE_ERROR),
            ('["a batch"]', None, self.texts.INVALID_REQUEST),
            ('{"jsonrpc": "2.0", "id": 7, "method": "resources/list"}', 7, self.texts.METHOD_NOT_FOUND),
            ('{"jsonrpc": "2.0", "id": 8, "method": "tools/call", "params": {"name": "tune_guitar"}}', 8, self.texts.INVALID_PARAMS),
            ('{"jsonrpc": "2.0", "id": 9, "method": "tools/call", "params": {"name": "switch_tone"}}', 9, self.texts.INVALID_PARAMS),
            ('{"jsonrpc": "2.0", "id": 10, "method": "tools/call", "params": {"name": "list_tones", "arguments": {"x": 1}}}',
             10, self.texts.INVALID_PARAMS),
            ('{"jsonrpc": "2.0", "id": 11, "method": "tools/list", "params": [1]}', 11, self.texts.INVALID_PARAMS),
        ]
        for line, request_id, code in cases:
            with self.subTest(line=line):
                tools.send_line(line)
                reply = tools.read_reply()
                self.assertEqual(reply["id"], request_id)
                self.assertEqual(reply["error"]["code"], code)
        self.assertEqual(tools.ask("ping")["result"], {})

    def test_a_service_that_is_gone_is_reported_as_not_running_and_a_new_one_is_found(self):
        # One tool server for the whole story: it must find the service afresh on every call.
        tools = self.start_tool_server()
        for ending in ("never started", "stopped", "killed"):
            with self.subTest(ending=ending):
                if ending != "never started":
                    service = self.start_service()
                    self.assertFalse(tools.call("list_tones")["isError"])
                    if ending == "stopped":
                        service.shut_down()
                    else:
                        service.kill()
                result = tools.call("list_tones")
                self.assertTrue(result["isError"])
                self.assertEqual(text_of(result), self.texts.NOT_RUNNING_MESSAGE)

    def test_the_default_data_folder_is_the_xdg_data_homes(self):
        self.data = os.path.join(self.scratch, "xdg", "RavoTone")
        self.start_service()
        environment = dict(os.environ, XDG_DATA_HOME=os.path.join(self.scratch, "xdg"))
        tools = self.start_tool_server(arguments=[], environment=environment)
        self.assertFalse(tools.call("song_state")["isError"])

    def test_a_connection_file_others_can_read_is_refused(self):
        self.start_service()
        os.chmod(os.path.join(self.data, "connection.json"), 0o644)
        result = self.start_tool_server().call("list_tones")
        self.assertTrue(result["isError"])
        self.assertTrue(text_of(result).startswith(self.texts.UNSAFE_CONNECTION_FILE_MESSAGE))


def main():
    global settings
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--build-script", required=True)
    parser.add_argument("--packages", required=True)
    settings, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
