#!/usr/bin/env python3
"""Tests of the table generator: what it reads, how it sorts, and every way it fails the build."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen_wrappers.py")


def generate(*sources):
    """Runs the generator on the given source texts; returns (status, output file text, stderr)."""
    with tempfile.TemporaryDirectory() as d:
        paths = []
        for i, text in enumerate(sources):
            paths.append(os.path.join(d, f"jswrap_{i}.cpp"))
            with open(paths[-1], "w") as f:
                f.write(text)
        out = os.path.join(d, "tables.cpp")
        p = subprocess.run([sys.executable, GENERATOR, "--callers", "--output", out, *paths],
                           capture_output=True, text=True)
        if not os.path.exists(out):
            return p.returncode, "", p.stderr
        with open(out) as f:
            return p.returncode, f.read(), p.stderr


def names_of(text, ident):
    """The names of one generated list, in order."""
    block = re.search(rf"jswNames_{ident}\[\] =\n((?:    \".*\n)+)", text).group(1)
    return re.findall(r'"(.*?)\\0"', block)


class Reading(unittest.TestCase):
    def test_lists_are_sorted_in_byte_order_with_classes_in_the_global_list(self):
        status, text, err = generate(
            'JSW_NAMESPACE(Math);\n'
            'JSW_STATIC(Math, "sin", m_sin, 0x0036);\n'
            'JSW_STATIC(Math, "PI", m_pi, 0x7006);\n'
            'JSW_STATIC(Math, "E", m_e, 0x7006);\n'
            'JSW_FUNCTION("print", f_print, 0x0010);\n'
            '/* JSW_FUNCTION("commented", f_c, 0x0000); */\n'
            '// JSW_FUNCTION("commented", f_c, 0x0000);\n'
            'const char *s = "JSW_FUNCTION(";\n',
            'JSW_CLASS(Array, a_ctor, 0x0011);\nJSW_METHOD(Array, "push", a_push, 0x8011);\n')
        self.assertEqual(status, 0, err)
        self.assertEqual(names_of(text, "Math_static"), ["E", "PI", "sin"])
        self.assertEqual(names_of(text, "global"), ["Array", "Math", "print"])
        self.assertNotIn("commented", text)
        self.assertIn("JsnFunction<0x8011> a_push;", text)
        self.assertIn("case 0x8011: return &jsnCallExact<0x8011>;", text)
        self.assertIn("/* Array */ &jswList_Array_proto", text)

    def test_hooks_run_in_the_libraries_order_whatever_the_source_order(self):
        status, text, err = generate('JSW_KILL(network, n_kill);\nJSW_KILL(pipe, p_kill);\n'
                                     'JSW_IDLE(graphics, g_idle);\nJSW_IDLE(pipe, p_idle);\n')
        self.assertEqual(status, 0, err)
        self.assertIn("jswKillHooks[] = {&p_kill, &n_kill};", text)
        self.assertIn("jswIdleHooks[] = {&p_idle, &g_idle};", text)

    def test_lists_with_the_same_members_are_shared(self):
        status, text, err = generate('JSW_CLASS(Error, e_ctor, 0x0009);\n'
                                     'JSW_CLASS(TypeError, t_ctor, 0x0009);\n'
                                     'JSW_CLASS(Other, o_ctor, 0x0009);\n'
                                     'JSW_METHOD(Error, "toString", e_str, 0x8001);\n'
                                     'JSW_METHOD(TypeError, "toString", e_str, 0x8001);\n'
                                     'JSW_METHOD(Other, "toString", o_str, 0x8001);\n')
        self.assertEqual(status, 0, err)
        self.assertNotIn("jswList_TypeError_proto", text)
        self.assertIn('{"TypeError", reinterpret_cast<JsNativeFunction>(&t_ctor), 0x0009, '
                      'JSWC_GLOBAL, nullptr, &jswList_Error_proto},', text)
        self.assertIn("&jswList_Other_proto}", text)


class Failing(unittest.TestCase):
    CASES = [
        ('JSW_FUNCTION("a", f1, 0x0000);\nJSW_FUNCTION("a", f2, 0x0000);\n',
         ":2: the global list already has 'a'"),
        ('JSW_NAMESPACE(a);\nJSW_FUNCTION("a", f2, 0x0000);\n', "already has 'a'"),
        ('JSW_STATIC(Nope, "x", f, 0x0000);\n', "Nope members are unreachable"),
        ('JSW_LIBRARY(fs);\nJSW_METHOD(fs, "x", f, 0x8000);\n', "fs members are unreachable"),
        ('JSW_METHOD(Thing, "x", f, 0x8000);\n', "Thing members are unreachable"),
        ('JSW_FUNCTION("a", f, 0x0000);\nJSW_FUNCTION("b", f, 0x0001);\n',
         "f was declared with 0x0000"),
        ('JSW_CLASS(A, f, 0x0001);\nJSW_CLASS(B, f, 0x0001);\n', "already the entry point of A"),
        ('JSW_CLASS(A, f, 0x0001);\nJSW_NAMESPACE(A);\n', "class A is already declared"),
        ('JSW_FUNCTION("a", f, SPEC);\n', "16-bit integer literal"),
        ('JSW_FUNCTION("a", f, 0x10000);\n', "16-bit integer literal"),
        ('JSW_FUNCTION(name, f, 0x0000);\n', "plain string literal"),
        ('JSW_FUNCTION("a\\n", f, 0x0000);\n', "plain string literal"),
        ('JSW_FUNCTION("a", f,\n             0x0000);\n', "on one line"),
        ('JSW_FUNCTION("a", f);\n', "takes 3 arguments, got 2"),
        ('JSW_METHODS(A, "a", f, 0);\n', "unknown declaration JSW_METHODS"),
        ('JSW_FUNCTION("a", jsw_namespace_x, 0);\n', "generator's own"),
        ('JSW_IDLE(sound, s_idle);\n', "library sound has no place in the hook order"),
        ('JSW_INIT(network, a);\nJSW_INIT(network, b);\n', "a second init hook for network"),
        ("JSW_NAMESPACE(Big);\n" + "".join(
            f'JSW_STATIC(Big, "m{i}", f{i}, 0x0000);\n' for i in range(256)),
         "Big has 256 entries, more than 255"),
    ]

    def test_every_unreachable_or_malformed_declaration_fails(self):
        for source, message in self.CASES:
            with self.subTest(source=source.splitlines()[0]):
                status, _, err = generate(source)
                self.assertNotEqual(status, 0)
                self.assertIn(message, err)
                self.assertRegex(err, r"jswrap_0\.cpp:\d+: ")


if __name__ == "__main__":
    unittest.main()
