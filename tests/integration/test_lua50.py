"""Lua 5.0 idioms that scripts for this host use, each with the result Lua 5.0 gives."""
import os
import unittest

from harness import ScriptTestCase

# Explicit table sizes: (label, script, what it prints)
SIZES = [
    ("setn on a plain table keeps the size aside",
     't = {}; table.setn(t, 10); print(table.getn(t), #t, t.n)',
     "10\t0\tnil"),
    ("a numeric n is the size: getn reads it, setn writes it",
     't = {n = 3}; print(table.getn(t)); table.setn(t, 10)\n'
     'print(table.getn(t), t.n, table.getn{10, 2, nil; n = 3}, table.getn{n = 1000})',
     "3\n10\t10\t3\t1000"),
    ("insert and remove update n",
     't = {n = 5}; table.insert(t, "a"); print(t.n, t[6], table.getn(t))\n'
     'print(table.remove(t), t.n, t[6])',
     "6\ta\t6\na\t5\tnil"),
    ("insert at a position shifts up and grows by one",
     't = {"a", "b"; n = 2}; table.insert(t, 1, "z"); print(t.n, t[1], t[2], t[3])',
     "3\tz\ta\tb"),
    ("insert beyond the end makes that position the size",
     't = {n = 0}; table.insert(t, 4, "x"); print(t.n, t[4])\n'
     'u = {}; table.insert(u, 3, "y"); print(table.getn(u), #u)',
     "4\tx\n3\t0"),
    ("remove at a position shifts down and shrinks by one",
     't = {"a", "b", "c"; n = 3}; print(table.remove(t, 1), t.n, t[1], t[2], t[3])',
     "a\t2\tb\tc\tnil"),
    ("remove on an empty table or outside the size returns nothing and changes nothing",
     't = {n = 0}; print(select("#", table.remove({})), select("#", table.remove(t)), t.n)\n'
     'u = {"a", "b"; n = 2}; print(select("#", table.remove(u, 5)), u.n, u[2])',
     "0\t0\t0\n0\t2\tb"),
    ("a plain table is counted up to the first nil",
     'print(table.getn{10, 2, 4}, table.getn{10, 2, nil, 4}, table.getn{})',
     "3\t2\t0"),
    ("a size kept aside is used and updated by insert and remove",
     't = {}; table.setn(t, 2); table.insert(t, "x"); print(table.getn(t), t[3], t.n)\n'
     'print(table.remove(t, 1), table.getn(t), t[2])',
     "3\tx\tnil\nnil\t2\tx"),
    ("unpack and concat stop at the size",
     't = {"a"}; t[3] = "c"; table.setn(t, 3); print(unpack(t))\n'
     'print(table.concat({"a", "b", "c"; n = 2}, ","), unpack({1, 2, 3, n = 1}))\n'
     'print(unpack({1, 2, 3, n = 1}, 2, 3))',
     "a\tnil\tc\na,b\t1\n2\t3"),
    ("# keeps its own meaning",
     't = {1, 2, 3}; table.setn(t, 1); print(#t, table.getn(t), #{n = 5})',
     "3\t1\t0"),
    ("a size kept aside does not keep its table alive",
     'seen = setmetatable({}, {__mode = "k"})\n'
     't = {}; table.setn(t, 5); seen[t] = true; t = nil\n'
     'collectgarbage(); collectgarbage(); print(next(seen))',
     "nil"),
]

# Module files beside the scripts: mods/ is searched through LUA_PATH,
# lib/ through package.path.
MODULES = {
    "mods/greet.lua": 'loads = (loads or 0) + 1\n'
                      'print("inside", _REQUIREDNAME)\n'
                      'return {name = _REQUIREDNAME}\n',
    "mods/outer.lua": 'require("inner"); print("back in", _REQUIREDNAME)\n',
    "mods/inner.lua": 'print("inside", _REQUIREDNAME)\n',
    "mods/broken.lua": 'error("broken on purpose")\n',
    "mods/dotted.name": 'print("inside", _REQUIREDNAME)\n',
    "lib/plain.lua": 'print("inside", _REQUIREDNAME)\nreturn "plain"\n',
}

# The module system: (label, script, what it prints). DIR is the scripts' directory.
REQUIRE = [
    ("_LOADED is package.loaded",
     'print(_LOADED == package.loaded, _LOADED.string == string)',
     "true\ttrue"),
    ("require searches the global LUA_PATH and sets _REQUIREDNAME while the module runs",
     '_REQUIREDNAME = "main"; LUA_PATH = "/nonexistent/?.lua;" .. DIR .. "/mods/?.lua"\n'
     'local m = require("greet"); print(m.name, _REQUIREDNAME, _LOADED.greet == m)',
     "inside\tgreet\ngreet\tmain\ttrue"),
    ("a module in _LOADED is not loaded twice; cleared, it is loaded again",
     'LUA_PATH = DIR .. "/mods/?.lua"\n'
     'require("greet"); require("greet"); print(loads)\n'
     '_LOADED.greet = nil; require("greet"); print(loads)\n'
     '_LOADED.preset = "here"; print(require("preset"))',
     "inside\tgreet\n1\ninside\tgreet\n2\nhere"),
    ("nested requires each see their own name",
     'LUA_PATH = DIR .. "/mods/?.lua"; require("outer"); print(_REQUIREDNAME)',
     "inside\tinner\nback in\touter\nnil"),
    ("the name replaces ? as it is",
     'LUA_PATH = DIR .. "/mods/?"; require("dotted.name")',
     "inside\tdotted.name"),
    ("modules found through package.path see _REQUIREDNAME too",
     'package.path = DIR .. "/lib/?.lua"; _REQUIREDNAME = "main"\n'
     'print(require("plain"), _REQUIREDNAME)',
     "inside\tplain\nplain\tmain"),
    ("LUA_PATH comes before package.path",
     'package.path = DIR .. "/lib/?.lua"; LUA_PATH = DIR .. "/mods/?.lua"\n'
     'print(require("greet").name)',
     "inside\tgreet\ngreet"),
    ("a failing module leaves _REQUIREDNAME as it was",
     'LUA_PATH = DIR .. "/mods/?.lua"; _REQUIREDNAME = "main"\n'
     'local ok, message = pcall(require, "broken")\n'
     'print(ok, string.find(message, "broken on purpose", 1, true) ~= nil, _REQUIREDNAME)',
     "false\ttrue\tmain"),
    ("a module not found names each LUA_PATH template it tried",
     'LUA_PATH = "/nonexistent/?.lua;;/nowhere/?"\n'
     'local ok, message = pcall(require, "absent")\n'
     'print(ok, string.find(message, "no file \'/nonexistent/absent.lua\'", 1, true) ~= nil,\n'
     '      string.find(message, "no file \'/nowhere/absent\'", 1, true) ~= nil)',
     "false\ttrue\ttrue"),
]


class Lua50Idioms(ScriptTestCase):
    def check(self, cases, prelude=""):
        for label, source, expected in cases:
            with self.subTest(label):
                result = self.run_script(prelude + source + "\n")
                self.assertEqual(result.stdout, expected + "\n", result)
                self.assertEqual((result.stderr, result.returncode), ("", 0))

    def test_explicit_table_sizes(self):
        self.check(SIZES)

    def test_module_system(self):
        for path, source in MODULES.items():
            os.makedirs(os.path.join(self.directory, os.path.dirname(path)), exist_ok=True)
            self.script(source, path)
        self.check(REQUIRE, prelude='DIR = "%s"\n' % self.directory)


if __name__ == "__main__":
    unittest.main()
