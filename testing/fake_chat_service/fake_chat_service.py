#!/usr/bin/env python3
"""A scripted chat-completions service for tests.

It answers POST <base path>/chat/completions from a script of replies, one reply per request:
the first reply not yet used whose conditions the request meets (replies without conditions
meet every request, so a plain script is used in order). With --strict it first reads each
request as a strict service does and refuses, with 400, any form such a service refuses. It logs
every request it receives as one JSON line. README.md beside this file gives the command line,
the script format, the strict rules and the log format. Only the standard library is used, and
nothing is shared with the client under test.
"""

import argparse
import http
import ipaddress
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time

# A request head larger than this is refused: a client under test that sends one is broken.
MAX_HEAD_BYTES = 64 * 1024
# Request bodies beyond this are refused, so a runaway client cannot exhaust memory.
MAX_BODY_BYTES = 64 * 1024 * 1024
# Enough hexadecimal digits for any chunk below MAX_BODY_BYTES.
MAX_CHUNK_SIZE_DIGITS = 8
# Bounds the wait for the client's TLS close_notify after a reply.
TLS_CLOSE_WAIT_SECONDS = 2

COMMON_KEYS = {"kind", "note", "repeat", "status", "reason", "headers", "framing",
               "head_delay_ms", "write_delay_ms", "split_at", "stop_after", "then", "when"}
WHEN_KEYS = {"tools", "user_text", "tool_messages"}
KIND_KEYS = {
    "json": {"body"},
    "text": {"body", "body_hex"},
    "stream": {"events", "line_end"},
    "raw": {"data", "data_hex"},
    "reset": set(),
    "close": set(),
    "hang": set(),
}
EVENT_FORMS = {"data", "done", "comment", "line", "raw"}
EVENT_KEYS = EVENT_FORMS | {"split_at", "delay_ms"}
FRAMINGS = {"length", "chunked", "close"}
ENDINGS = {"close", "reset", "hang"}
SCRIPT_KEYS = {"replies", "takes_cache_markers"}

# What a strict service knows, level by level: the keys of a request, of a message of each
# role, of a content part of each type, and of a tool call.
REQUEST_KEYS = {
    "model", "messages", "tools", "tool_choice", "parallel_tool_calls", "user", "max_tokens",
    "max_completion_tokens", "temperature", "top_p", "n", "stop", "presence_penalty",
    "frequency_penalty", "logit_bias", "logprobs", "top_logprobs", "response_format", "seed",
    "stream", "stream_options", "service_tier", "store", "metadata", "modalities", "prediction",
    "audio", "reasoning_effort", "web_search_options", "functions", "function_call",
}
MESSAGE_KEYS = {
    "system": {"role", "content", "name"},
    "developer": {"role", "content", "name"},
    "user": {"role", "content", "name"},
    "assistant": {"role", "content", "name", "tool_calls", "function_call", "refusal", "audio"},
    "tool": {"role", "content", "tool_call_id"},
    "function": {"role", "content", "name"},
}
PART_KEYS = {
    "text": {"type", "text"},
    "image_url": {"type", "image_url"},
    "input_audio": {"type", "input_audio"},
    "file": {"type", "file"},
    "refusal": {"type", "refusal"},
}
# The part types each role may send; a user message may send them all.
ROLE_PART_TYPES = {"assistant": {"text", "refusal"}, "user": set(PART_KEYS)}
TOOL_CALL_KEYS = {"id", "type", "function"}
TOOL_CALL_FUNCTION_KEYS = {"name", "arguments"}
CACHE_CONTROL_KEYS = {"type", "ttl"}


class ScriptError(Exception):
    pass


class BadRequest(Exception):
    pass


class Refused(Exception):
    """A request that a strict service refuses; the message names the field."""

    def __init__(self, field, why):
        super().__init__(f"{field}: {why}" if field else why)


class NoRequest(Exception):
    """The client closed without sending a byte: nothing to log or answer."""


# ---------------------------------------------------------------------------------------------
# The script

