#!/usr/bin/env python3
"""Starts the fake chat service as a child process and checks a few scripted replies."""

import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_chat_service.py")

COMPLETION = {
    "id": "c1", "created": 1, "model": "m",
    "choices": [{"index": 0, "finish_reason": "stop",
                 "message": {"role": "assistant", "content": "Hello"}}],
}


class Service:
    """One running service with its script and log in a temporary directory."""

    def __init__(self, replies, *extra, script_keys=None):
        self.dir = tempfile.TemporaryDirectory()
        script = os.path.join(self.dir.name, "script.json")
        self.log = os.path.join(self.dir.name, "requests.jsonl")
        with open(script, "w", encoding="utf-8") as f:
            json.dump({"replies": replies, **(script_keys or {})}, f)
        self.proc = subprocess.Popen(
            [sys.executable, SERVICE, "--script", script, "--log", self.log, *extra],
            stdout=subprocess.PIPE, stdin=subprocess.PIPE)
        first = json.loads(self.proc.stdout.readline())
        self.port = first["port"]
        self.base_url = first["base_url"]

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait()
        self.proc.stdout.close()
        self.dir.cleanup()

    def requests(self):
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]


# Only keeps a broken service from hanging the test run; nothing here is timed.
SAFETY_TIMEOUT_SECONDS = 60


def post(conn, body, headers=None, path="/v1/chat/completions", chunked=False):
    conn.request("POST", path, body=body, headers=headers or {}, encode_chunked=chunked)
    return conn.getresponse()


