#!/usr/bin/env python3
"""Checks the toolchain stand-ins against the command lines and answers their README promises."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
BIN = os.path.join(HERE, "bin")
SAFETY_TIMEOUT_SECONDS = 60


class FakeToolchainTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.logs = os.path.join(self.tmp.name, "logs")
        self.env = dict(os.environ, TAVIK_FAKE_TOOLCHAIN_LOG_DIR=self.logs, SECRET_NAME="x")

    def run_tool(self, program, args, cwd=None, input_text=None):
        result = subprocess.run([os.path.join(BIN, program)] + args, cwd=cwd or self.tmp.name,
                                env=self.env, capture_output=True,
                                input=None if input_text is None else input_text.encode(),
                                timeout=SAFETY_TIMEOUT_SECONDS)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def runs(self):
        path = os.path.join(self.logs, f"{os.getpid()}.jsonl")
        with open(path) as f:
            return [json.loads(line) for line in f]

    def write(self, name, text):
        path = os.path.join(self.tmp.name, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    @staticmethod
    def diagnostics(text):
        out = []
        for line in text.split("\n"):
            try:
                out.append(json.loads(line.strip()))
            except ValueError:
                pass
        return out

    def test_other_command_lines_exit_97(self):
        for program, args in [("vorn", []), ("vorn", ["check"]),
                              ("vorn", ["check", "--output-json", "--target-dir", "t",
                                        "--package-path", "p", "--directory", "d"]),
                              ("vorn", ["check", "--output-json", "--directory", "d", "x"]),
                              ("vorn", ["ide", "goto-definition", "-query"]),
                              ("vorn", ["publish", "now"]), ("vornc", ["compile", "f"]),
                              ("vornfmt", []), ("vornfmt", ["-", "-"])]:
            with self.subTest(program=program, args=args):
                status, _, err = self.run_tool(program, args)
                self.assertEqual(status, 97)
                self.assertIn("unexpected command line", err)

    def test_every_run_is_logged_with_argv_cwd_and_variable_names(self):
        self.run_tool("vorn", ["publish"])
        self.run_tool("vornfmt", ["-"], input_text="")
        [publish, fmt] = self.runs()
        self.assertEqual(publish["argv"], ["vorn", "publish"])
        self.assertEqual(publish["cwd"], os.path.realpath(self.tmp.name))
        self.assertIn("SECRET_NAME", publish["env"])
        self.assertNotIn("x", publish["env"])
        self.assertEqual(fmt["argv"], ["vornfmt", "-"])

    def test_formatter(self):
        self.assertEqual(self.run_tool("vornfmt", ["-"], input_text="a  \r\nb\t\n\n\n"),
                         (0, "a\nb\n", ""))
        status, out, err = self.run_tool("vornfmt", ["-"], input_text="x @format-warning\n")
        self.assertEqual((status, out), (0, "x @format-warning\n"))
        self.assertIn("warning", err)
        self.assertEqual(self.run_tool("vornfmt", ["-"], input_text="a\n@format-error\n"),
                         (2, "partial output", "vornfmt: cannot format line 2"))

    def test_compiler_reports_syntax_markers(self):
        path = self.write("src/a.trw", "fn main {\n  \u00e9 @syntax-error\n}\n")
        status, out, err = self.run_tool("vornc", ["compile", "-no-intermediate-file",
                                                   "-stop-after-parsing", "-error-format", "json",
                                                   path])
        self.assertEqual(status, 1)
        self.assertTrue(out.startswith(f"vornc: parsing {path}\r\n"))
        self.assertFalse(out.endswith("\n"))
        self.assertEqual(self.diagnostics(out), [{
            "level": "error",
            "loc": {"path": path, "start": {"line": 2, "col": 5}, "end": {"line": 2, "col": 18}},
            "message": "unexpected token", "error_code": 3001}])
        self.assertEqual(err, "vornc: 1 syntax error(s)\n")
        clean = self.write("b.trw", "fn main {}\n")
        status, out, _ = self.run_tool("vornc", ["compile", "-no-intermediate-file",
                                                 "-stop-after-parsing", "-error-format", "json",
                                                 clean])
        self.assertEqual((status, self.diagnostics(out)), (0, []))

    def test_check_of_a_module(self):
        module = os.path.join(self.tmp.name, "m")
        a = self.write("m/a.trw", "x @warning\n///|\ny @error\n")
        self.write("m/.vornagent/z.trw", "@error\n")
        self.write("m/notes.txt", "@error\n")
        status, out, err = self.run_tool("vorn", ["check", "--output-json", "--directory", module])
        self.assertEqual(status, 1)
        self.assertTrue(out.startswith(f"Checking {module}\r\n"))
        self.assertEqual([(d["level"], d["loc"]["path"], d["loc"]["start"]["line"])
                          for d in self.diagnostics(out)], [("warning", a, 1)])
        self.assertEqual([(d["level"], d["loc"]["path"], d["loc"]["start"]["line"])
                          for d in self.diagnostics(err)], [("error", a, 3)])
        self.assertTrue(err.endswith("Finished: 1 warning(s), 1 error(s)"))

    def test_check_with_a_patch(self):
        module = os.path.join(self.tmp.name, "m")
        package = os.path.join(module, "lib")
        a = self.write("m/lib/a.trw", "///|\nold @warning\n///|\nkept @warning\n")
        self.write("m/lib/sub/b.trw", "@warning\n")
        patch = self.write("patch.json", json.dumps({
            "drops": [{"file": a, "index": 1}],
            "patches": [{"content": "///|\nnew @error", "name": "patch-x-replace-1.patch.json"}]}))
        target = os.path.join(self.tmp.name, "target")
        os.mkdir(target)
        status, out, err = self.run_tool("vorn", [
            "check", "--output-json", "--package-path", package, "--patch-file", patch,
            "--target-dir", target, "--directory", module], cwd=module)
        self.assertEqual(status, 1)
        self.assertEqual([(d["loc"]["path"], d["loc"]["start"]["line"])
                          for d in self.diagnostics(out)], [(a, 2)])
        self.assertEqual([d["loc"]["path"] for d in self.diagnostics(err)],
                         [os.path.join(package, "patch-x-replace-1.patch.json")])
        self.assertTrue(os.path.exists(os.path.join(target, "fake-build-output.txt")))

    def test_checks_crash_on_the_crash_marker(self):
        compile_args = ["compile", "-no-intermediate-file", "-stop-after-parsing",
                        "-error-format", "json"]
        module = os.path.join(self.tmp.name, "m")
        source = self.write("m/lib/a.trw", "fn a() @syntax-error @warning\n@crash\n")
        patch = self.write("patch.json", json.dumps(
            {"drops": [], "patches": [{"content": "@crash", "name": "p.trw"}]}))
        self.write("clean/a.trw", "fn a() {}\n")
        clean = os.path.join(self.tmp.name, "clean")
        for program, args in [
                ("vornc", compile_args + [source]),
                ("vorn", ["check", "--output-json", "--directory", module]),
                ("vorn", ["check", "--output-json", "--patch-file", patch, "--directory", clean])]:
            with self.subTest(program=program, args=args):
                self.assertEqual(self.run_tool(program, args),
                                 (-6, "", f"{program}: internal error: assertion failed\n"))
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "core")))
        status, out, err = self.run_tool("vornc", compile_args + ["missing.trw"])
        self.assertEqual((status, out), (2, ""))
        self.assertTrue(err.startswith("vornc: cannot read missing.trw: "))

    def test_ide_queries(self):
        for command in ("goto-definition", "find-references"):
            with self.subTest(command=command):
                status, out, _ = self.run_tool("vorn", ["ide", command, "-query", "Array::length"])
                self.assertEqual(status, 0)
                self.assertIn("Array::length", out)
                self.assertEqual(self.run_tool("vorn", ["ide", command, "-query", "empty"]),
                                 (0, "", ""))
                for n in (1, 2):
                    status, out, _ = self.run_tool("vorn", ["ide", command, "-query", f"fail-{n}"])
                    self.assertEqual(status, n)
                    self.assertIn("found for query", out)

    def test_publish(self):
        self.assertEqual(self.run_tool("vorn", ["publish"])[0], 0)
        self.write("PUBLISH_FAILS", "")
        status, out, err = self.run_tool("vorn", ["publish"])
        self.assertEqual(status, 1)
        self.assertTrue(out and err)

    def test_publish_stamps_the_version(self):
        self.write("vorn.mod.json", '{"name": "u/m", "version": "1.0.0"}')
        self.write("PUBLISH_VERSION", "1.0.1\n")
        self.assertEqual(self.run_tool("vorn", ["publish"])[0], 0)
        with open(os.path.join(self.tmp.name, "vorn.mod.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"name": "u/m", "version": "1.0.1"})


if __name__ == "__main__":
    unittest.main()