def load_script(path):
    """Reads and checks the script; gives the list of replies, each repeated as it asks, and
    whether the service takes cache markers."""
    with open(path, encoding="utf-8") as f:
        script = json.load(f)
    if not isinstance(script, dict) or "replies" not in script or set(script) - SCRIPT_KEYS:
        raise ScriptError('the script must be an object with the key "replies" and optionally '
                          '"takes_cache_markers"')
    if not isinstance(script["replies"], list):
        raise ScriptError('"replies" must be an array')
    takes_markers = script.get("takes_cache_markers", False)
    if not isinstance(takes_markers, bool):
        raise ScriptError('"takes_cache_markers" must be true or false')
    replies = []
    for number, reply in enumerate(script["replies"]):
        try:
            check_reply(reply)
        except ScriptError as e:
            raise ScriptError(f"reply {number}: {e}") from None
        replies += [(number, reply)] * reply.get("repeat", 1)
    return replies, takes_markers


def check_reply(reply):
    if not isinstance(reply, dict):
        raise ScriptError("a reply must be an object")
    kind = reply.get("kind")
    if kind not in KIND_KEYS:
        raise ScriptError(f"unknown kind {kind!r}")
    unknown = set(reply) - COMMON_KEYS - KIND_KEYS[kind]
    if unknown:
        raise ScriptError(f"unknown keys {sorted(unknown)}")
    if kind == "json" and "body" not in reply:
        raise ScriptError('a "json" reply needs "body"')
    if kind == "text" and len({"body", "body_hex"} & set(reply)) != 1:
        raise ScriptError('a "text" reply needs "body" or "body_hex"')
    if kind == "raw" and len({"data", "data_hex"} & set(reply)) != 1:
        raise ScriptError('a "raw" reply needs "data" or "data_hex"')
    if kind == "stream":
        if not isinstance(reply.get("events"), list):
            raise ScriptError('a "stream" reply needs an array "events"')
        for event in reply["events"]:
            if not isinstance(event, dict) or len(EVENT_FORMS & set(event)) != 1 \
                    or set(event) - EVENT_KEYS:
                raise ScriptError(f"bad event {event!r}")
        if reply.get("line_end", "\n") not in ("\n", "\r\n"):
            raise ScriptError('"line_end" must be "\\n" or "\\r\\n"')
    if reply.get("framing", "length") not in FRAMINGS:
        raise ScriptError(f'"framing" must be one of {sorted(FRAMINGS)}')
    if reply.get("then", "close") not in ENDINGS:
        raise ScriptError(f'"then" must be one of {sorted(ENDINGS)}')
    status = reply.get("status", 200)
    if not isinstance(status, int) or not 100 <= status <= 999:
        raise ScriptError('"status" must be an integer from 100 to 999')
    headers = reply.get("headers", [])
    if not isinstance(headers, list) or not all(
            isinstance(h, list) and len(h) == 2 and all(isinstance(x, str) for x in h)
            for h in headers):
        raise ScriptError('"headers" must be an array of [name, value] string pairs')
    repeat = reply.get("repeat", 1)
    if not isinstance(repeat, int) or repeat < 1:
        raise ScriptError('"repeat" must be a positive integer')
    if "when" in reply:
        check_when(reply["when"])


def check_when(when):
    if not isinstance(when, dict) or set(when) - WHEN_KEYS:
        raise ScriptError(f'"when" must be an object with keys among {sorted(WHEN_KEYS)}')
    tools = when.get("tools", [])
    if not isinstance(tools, list) or not all(isinstance(t, str) for t in tools):
        raise ScriptError('"when"."tools" must be an array of tool names')
    if not isinstance(when.get("user_text", ""), str):
        raise ScriptError('"when"."user_text" must be a string')
    count = when.get("tool_messages", 0)
    if not isinstance(count, int) or isinstance(count, bool) or count < 0:
        raise ScriptError('"when"."tool_messages" must be a non-negative integer')


def message_text(content):
    """The text of a message's content: a string, or the texts of its parts joined."""
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return "".join(p.get("text", "") for p in content
                       if isinstance(p, dict) and isinstance(p.get("text"), str))
    return ""


def request_facts(body):
    """What conditions look at: the names of the request's tools (a set), the text of its last
    user message (None without one) and the number of tool messages after that message."""
    if not isinstance(body, dict):
        return None
    tools = set()
    for t in body.get("tools") or []:
        if isinstance(t, dict) and isinstance(t.get("function"), dict):
            tools.add(t["function"].get("name"))
    messages = [m for m in body.get("messages") or [] if isinstance(m, dict)]
    last_user = max((i for i, m in enumerate(messages) if m.get("role") == "user"), default=None)
    text = None if last_user is None else message_text(messages[last_user].get("content"))
    after = messages[(last_user + 1 if last_user is not None else 0):]
    return {"tools": tools, "user_text": text,
            "tool_messages": sum(1 for m in after if m.get("role") == "tool")}


