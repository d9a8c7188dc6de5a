#!/usr/bin/env python3
"""Builds the two assistant integration packages from the tool server in this folder.

    build_packages.py OUTPUT_FOLDER

writes Ravo-Tone-Setup.mcpb (a manifest.json describing the local stdio server, and the server)
and Ravo-Tone-OpenAI-Desktop.zip (the server, a README and a configuration snippet for other
desktop assistant applications) into OUTPUT_FOLDER.

The desktop application checks a downloaded package byte for byte against the bundle's copy, and
a rebuild must not make every package look new, so the output depends on the sources alone:
entries in a fixed order, each with the same timestamp, Unix permissions and no compression
(zlib's output may change between versions), and no path of the machine that built them.
"""

import importlib.util
import json
import os
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_SOURCE = os.path.join(HERE, "ravo_tone_mcp.py")
DESKTOP_README_SOURCE = os.path.join(HERE, "README-desktop-assistants.md")

CLAUDE_PACKAGE = "Ravo-Tone-Setup.mcpb"
OPENAI_PACKAGE = "Ravo-Tone-OpenAI-Desktop.zip"
SERVER_FILE = "ravo_tone_mcp.py"
# Inside the desktop package everything sits in one folder, so unpacking never scatters files.
OPENAI_FOLDER = "Ravo-Tone-OpenAI-Desktop/"

# The earliest time a zip entry can carry; any fixed time would do.
FIXED_TIME = (1980, 1, 1, 0, 0, 0)
# Unix file types and permissions in the high half of external_attr; the server may be run directly.
REGULAR_FILE = 0o100644 << 16
EXECUTABLE_FILE = 0o100755 << 16
UNIX = 3  # "made by" system: permissions are read as Unix ones

MANIFEST_VERSION = "0.3"
SERVER_COMMAND = "python3"
USAGE = "usage: build_packages.py OUTPUT_FOLDER"


def load_server():
    """The tool server as a module, for its version and tool list: written once, there."""
    sys.dont_write_bytecode = True  # no __pycache__ in the source folder
    found = importlib.util.spec_from_file_location("ravo_tone_mcp", SERVER_SOURCE)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def json_bytes(value):
    return (json.dumps(value, indent=2, ensure_ascii=False) + "\n").encode("utf-8")


def read(path):
    with open(path, "rb") as file:
        return file.read()


def manifest(server):
    return {
        "manifest_version": MANIFEST_VERSION,
        "name": server.SERVER_NAME,
        "display_name": "Ravo Tone",
        "version": server.SERVER_VERSION,
        "description": "Ask your assistant to list and switch your Ravo Tone tones, start or stop the "
                       "voice companion's listening, and tell what the song player is doing.",
        "long_description": server.INSTRUCTIONS + " The tools talk only to the Ravo Tone application "
                            "on this computer (127.0.0.1); Ravo Tone must be open for them to work.",
        "author": {"name": "Ravo Tone"},
        "server": {
            "type": "python",
            "entry_point": "server/" + SERVER_FILE,
            "mcp_config": {"command": SERVER_COMMAND, "args": ["${__dirname}/server/" + SERVER_FILE]},
        },
        "tools": [{"name": tool["name"], "description": tool["description"]} for tool in server.TOOLS],
        "keywords": ["guitar", "tone", "practice", "amp"],
        "compatibility": {"platforms": ["linux"], "runtimes": {"python": ">=3.8"}},
    }


def desktop_config(server):
    # The common "mcpServers" form; FOLDER is where the guitarist unpacked the package.
    return {
        "mcpServers": {
            server.SERVER_NAME: {
                "command": SERVER_COMMAND,
                "args": ["FOLDER/" + OPENAI_FOLDER + SERVER_FILE],
            }
        }
    }


def write_package(path, entries):
    """Writes (name, bytes, mode) entries in the order given, replacing `path` in one rename."""
    partial = path + ".partial"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_STORED) as package:
        for name, data, mode in entries:
            entry = zipfile.ZipInfo(name, date_time=FIXED_TIME)
            entry.create_system = UNIX
            entry.external_attr = mode
            entry.compress_type = zipfile.ZIP_STORED
            package.writestr(entry, data)
    os.replace(partial, path)


def build(output_folder):
    server = load_server()
    code = read(SERVER_SOURCE)
    os.makedirs(output_folder, exist_ok=True)
    write_package(os.path.join(output_folder, CLAUDE_PACKAGE), [
        ("manifest.json", json_bytes(manifest(server)), REGULAR_FILE),
        ("server/" + SERVER_FILE, code, EXECUTABLE_FILE),
    ])
    write_package(os.path.join(output_folder, OPENAI_PACKAGE), [
        (OPENAI_FOLDER + "README.md", read(DESKTOP_README_SOURCE), REGULAR_FILE),
        (OPENAI_FOLDER + "mcp.json", json_bytes(desktop_config(server)), REGULAR_FILE),
        (OPENAI_FOLDER + SERVER_FILE, code, EXECUTABLE_FILE),
    ])


def main(arguments):
    if len(arguments) != 1:
        print(USAGE, file=sys.stderr)
        return 2
    build(arguments[0])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
