#!/usr/bin/env python3
"""tavlin-cmd runs the PDF commands itself, with only the libraries they need, and answers them
exactly as the whole command table does (tavlin-cmd-full); the PDF worker it starts loads no
more than it needs either.
   pdf_commands_test.py TAVLIN_CMD TAVLIN_CMD_FULL PDF_WORKER FIXTURES_DIR"""
import json
import os
import subprocess
import sys
import unittest

CMD, FULL, WORKER, FIXTURES = sys.argv[1:5]
# What a PDF run must not load: the HTTP, TLS, keyring, GLib and XML libraries of the other
# commands, the crypto library (no PDF step hashes), and the C++ runtime as a shared library
# (it is linked in: resolving its symbols at every start costs more than a short page).
HEAVY = ("libcurl", "libssl", "libcrypto", "libsecret", "libglib", "libgio", "libgobject", "libxml2", "libstdc++")


def answer(program, command, args):
    done = subprocess.run([program, command, args], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout


def loaded(program):
    out = subprocess.run(["ldd", program], capture_output=True, text=True, timeout=60, check=True).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


class PdfCommands(unittest.TestCase):
    def test_extract_pdf_answers_as_the_whole_table_does(self):
        cases = {
            "two columns": {"filePath": os.path.join(FIXTURES, "two_columns.pdf")},
            "scanned": {"filePath": os.path.join(FIXTURES, "scanned.pdf")},
            "degraded": {"filePath": os.path.join(FIXTURES, "garbled_quarter.pdf")},
            "password": {"filePath": os.path.join(FIXTURES, "password.pdf")},
            "missing file": {"filePath": os.path.join(FIXTURES, "absent.pdf")},
            "no path": {},
            "path not a string": {"filePath": 7},
        }
        for name, args in cases.items():
            with self.subTest(name):
                ours = answer(CMD, "extract_pdf", json.dumps(args))
                self.assertEqual(ours, answer(FULL, "extract_pdf", json.dumps(args)))
                self.assertTrue(ours[1].endswith("\n"))
        status, out = answer(CMD, "extract_pdf", json.dumps(cases["two columns"]))
        self.assertEqual(status, 0)
        self.assertEqual(json.loads(out)["extractor"], "pdfium")

    def test_cancel_and_the_other_commands_still_answer(self):
        self.assertEqual(answer(CMD, "cancel_extract_pdf", '{"extractionId":"none"}'), (0, "false\n"))
        self.assertEqual(answer(CMD, "auth_get_session", "{}"), answer(FULL, "auth_get_session", "{}"))
        self.assertEqual(answer(CMD, "no_such_command", "{}"), answer(FULL, "no_such_command", "{}"))

    def test_the_pdf_programs_load_none_of_the_other_commands_libraries(self):
        for program in (CMD, WORKER):
            with self.subTest(os.path.basename(program)):
                heavy = [lib for lib in loaded(program) if lib.startswith(HEAVY)]
                self.assertEqual(heavy, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