def meets(reply, facts):
    when = reply.get("when")
    if when is None:
        return True
    if facts is None:
        return False
    if "tools" in when and set(when["tools"]) != facts["tools"]:
        return False
    if "user_text" in when and (facts["user_text"] is None
                                or when["user_text"] not in facts["user_text"]):
        return False
    if "tool_messages" in when and when["tool_messages"] != facts["tool_messages"]:
        return False
    return True


# ---------------------------------------------------------------------------------------------
# Strict reading

def refuse_unknown_keys(value, known, field):
    unknown = sorted(set(value) - known)
    if unknown:
        inner = f"{field}.{unknown[0]}" if field else unknown[0]
        raise Refused(inner, "extra inputs are not permitted")


def check_content(message, role, field, takes_markers):
    """The content of a message: a string, or an array of parts of the types its role may
    send; absent or null only where the caller allows it (checked there)."""
    content = message.get("content")
    if content is None or isinstance(content, str):
        return
    if not isinstance(content, list):
        raise Refused(f"{field}.content", "must be a string or an array of content parts")
    allowed = ROLE_PART_TYPES.get(role, {"text"})
    for number, part in enumerate(content):
        where = f"{field}.content[{number}]"
        if not isinstance(part, dict):
            raise Refused(where, "a content part must be an object")
        kind = part.get("type")
        if kind not in PART_KEYS or kind not in allowed:
            raise Refused(f"{where}.type", f"unknown content part type {kind!r} for role {role!r}")
        known = PART_KEYS[kind] | ({"cache_control"} if takes_markers and kind == "text" else set())
        refuse_unknown_keys(part, known, where)
        if kind == "text" and not isinstance(part.get("text"), str):
            raise Refused(f"{where}.text", "must be a string")
        if "cache_control" in part:
            marker = part["cache_control"]
            if not isinstance(marker, dict) or marker.get("type") != "ephemeral" \
                    or set(marker) - CACHE_CONTROL_KEYS:
                raise Refused(f"{where}.cache_control", 'must be {"type": "ephemeral"}')
            if part["text"] == "":
                raise Refused(f"{where}.cache_control", "cache_control on an empty text part")


def check_tool_calls(calls, field):
    """The tool calls of an assistant message; gives their ids."""
    if not isinstance(calls, list):
        raise Refused(field, "must be an array")
    if not calls:
        raise Refused(field, "an empty array is not permitted; leave the key out")
    ids = []
    for number, call in enumerate(calls):
        where = f"{field}[{number}]"
        if not isinstance(call, dict):
            raise Refused(where, "a tool call must be an object")
        refuse_unknown_keys(call, TOOL_CALL_KEYS, where)
        if not isinstance(call.get("id"), str):
            raise Refused(f"{where}.id", "is required")
        if call.get("type") != "function":
            raise Refused(f"{where}.type", 'must be "function"')
        function = call.get("function")
        if not isinstance(function, dict):
            raise Refused(f"{where}.function", "is required")
        refuse_unknown_keys(function, TOOL_CALL_FUNCTION_KEYS, f"{where}.function")
        for key in ("name", "arguments"):
            if not isinstance(function.get(key), str):
                raise Refused(f"{where}.function.{key}", "must be a string")
        ids.append(call["id"])
    return ids


def strict_check(body, takes_markers):
    """Reads a request as a strict chat-completions service does; raises Refused with the
    first form that such a service refuses."""
    if not isinstance(body, dict):
        raise Refused("", "the body must be a JSON object")
    refuse_unknown_keys(body, REQUEST_KEYS, "")
    if not isinstance(body.get("model"), str):
        raise Refused("model", "is required")
    messages = body.get("messages")
    if not isinstance(messages, list):
        raise Refused("messages", "must be an array")
    # The calls of the last assistant message that no tool message has answered yet, each with
    # the field that made it.
    open_calls = {}
    for number, message in enumerate(messages):
        field = f"messages[{number}]"
        if not isinstance(message, dict):
            raise Refused(field, "a message must be an object")
        role = message.get("role")
        if role not in MESSAGE_KEYS:
            raise Refused(f"{field}.role", f"unknown role {role!r}")
        refuse_unknown_keys(message, MESSAGE_KEYS[role], field)
        if role == "tool":
            call_id = message.get("tool_call_id")
            if not isinstance(call_id, str):
                raise Refused(f"{field}.tool_call_id", "is required")
            if call_id not in open_calls:
                raise Refused(f"{field}.tool_call_id",
                              f"{call_id!r} answers no tool call of the assistant message before it")
            del open_calls[call_id]
        elif open_calls:
            call_id, made = next(iter(open_calls.items()))
            raise Refused(made, f"tool call {call_id!r} is not answered before {field}")
        check_content(message, role, field, takes_markers)
        if role == "assistant":
            if "tool_calls" in message:
                ids = check_tool_calls(message["tool_calls"], f"{field}.tool_calls")
                open_calls = {i: f"{field}.tool_calls[{n}]" for n, i in enumerate(ids)}
            elif message.get("content") is None:
                raise Refused(f"{field}.content", "is required unless tool_calls is given")
        elif message.get("content") is None:
            raise Refused(f"{field}.content", "is required")
    if open_calls:
        call_id, made = next(iter(open_calls.items()))
        raise Refused(made, f"tool call {call_id!r} is not answered at the end of the messages")