class FakeChatServiceTest(unittest.TestCase):
    def start(self, replies, *extra, script_keys=None):
        service = Service(replies, "--exit-on-stdin-eof", *extra, script_keys=script_keys)
        self.addCleanup(service.stop)
        return service

    def connect(self, service):
        conn = http.client.HTTPConnection("127.0.0.1", service.port,
                                          timeout=SAFETY_TIMEOUT_SECONDS)
        self.addCleanup(conn.close)
        return conn

    def test_whole_reply_and_request_log(self):
        service = self.start([{"kind": "json", "body": COMPLETION}])
        self.assertEqual(service.base_url, f"http://127.0.0.1:{service.port}/v1")
        conn = self.connect(service)
        conn.putrequest("POST", "/v1/chat/completions", skip_host=True,
                        skip_accept_encoding=True)
        body = b'{"model":"m","messages":[]}'
        for name, value in [("Authorization", "Bearer sk-1"), ("content-TYPE", "application/json"),
                            ("Connection", "close"), ("Host", "h:1"),
                            ("Content-Length", str(len(body)))]:
            conn.putheader(name, value)
        conn.endheaders(body)
        response = conn.getresponse()
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Content-Type"), "application/json")
        self.assertEqual(json.loads(response.read()), COMPLETION)
        [request] = service.requests()
        self.assertEqual(request["index"], 0)
        self.assertEqual(request["reply"], 0)
        self.assertEqual(request["request_line"], "POST /v1/chat/completions HTTP/1.1")
        self.assertEqual(request["headers"], [
            ["Authorization", "Bearer sk-1"], ["content-TYPE", "application/json"],
            ["Connection", "close"], ["Host", "h:1"], ["Content-Length", "27"]])
        self.assertEqual(request["framing"], "length")
        self.assertEqual(request["json"], {"model": "m", "messages": []})

    def test_chunked_request_body_is_decoded(self):
        service = self.start([{"kind": "json", "body": COMPLETION}])
        conn = self.connect(service)
        response = post(conn, iter([b'{"model":', b'"m"}']), chunked=True)
        self.assertEqual(response.status, 200)
        [request] = service.requests()
        self.assertEqual(request["framing"], "chunked")
        self.assertEqual(request["body"], '{"model":"m"}')
        self.assertEqual(request["json"], {"model": "m"})
        self.assertEqual(request["raw_body"], '9\r\n{"model":\r\n4\r\n"m"}\r\n0\r\n\r\n')

    def test_stream_reply_writes_events_as_scripted(self):
        chunk = {"id": "c1", "created": 1, "model": "m",
                 "choices": [{"index": 0, "delta": {"content": "é"}}]}
        service = self.start([{"kind": "stream", "line_end": "\r\n", "events": [
            {"comment": "PROCESSING"},
            {"data": chunk, "split_at": [3, 60], "delay_ms": 5},
            {"line": "event: other"},
            {"done": True},
            {"raw": "data: after"},
        ]}])
        conn = self.connect(service)
        response = post(conn, b"{}")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Transfer-Encoding"), "chunked")
        self.assertEqual(response.getheader("Content-Type"), "text/event-stream")
        data = json.dumps(chunk, separators=(",", ":"), ensure_ascii=False)
        want = (": PROCESSING\r\n\r\ndata: " + data + "\r\n\r\nevent: other\r\n"
                "data: [DONE]\r\n\r\ndata: after").encode()
        self.assertEqual(response.read(), want)

    def test_error_status_and_exhausted_script(self):
        service = self.start([
            {"kind": "text", "status": 401, "body": '{"error":"bad key"}', "repeat": 2},
        ])
        for _ in range(2):
            response = post(self.connect(service), b"{}")
            self.assertEqual((response.status, response.reason), (401, "Unauthorized"))
            self.assertEqual(response.read(), b'{"error":"bad key"}')
        response = post(self.connect(service), b"{}")
        self.assertEqual(response.status, 500)
        self.assertEqual(json.loads(response.read()),
                         {"error": {"message": "fake chat service: script exhausted"}})
        self.assertEqual([r["reply"] for r in service.requests()], [0, 0, None])

    def test_replies_picked_by_tools_user_text_and_tool_messages(self):
        def reply(text, **when):
            return {"kind": "text", "body": text, "when": when}

        service = self.start([
            reply("root", tools=["a", "b"]),
            reply("one-first", tools=["s"], user_text="segment 1", tool_messages=0),
            reply("one-second", tools=["s"], user_text="segment 1", tool_messages=1),
            reply("two-first", tools=["s"], user_text="segment 2", tool_messages=0),
            {"kind": "text", "body": "anything"},
        ])

        def request(tools, messages):
            body = {"model": "m", "messages": messages,
                    "tools": [{"type": "function", "function": {"name": t}} for t in tools]}
            response = post(self.connect(service), json.dumps(body).encode())
            return response.status, response.read()

        def user(text, parts=False):
            content = [{"type": "text", "text": text}] if parts else text
            return {"role": "user", "content": content}

        tool = {"role": "tool", "content": "ok", "tool_call_id": "c"}
        # Out of script order: each request takes the first unused reply it meets.
        self.assertEqual(request(["s"], [user("fix segment 2", parts=True)]), (200, b"two-first"))
        self.assertEqual(request(["s"], [user("old"), tool, user("segment 1"), tool]),
                         (200, b"one-second"))
        self.assertEqual(request(["s"], [user("segment 1")]), (200, b"one-first"))
        # The tool set is compared as a set: order does not count, a missing tool does.
        self.assertEqual(request(["b", "a"], [user("x")]), (200, b"root"))
        self.assertEqual(request(["a"], [user("x")]), (200, b"anything"))
        status, body = request(["s"], [user("segment 1")])
        self.assertEqual(status, 500)
        self.assertEqual(json.loads(body),
                         {"error": {"message": "fake chat service: script exhausted"}})
        self.assertEqual([r["reply"] for r in service.requests()], [3, 2, 1, 0, 4, None])

    def test_a_request_that_meets_no_reply_left(self):
        service = self.start([{"kind": "text", "body": "x", "when": {"user_text": "hello"}}])
        response = post(self.connect(service), b'{"messages":[]}')
        self.assertEqual(response.status, 500)
        self.assertEqual(json.loads(response.read()),
                         {"error": {"message": "fake chat service: no reply left for this request"}})
        # A body that is not JSON meets no condition either.
        self.assertEqual(post(self.connect(service), b"not json").status, 500)
        response = post(self.connect(service), b'{"messages":[{"role":"user","content":"hello"}]}')
        self.assertEqual((response.status, response.read()), (200, b"x"))

    def test_other_paths_get_404_and_keep_the_script(self):
        service = self.start([{"kind": "json", "body": COMPLETION}])
        response = post(self.connect(service), b"{}", path="/v1//chat/completions")
        self.assertEqual(response.status, 404)
        response.read()
        response = post(self.connect(service), b"{}")
        self.assertEqual(response.status, 200)
        self.assertEqual([r["reply"] for r in service.requests()], [None, 0])

    def test_truncated_body(self):
        service = self.start([
            {"kind": "json", "body": COMPLETION, "stop_after": 10},
            {"kind": "stream", "events": [{"done": True}], "stop_after": 4},
        ])
        for _ in range(2):
            response = post(self.connect(service), b"{}")
            self.assertEqual(response.status, 200)
            with self.assertRaises(http.client.IncompleteRead):
                response.read()

    def test_no_reply_after_the_request(self):
        service = self.start([{"kind": "reset"}, {"kind": "close"}])
        for error in (ConnectionResetError, http.client.RemoteDisconnected):
            with self.subTest(error=error), self.assertRaises(error):
                post(self.connect(service), b"{}")
        self.assertEqual([r["reply"] for r in service.requests()], [0, 1])

    def test_malformed_body(self):
        service = self.start([{"kind": "text", "body_hex": "7b22c328"}])
        response = post(self.connect(service), b"{}")
        self.assertEqual(response.read(), b'{"\xc3(')

    def test_hanging_reply_does_not_hold_up_others(self):
        service = self.start([{"kind": "json", "body": COMPLETION, "stop_after": 0,
                               "then": "hang"},
                              {"kind": "json", "body": COMPLETION}])
        hanging = self.connect(service)
        self.assertEqual(post(hanging, b"{}").status, 200)
        response = post(self.connect(service), b"{}")
        self.assertEqual(json.loads(response.read()), COMPLETION)

    def test_bad_request_is_logged_and_answered_400(self):
        service = self.start([{"kind": "json", "body": COMPLETION}])
        with socket.create_connection(("127.0.0.1", service.port),
                                      timeout=SAFETY_TIMEOUT_SECONDS) as sock:
            sock.sendall(b"POST /v1/chat/completions HTTP/1.1\r\nHost: x\n\r\n")
            self.assertTrue(sock.makefile("rb").readline().startswith(b"HTTP/1.1 400 "))
        [request] = service.requests()
        self.assertEqual(request["reply"], None)
        self.assertIn("not ended by CR LF", request["error"])

    def test_tls(self):
        with tempfile.TemporaryDirectory() as d:
            cert, key = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                            "-subj", "/CN=localhost", "-addext",
                            "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                           check=True, capture_output=True)
            service = self.start([{"kind": "json", "body": COMPLETION}],
                                 "--cert", cert, "--key", key)
            self.assertTrue(service.base_url.startswith("https://127.0.0.1:"))
            context = ssl.create_default_context(cafile=cert)
            conn = http.client.HTTPSConnection("127.0.0.1", service.port, context=context,
                                               timeout=SAFETY_TIMEOUT_SECONDS)
            self.addCleanup(conn.close)
            self.assertEqual(json.loads(post(conn, b"{}").read()), COMPLETION)

    def test_ipv6_loopback(self):
        try:
            with socket.socket(socket.AF_INET6) as probe:
                probe.bind(("::1", 0))
        except OSError:
            self.skipTest("no IPv6 loopback here")
        service = self.start([{"kind": "json", "body": COMPLETION}], "--host", "::1")
        self.assertEqual(service.base_url, f"http://[::1]:{service.port}/v1")
        conn = http.client.HTTPConnection("::1", service.port, timeout=SAFETY_TIMEOUT_SECONDS)
        self.addCleanup(conn.close)
        self.assertEqual(post(conn, b"{}").status, 200)

    def test_strict_mode_refuses_what_a_strict_service_refuses(self):
        call = {"id": "c1", "type": "function", "function": {"name": "ls", "arguments": "{}"}}
        calling = {"role": "assistant", "tool_calls": [call]}
        answer = {"role": "tool", "content": [{"type": "text", "text": "a b"}],
                  "tool_call_id": "c1"}
        user = {"role": "user", "content": "hi"}
        marked = {"role": "user", "content": [{"type": "text", "text": "hi",
                                               "cache_control": {"type": "ephemeral"}}]}
        cases = [
            ({"model": "m", "messages": [user], "usage": {"include": True}},
             "usage: extra inputs are not permitted"),
            ({"model": "m", "messages": [{**user, "cache": 1}]},
             "messages[0].cache: extra inputs are not permitted"),
            ({"model": "m", "messages": [marked]},
             "messages[0].content[0].cache_control: extra inputs are not permitted"),
            ({"model": "m", "messages": [user, {"role": "assistant"}]},
             "messages[1].content: is required unless tool_calls is given"),
            ({"model": "m", "messages": [user, {"role": "assistant", "content": None}]},
             "messages[1].content: is required unless tool_calls is given"),
            ({"model": "m", "messages": [user, {"role": "assistant", "tool_calls": []}]},
             "messages[1].tool_calls: an empty array is not permitted; leave the key out"),
            ({"model": "m", "messages": [user, calling, {"role": "tool", "content": "x"}]},
             "messages[2].tool_call_id: is required"),
            ({"model": "m", "messages": [user, calling, {**answer, "tool_call_id": "c2"}]},
             "messages[2].tool_call_id: 'c2' answers no tool call of the assistant message "
             "before it"),
            ({"model": "m", "messages": [user, calling, answer, answer]},
             "messages[3].tool_call_id: 'c1' answers no tool call of the assistant message "
             "before it"),
            ({"model": "m", "messages": [user, calling, user]},
             "messages[1].tool_calls[0]: tool call 'c1' is not answered before messages[2]"),
            ({"model": "m", "messages": [user, calling]},
             "messages[1].tool_calls[0]: tool call 'c1' is not answered at the end of the "
             "messages"),
            ({"model": "m", "messages": [{"role": "user", "content": [{"type": "img"}]}]},
             "messages[0].content[0].type: unknown content part type 'img' for role 'user'"),
            ({"model": "m", "messages": [user, calling, {**answer, "content": [
                {"type": "image_url", "image_url": {}}]}]},
             "messages[2].content[0].type: unknown content part type 'image_url' for role 'tool'"),
            ({"model": "m", "messages": [user, {"role": "assistant", "tool_calls": [
                {**call, "index": 0}]}]},
             "messages[1].tool_calls[0].index: extra inputs are not permitted"),
            ({"model": "m", "messages": [{"role": "developer", "content": "x"}, {"role": "bot"}]},
             "messages[1].role: unknown role 'bot'"),
            ({"messages": [user]}, "model: is required"),
        ]
        service = self.start([{"kind": "json", "body": COMPLETION}], "--strict")
        for body, why in cases:
            with self.subTest(why=why):
                response = post(self.connect(service), json.dumps(body).encode())
                self.assertEqual(response.status, 400)
                self.assertEqual(json.loads(response.read()),
                                 {"error": {"message": "fake chat service: strict: " + why}})
        response = post(self.connect(service), b"not json")
        self.assertEqual(response.status, 400)
        self.assertEqual(json.loads(response.read()), {"error": {
            "message": "fake chat service: strict: the body must be a JSON object"}})
        # What a strict service takes: an empty text, calls answered in any order, parts.
        good = {"model": "m", "tools": [], "messages": [
            {"role": "system", "content": [{"type": "text", "text": "Be brief."}]}, user,
            {"role": "assistant", "content": ""},
            {"role": "assistant", "content": None, "tool_calls": [call, {**call, "id": "c2"}]},
            {**answer, "tool_call_id": "c2"}, answer, user]}
        response = post(self.connect(service), json.dumps(good).encode())
        self.assertEqual((response.status, json.loads(response.read())), (200, COMPLETION))
        requests = service.requests()
        self.assertEqual([r["reply"] for r in requests], [None] * (len(cases) + 1) + [0])
        self.assertEqual([r.get("refused") for r in requests[:len(cases)]],
                         ["fake chat service: strict: " + why for _, why in cases])
        self.assertNotIn("refused", requests[-1])

    def test_strict_mode_takes_cache_markers_when_the_script_says_so(self):
        def marked(text):
            return {"model": "m", "messages": [{"role": "user", "content": [
                {"type": "text", "text": "first"},
                {"type": "text", "text": text, "cache_control": {"type": "ephemeral"}}]}]}

        service = self.start([{"kind": "json", "body": COMPLETION}], "--strict",
                             script_keys={"takes_cache_markers": True})
        response = post(self.connect(service), json.dumps(marked("")).encode())
        self.assertEqual(response.status, 400)
        self.assertEqual(json.loads(response.read()), {"error": {
            "message": "fake chat service: strict: messages[0].content[1].cache_control: "
                       "cache_control on an empty text part"}})
        bad_type = marked("x")
        bad_type["messages"][0]["content"][1]["cache_control"] = {"type": "forever"}
        response = post(self.connect(service), json.dumps(bad_type).encode())
        self.assertEqual(response.status, 400)
        self.assertEqual(json.loads(response.read()), {"error": {
            "message": "fake chat service: strict: messages[0].content[1].cache_control: "
                       'must be {"type": "ephemeral"}'}})
        response = post(self.connect(service), json.dumps(marked("x")).encode())
        self.assertEqual(response.status, 200)
        response.read()
        self.assertEqual([r["reply"] for r in service.requests()], [None, None, 0])

    def test_without_strict_mode_every_form_is_taken(self):
        service = self.start([{"kind": "json", "body": COMPLETION}])
        body = {"model": "m", "usage": {"include": True},
                "messages": [{"role": "assistant", "tool_calls": []}]}
        response = post(self.connect(service), json.dumps(body).encode())
        self.assertEqual(response.status, 200)
        response.read()
        self.assertNotIn("refused", service.requests()[0])

    def test_bad_scripts_are_refused(self):
        for replies in ([{"kind": "jsn"}], [{"kind": "json"}],
                        [{"kind": "json", "body": 1, "stauts": 200}],
                        [{"kind": "stream", "events": [{"data": 1, "done": True}]}],
                        [{"kind": "text", "body": "", "when": {"tool": ["a"]}}],
                        [{"kind": "text", "body": "", "when": {"tools": "a"}}],
                        [{"kind": "text", "body": "", "when": {"tool_messages": -1}}],
                        [{"kind": "text", "body": "", "when": {"user_text": 3}}]):
            with tempfile.TemporaryDirectory() as d:
                script = os.path.join(d, "script.json")
                with open(script, "w", encoding="utf-8") as f:
                    json.dump({"replies": replies}, f)
                run = subprocess.run([sys.executable, SERVICE, "--script", script, "--log",
                                      os.path.join(d, "log")], capture_output=True, text=True)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stdout, "")
                self.assertIn("reply 0:", run.stderr)
        for script in ({"replies": [], "takes_cache_markers": "yes"},
                       {"replies": [], "strict": True}):
            with tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "script.json")
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(script, f)
                run = subprocess.run([sys.executable, SERVICE, "--script", path, "--log",
                                      os.path.join(d, "log")], capture_output=True, text=True)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stdout, "")


if __name__ == "__main__":
    unittest.main()
