"""Script tests against the private MariaDB server that ctest starts.

The server is found through VOK_DB_HOST, VOK_DB_PORT, VOK_DB_USER and
VOK_DB_PASSWORD, taken from the environment or, when unset there, from the
file named by VOK_DB_ENV_FILE (written by scripts/test-mariadb.sh start).
Each test module works in a database of its own, made afresh for it.
"""
import os
import subprocess

from harness import ScriptTestCase

# Lua helpers put in front of every database test script.
PRELUDE = """
DB = {
  name = os.getenv("VOK_DB_NAME"), user = os.getenv("VOK_DB_USER"),
  password = os.getenv("VOK_DB_PASSWORD"), host = os.getenv("VOK_DB_HOST"),
  port = tonumber(os.getenv("VOK_DB_PORT")),
}
function DB.connect(env)
  env = env or luasql.mysql()
  return assert(env:connect(DB.name, DB.user, DB.password, DB.host, DB.port)), env
end
function DB.rows(conn, sql)
  local cur = assert(conn:execute(sql))
  local rows, row = {}, cur:fetch({})
  while row do
    table.insert(rows, table.concat(row, ","))
    row = cur:fetch({})
  end
  cur:close()
  return table.concat(rows, ";")
end
"""


def server_settings():
    settings = {k: v for k, v in os.environ.items() if k.startswith("VOK_DB_")}
    path = os.environ.get("VOK_DB_ENV_FILE")
    if "VOK_DB_PORT" not in settings and path:
        with open(path) as env_file:
            for line in env_file:
                key, _, value = line.strip().partition("=")
                if key:
                    settings[key] = value
    return settings


def client_command(settings, *args):
    """The mariadb command-line client against the test server, and its environment."""
    env = dict(os.environ, MYSQL_PWD=settings["VOK_DB_PASSWORD"])
    return ["mariadb", "--no-defaults", "--protocol=tcp", "-h", settings["VOK_DB_HOST"],
            "-P", settings["VOK_DB_PORT"], "-u", settings["VOK_DB_USER"]] + list(args), env


def mariadb_client(settings, *args, stdin=None):
    """Runs the mariadb command-line client against the test server."""
    command, env = client_command(settings, *args)
    return subprocess.run(command, env=env, input=stdin, capture_output=True, text=True,
                          check=True, timeout=60).stdout


class TablesLocked:
    """Another client of the test database holding a write lock on its
    tables while the block runs: the database stalls for anyone who needs them."""

    def __init__(self, settings, tables):
        command, env = client_command(settings, "--batch", "--unbuffered", "--skip-column-names",
                                      settings["VOK_DB_NAME"])
        self.session = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.statement("LOCK TABLES %s" % ", ".join(table + " WRITE" for table in tables))

    def statement(self, sql):
        """Runs sql in the session; returns once it is done."""
        self.session.stdin.write("%s; SELECT 'done';\n" % sql)
        self.session.stdin.flush()
        if self.session.stdout.readline() != "done\n":
            raise AssertionError("the locking session failed at: " + sql)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.statement("UNLOCK TABLES")
        self.session.stdin.close()
        self.session.wait(timeout=30)
        self.session.stdout.close()


class DatabaseTestCase(ScriptTestCase):
    """A script test case with a fresh database named after its module."""

    @classmethod
    def setUpClass(cls):
        cls.settings = server_settings()
        cls.settings["VOK_DB_NAME"] = "vok_" + cls.__module__
        name = cls.settings["VOK_DB_NAME"]
        mariadb_client(cls.settings, "-e",
                       "DROP DATABASE IF EXISTS %s; CREATE DATABASE %s" % (name, name))

    def sql(self, statement):
        """Runs SQL in the test database with the command-line client; returns its batch output."""
        return mariadb_client(self.settings, "--batch", "--skip-column-names",
                              self.settings["VOK_DB_NAME"], "-e", statement)

    def run_db(self, source, **kwargs):
        """Runs a script with the DB helpers and the server settings in its environment."""
        env = dict(os.environ, **self.settings)
        return self.run_script(PRELUDE + source, env=env, **kwargs)

    def lines(self, source, **kwargs):
        """Runs a script that must succeed quietly; returns its output lines."""
        result = self.run_db(source, **kwargs)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stderr, "", result)
        return result.stdout.splitlines()