def text_bytes(reply, text_key, hex_key):
    if hex_key in reply:
        return bytes.fromhex(reply[hex_key])
    return reply[text_key].encode("utf-8")


def split(data, offsets):
    """Cuts data at the given byte offsets; every piece is one write."""
    pieces, start = [], 0
    for offset in sorted(set(offsets or [])):
        if start < offset < len(data):
            pieces.append(data[start:offset])
            start = offset
    pieces.append(data[start:])
    return [p for p in pieces if p]


def event_bytes(event, line_end):
    if "data" in event:
        text = "data: " + json.dumps(event["data"], separators=(",", ":"),
                                     ensure_ascii=False) + line_end + line_end
    elif "done" in event:
        text = "data: [DONE]" + line_end + line_end
    elif "comment" in event:
        text = ": " + event["comment"] + line_end + line_end
    elif "line" in event:
        text = event["line"] + line_end
    else:
        text = event["raw"]
    return text.encode("utf-8")


def body_writes(reply):
    """The reply's body as a list of (delay in ms before the write, bytes of the write)."""
    kind = reply["kind"]
    gap = reply.get("write_delay_ms", 0)
    if kind == "stream":
        writes = []
        line_end = reply.get("line_end", "\n")
        for event in reply["events"]:
            pieces = split(event_bytes(event, line_end), event.get("split_at"))
            for number, piece in enumerate(pieces):
                delay = gap + (event.get("delay_ms", 0) if number == 0 else 0)
                writes.append((delay, piece))
        return writes
    if kind == "json":
        body = json.dumps(reply["body"], separators=(",", ":"), ensure_ascii=False).encode()
    elif kind == "text":
        body = text_bytes(reply, "body", "body_hex")
    else:
        body = text_bytes(reply, "data", "data_hex")
    return [(gap, piece) for piece in split(body, reply.get("split_at"))]


# ---------------------------------------------------------------------------------------------
# Requests

def read_line(rfile, budget):
    line = rfile.readline(budget + 1)
    if not line:
        raise BadRequest("connection closed before the request was complete")
    if len(line) > budget:
        raise BadRequest("request head too large")
    if not line.endswith(b"\r\n"):
        raise BadRequest(f"line not ended by CR LF: {line!r}")
    return line


def read_request(rfile, record):
    """Reads one request into record; raises BadRequest with what was wrong."""
    budget = MAX_HEAD_BYTES
    if not rfile.peek(1):
        raise NoRequest()
    line = read_line(rfile, budget)
    budget -= len(line)
    record["request_line"] = line[:-2].decode("latin-1")
    parts = record["request_line"].split(" ")
    if len(parts) != 3:
        raise BadRequest("malformed request line")
    record["method"], record["target"], record["version"] = parts
    headers = record["headers"] = []
    while True:
        line = read_line(rfile, budget)
        budget -= len(line)
        if line == b"\r\n":
            break
        text = line[:-2].decode("latin-1")
        name, colon, value = text.partition(":")
        if not colon or not name or name != name.strip(" \t"):
            raise BadRequest(f"malformed header line: {text!r}")
        headers.append([name, value.strip(" \t")])

    def header(wanted):
        return [v for n, v in headers if n.lower() == wanted]

    raw = bytearray()
    body = bytearray()
    if any(v.lower() == "chunked" for v in header("transfer-encoding")):
        record["framing"] = "chunked"
        read_chunked(rfile, raw, body)
    elif header("content-length"):
        record["framing"] = "length"
        length = header("content-length")[0]
        if not length.isdigit() or int(length) > MAX_BODY_BYTES:
            raise BadRequest(f"bad Content-Length {length!r}")
        raw += rfile.read(int(length))
        if len(raw) != int(length):
            raise BadRequest("connection closed inside the body")
        body += raw
    else:
        record["framing"] = "none"
    record["body"] = body.decode("utf-8", "backslashreplace")
    record["raw_body"] = raw.decode("utf-8", "backslashreplace")
    try:
        record["json"] = json.loads(body.decode("utf-8"))
    except ValueError:
        record["json"] = None


