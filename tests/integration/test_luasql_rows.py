"""luasql: statements, results, row fetching in every form, column descriptions."""
import unittest

from database import DatabaseTestCase


class Statements(DatabaseTestCase):
    def test_results_of_execute(self):
        lines = self.lines("""
            local conn = DB.connect()
            print(conn:execute("CREATE TABLE counts (id INT PRIMARY KEY, n INT)"))
            print(conn:execute("INSERT INTO counts VALUES (1, 0), (2, 0), (3, 0), (4, 5)"))
            print(conn:execute("UPDATE counts SET n = 1 WHERE n = 0"))
            print(conn:execute("UPDATE counts SET n = 1 WHERE id = 99"))
            local cur = conn:execute("SELECT * FROM counts WHERE id = 99")
            print(tostring(cur):match("^MySQL cursor"), cur:fetch(), cur:fetch(), cur:close())
            print(conn:execute("SELEC 1"))
            print(conn:execute("SELECT n FROM counts WHERE id = 4"):fetch())
            -- The whole statement reaches the server, zero bytes included.
            local result, message = conn:execute("DELETE FROM counts WHERE id = 1\\0 AND n = 7")
            print(result, message:match("^LuaSQL: Error executing query%. MySQL: You have an error in your SQL syntax") ~= nil)
            print(conn:execute("SELECT COUNT(*) FROM counts"):fetch())
            print(conn:execute("SELECT id FROM counts WHERE 'a\\0b' = CONCAT('a', CHAR(0), 'b') AND n = 5"):fetch())
        """)
        self.assertEqual(lines, [
            "0", "4", "3", "0",
            "MySQL cursor\tnil\tnil\ttrue",
            "nil\tLuaSQL: Error executing query. MySQL: You have an error in your SQL syntax; "
            "check the manual that corresponds to your MariaDB server version for the right "
            "syntax to use near 'SELEC 1' at line 1",
            "5", "nil\ttrue", "4", "4"])

    def test_values_keep_their_bytes(self):
        lines = self.lines("""
            local conn = DB.connect()
            conn:execute("CREATE TABLE blobs (b BLOB)")
            conn:execute("INSERT INTO blobs VALUES (CONCAT('a', CHAR(0), 'b', CHAR(0)))")
            local value = conn:execute("SELECT b FROM blobs"):fetch()
            print(#value, value:byte(1, -1))
            local number = conn:execute("SELECT 42"):fetch()
            print(type(number), #number, number)
        """)
        self.assertEqual(lines, ["4\t97\t0\t98\t0", "string\t2\t42"])


class Fetching(DatabaseTestCase):
    # fetch(t, mode) on the row (1, 'two', NULL) with columns a, b, c, into a
    # table that already holds t[3] = "old" and t.c = "old": which entries the
    # table has afterwards.
    MODES = [
        ("nil", "1=1 2=two c=old"),
        ("'n'", "1=1 2=two c=old"),
        ("'a'", "3=old a=1 b=two"),
        ("'an'", "1=1 2=two a=1 b=two"),
        ("'na'", "1=1 2=two a=1 b=two"),
        ("'x'", "3=old c=old"),
        ("''", "3=old c=old"),
        ("'add'", "3=old a=1 b=two"),
        ("7", "3=old c=old"),
    ]

    def test_fetch_into_a_table_by_mode(self):
        cases = "\n".join("{%r, %s}," % (mode, mode) for mode, _ in self.MODES)
        lines = self.lines("""
            local conn = DB.connect()
            for _, case in ipairs({%s}) do
              local cur = conn:execute("SELECT 1 AS a, 'two' AS b, NULL AS c")
              local t = {[3] = "old", c = "old"}
              local same = cur:fetch(t, case[2]) == t
              local keys = {}
              for k, v in pairs(t) do table.insert(keys, k .. "=" .. v) end
              table.sort(keys)
              print(case[1], same, table.concat(keys, " "))
              cur:close()
            end
        """ % cases)
        self.assertEqual(lines, ["%s\ttrue\t%s" % case for case in self.MODES])

    def test_separate_values_and_the_end_of_rows(self):
        lines = self.lines("""
            local conn = DB.connect()
            local cur = conn:execute("SELECT 1 AS a, NULL AS b, 'x' AS c UNION ALL SELECT 2, 3, 4")
            print(cur:fetch())
            print(cur:fetch("ignored", "mode"))
            local t = {"kept"}
            print(cur:fetch(t, "an"), cur:fetch(), t[1], t.a)
            print(cur:close())
        """)
        self.assertEqual(lines, ["1\tnil\tx", "2\t3\t4", "nil\tnil\tkept\tnil", "true"])

    def test_duplicate_column_names(self):
        lines = self.lines("""
            local conn = DB.connect()
            local t = conn:execute("SELECT 1 AS a, 2 AS a"):fetch({}, "a")
            print(t.a)
            t = conn:execute("SELECT 1 AS a, NULL AS a"):fetch({a = "old"}, "a")
            print(t.a)
        """)
        self.assertEqual(lines, ["2", "nil"])

    def test_column_names_table_is_shared_and_used_as_keys(self):
        lines = self.lines("""
            local cur = DB.connect():execute(
              "SELECT 1 AS first, 2 AS second UNION ALL SELECT 3, 4")
            local names = cur:getcolnames()
            print(names == cur:getcolnames(), cur:getcoltypes() == cur:getcoltypes())
            print(table.concat(names, ","))
            names[2] = "renamed"
            local t = cur:fetch({}, "a")
            print(t.first, t.second, t.renamed)
        """)
        self.assertEqual(lines, ["true\ttrue", "first,second", "1\tnil\t2"])

    def test_column_types(self):
        columns = [
            ("INT", "number(11)"), ("BIGINT", "number(20)"), ("DOUBLE", "number(22)"),
            ("YEAR", "number(4)"), ("BLOB", "binary(65535)"), ("LONGBLOB", "binary(-1)"),
            ("DECIMAL(10,2)", "undefined(12)"), ("BIT(3)", "undefined(3)"),
            ("VARBINARY(5)", "string(5)"), ("DATE", "date(10)"),
            ("TIME", "time(10)"), ("DATETIME", "datetime(19)"), ("TIMESTAMP NULL", "timestamp(19)"),
        ]
        definition = ", ".join("c%d %s" % (i, sql) for i, (sql, _) in enumerate(columns))
        lines = self.lines("""
            local conn = DB.connect()
            conn:execute("CREATE TABLE typed (%s)")
            local cur = conn:execute("SELECT *, NULL FROM typed")
            print(table.concat(cur:getcoltypes(), " "))
        """ % definition)
        self.assertEqual(lines, [" ".join([text for _, text in columns] + ["null(0)"])])


if __name__ == "__main__":
    unittest.main()