def read_chunked(rfile, raw, body):
    while True:
        line = read_line(rfile, MAX_CHUNK_SIZE_DIGITS + 1024)
        raw += line
        digits = line[:-2].split(b";")[0].strip(b" \t")
        if not digits or len(digits) > MAX_CHUNK_SIZE_DIGITS or \
                any(c not in b"0123456789abcdefABCDEF" for c in digits):
            raise BadRequest(f"bad chunk size line {line!r}")
        size = int(digits, 16)
        if size == 0:
            break
        if len(body) + size > MAX_BODY_BYTES:
            raise BadRequest("request body too large")
        data = rfile.read(size + 2)
        raw += data
        if len(data) != size + 2:
            raise BadRequest("connection closed inside a chunk")
        if not data.endswith(b"\r\n"):
            raise BadRequest("chunk data not followed by CR LF")
        body += data[:-2]
    while True:  # trailer section
        line = read_line(rfile, MAX_HEAD_BYTES)
        raw += line
        if line == b"\r\n":
            return


# ---------------------------------------------------------------------------------------------
# Replies

DEFAULT_CONTENT_TYPES = {
    "json": "application/json",
    "text": "text/plain; charset=utf-8",
    "stream": "text/event-stream",
}


def sleep_ms(ms):
    if ms > 0:
        time.sleep(ms / 1000)


def reply_head(reply, writes):
    status = reply.get("status", 200)
    try:
        reason = http.HTTPStatus(status).phrase
    except ValueError:
        reason = "Unknown"
    reason = reply.get("reason", reason)
    kind = reply["kind"]
    headers = [["Content-Type", DEFAULT_CONTENT_TYPES[kind]]]
    if kind == "stream":
        headers.append(["Cache-Control", "no-cache"])
    framing = reply.get("framing", "chunked" if kind == "stream" else "length")
    if framing == "length":
        headers.append(["Content-Length", str(sum(len(p) for _, p in writes))])
    elif framing == "chunked":
        headers.append(["Transfer-Encoding", "chunked"])
    headers.append(["Connection", "close"])
    for name, value in reply.get("headers", []):
        same = [h for h in headers if h[0].lower() == name.lower()]
        if same:
            same[0][1] = value
        else:
            headers.append([name, value])
    lines = [f"HTTP/1.1 {status} {reason}"] + [f"{n}: {v}" for n, v in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"), framing


def send_reply(sock, reply):
    """Writes the reply; gives how the connection is to end: "close", "reset" or "hang"."""
    kind = reply["kind"]
    sleep_ms(reply.get("head_delay_ms", 0))
    if kind in ("reset", "close", "hang"):
        return kind
    writes = body_writes(reply)
    framing = "close"
    if kind != "raw":
        head, framing = reply_head(reply, writes)
        sock.sendall(head)
    budget = reply.get("stop_after")
    for delay, piece in writes:
        if budget is not None and budget <= 0:
            break
        sleep_ms(delay)
        cut = piece if budget is None else piece[:budget]
        if framing == "chunked":
            # A cut piece still announces its whole size, so the body ends inside a chunk.
            sock.sendall(b"%x\r\n" % len(piece) + cut + (b"\r\n" if cut == piece else b""))
        else:
            sock.sendall(cut)
        if budget is not None:
            budget -= len(cut)
    if framing == "chunked" and budget is None:
        sock.sendall(b"0\r\n\r\n")
    return reply.get("then", "close")


def end_connection(sock, how):
    if how == "reset":
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    elif how == "hang":
        # Send nothing more; wait until the client gives up and closes.
        while sock.recv(4096):
            pass
    elif isinstance(sock, ssl.SSLSocket):
        try:
            sock.settimeout(TLS_CLOSE_WAIT_SECONDS)
            sock.unwrap()
        except (OSError, ValueError):
            pass
    sock.close()


# ---------------------------------------------------------------------------------------------
# The service

class Service:
    def __init__(self, replies, log, base_path, strict=False, takes_markers=False):
        self.replies = replies
        self.log = log
        self.strict = strict
        self.takes_markers = takes_markers
        self.path = base_path + "/chat/completions"
        self.lock = threading.Lock()
        self.received = 0
        self.used = [False] * len(replies)

    def take(self, record):
        """Numbers the request, picks its reply and logs it, all in arrival order."""
        with self.lock:
            entry = {"index": self.received, "reply": None}
            self.received += 1
            reply = None
            refusal = None
            if self.strict and "error" not in record and record["method"] == "POST" \
                    and record["target"] == self.path:
                try:
                    strict_check(record["json"], self.takes_markers)
                except Refused as e:
                    refusal = f"fake chat service: strict: {e}"
            if refusal is not None:
                reply = error_reply(400, refusal)
            elif "error" not in record and record["method"] == "POST" \
                    and record["target"] == self.path:
                facts = request_facts(record["json"])
                chosen = next((i for i, (_, r) in enumerate(self.replies)
                               if not self.used[i] and meets(r, facts)), None)
                if chosen is not None:
                    self.used[chosen] = True
                    entry["reply"], reply = self.replies[chosen]
                elif all(self.used):
                    reply = error_reply(500, "fake chat service: script exhausted")
                else:
                    reply = error_reply(500, "fake chat service: no reply left for this request")
            elif "error" not in record:
                reply = error_reply(404, f"fake chat service: no route for "
                                         f"{record['method']} {record['target']}")
            entry.update(record)
            if refusal is not None:
                entry["refused"] = refusal
            self.log.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self.log.flush()
            return reply

    def serve(self, sock, tls):
        try:
            if tls is not None:
                sock = tls.wrap_socket(sock, server_side=True)
            record = {}
            # The socket only closes once its file is closed too, so the file goes first.
            with sock.makefile("rb") as rfile:
                try:
                    read_request(rfile, record)
                    reply = self.take(record)
                except BadRequest as e:
                    record["error"] = str(e)
                    self.take(record)
                    reply = error_reply(400, str(e))
            end_connection(sock, send_reply(sock, reply))
        except NoRequest:
            sock.close()
        except OSError as e:
            print(f"fake chat service: connection ended: {e}", file=sys.stderr, flush=True)
            sock.close()


def error_reply(status, message):
    return {"kind": "json", "status": status, "body": {"error": {"message": message}}}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--script", required=True, help="the JSON script of replies")
    parser.add_argument("--log", required=True, help="the JSON-lines file of requests")
    parser.add_argument("--host", default="127.0.0.1", help="a loopback address")
    parser.add_argument("--port", type=int, default=0, help="0 lets the system choose")
    parser.add_argument("--base-path", default="/v1", help='prefix of "/chat/completions"')
    parser.add_argument("--cert", help="PEM certificate chain; serves TLS with --key")
    parser.add_argument("--key", help="PEM private key of --cert")
    parser.add_argument("--exit-on-stdin-eof", action="store_true",
                        help="exit when standard input reaches its end")
    parser.add_argument("--strict", action="store_true",
                        help="refuse with 400 what a strict service refuses")
    args = parser.parse_args()

    try:
        replies, takes_markers = load_script(args.script)
        if not ipaddress.ip_address(args.host).is_loopback:
            raise ScriptError(f"--host must be a loopback address, not {args.host}")
        if (args.cert is None) != (args.key is None):
            raise ScriptError("--cert and --key go together")
    except (OSError, ValueError, ScriptError) as e:
        print(f"fake chat service: {e}", file=sys.stderr)
        return 2

    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    listener.listen(64)
    port = listener.getsockname()[1]
    scheme = "https" if tls else "http"
    url_host = f"[{args.host}]" if family == socket.AF_INET6 else args.host
    print(json.dumps({"port": port, "base_url": f"{scheme}://{url_host}:{port}{args.base_path}"}),
          flush=True)

    if args.exit_on_stdin_eof:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()

    with open(args.log, "w", encoding="utf-8") as log:
        service = Service(replies, log, args.base_path, args.strict, takes_markers)
        try:
            while True:
                conn, _ = listener.accept()
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                threading.Thread(target=service.serve, args=(conn, tls), daemon=True).start()
        except KeyboardInterrupt:
            return 0


if __name__ == "__main__":
    sys.exit(main())
