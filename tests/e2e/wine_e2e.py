#!/usr/bin/env python3
"""The Windows program end to end under Wine: TessaroyLauncher.exe publishes
releases that nginx on 127.0.0.1 (the Linux side) serves, installs, updates,
finds itself up to date, replaces itself with a build of another version,
starts a stand-in game (a Windows program that records what it was started
with), starts it offline, recovers from being killed mid-download, fails on a
console that can't be written to, and refuses to publish what no client
can install.

   wine_e2e.py --launcher EXE --next EXE --game EXE --wine WINE --source REPO

Wine's prefix comes from the environment (scripts/test-windows.sh).
"""
import argparse
import json
import os
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nginx_e2e  # noqa: E402
from nginx_e2e import Nginx, Release, chunk_paths, sha256, tree  # noqa: E402

ARGS = None
BANNER = "Tessaroy Launcher 1.1.0\n"


def windows_path(path):
    """The Unix path as Wine's drive Z: shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def shown(output):
    """Output as the Linux program writes it: Windows' C runtime ends lines with CR LF."""
    return output.replace("\r\n", "\n")


def unescaped(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            i += 1
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(text[i], text[i]))
        else:
            out.append(text[i])
        i += 1
    return "".join(out)


def game_runs(folder, count=1, limit=20):
    """(working folder, arguments) of each run the stand-in recorded, once there are `count`."""
    started = os.path.join(folder, "started")
    deadline = time.time() + limit
    while True:
        names = sorted(n for n in os.listdir(started) if n.endswith(".txt")) if os.path.isdir(started) else []
        if len(names) >= count or time.time() > deadline:
            break
        time.sleep(0.05)
    runs = []
    for name in names:
        with open(os.path.join(started, name), encoding="utf-8", newline="\n") as f:
            lines = [unescaped(line) for line in f.read().split("\n")[:-1]]
        runs.append((lines[0], lines[1:]))
    return runs


class WineEndToEnd(unittest.TestCase):
    # The checks of the Linux run, on the same desk.
    assert_installed = nginx_e2e.EndToEnd.assert_installed

    tearDown = nginx_e2e.EndToEnd.tearDown

    def setUp(self):
        nginx_e2e.EndToEnd.setUp(self)
        # The publisher and the installed launcher as Windows programs.
        self.desk.publisher = self.publisher(ARGS.launcher)
        os.rename(self.own, self.own + ".exe")
        self.own += ".exe"

    def publisher(self, exe):
        """A one-word command for Release.publish that runs `exe` under Wine."""
        wrapper = os.path.join(self.work, "publish-with-" + os.path.basename(exe))
        with open(wrapper, "w") as f:
            f.write(f"#!/bin/sh\nexec {shlex.quote(ARGS.wine)} {shlex.quote(exe)} \"$@\"\n")
        os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IXUSR)
        return wrapper

    def launch(self, *words, server=None, no_launch=True, stdout=subprocess.PIPE):
        options = ["--server", server or self.nginx.url] + (["--no-launch"] if no_launch else [])
        run = subprocess.run([ARGS.wine, self.own, *options, *words], stdout=stdout, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, timeout=120)
        run.stdout = shown(run.stdout.decode()) if run.stdout is not None else ""
        run.stderr = run.stderr.decode()
        return run

    def first_build(self):
        shutil.copyfile(ARGS.game, os.path.join(self.desk.build, "Tessaroy.exe"))
        self.desk.write("data/world.pak", self.rng.randbytes(3 << 20))
        self.desk.write("notes.txt", b"".join(b"note %d\n" % i for i in range(50000)))
        self.desk.write("old.txt", b"leaves in release 2")

    def second_build(self):
        self.desk.write("data/world.pak", self.rng.randbytes(3 << 20))
        self.desk.write("sub/added.pak", self.rng.randbytes(1 << 20))
        os.remove(os.path.join(self.desk.build, "old.txt"))

    def installed(self, manifest):
        # The stand-in's records are no release files.
        shutil.rmtree(os.path.join(self.install, "started"), ignore_errors=True)
        self.assert_installed(manifest)

    def test_install_update_self_update_and_offline_start(self):
        self.first_build()
        one = self.desk.publish("1")

        # Installs and starts the game with its arguments, in the install folder.
        run = self.launch("--", "plain", "with blank", 'say "hi"', no_launch=False)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(run.stdout.startswith(BANNER + "Checking your files...\n\rDownloading "), run.stdout)
        self.assertTrue(run.stdout.endswith(" MB/s)      \nUpdating 4 files...\nUpdated to 1.\nStarting Tessaroy...\n"),
                        run.stdout)
        runs = game_runs(self.install)
        self.assertEqual(len(runs), 1)
        folder, arguments = runs[0]
        self.assertEqual(folder.rstrip("\\").lower(), windows_path(self.install).lower())
        self.assertEqual(arguments, ["plain", "with blank", 'say "hi"'])
        self.installed(one)

        # An update fetches what changed; then nothing is left to do.
        self.second_build()
        two = self.desk.publish("2")
        self.nginx.requests()
        run = self.launch()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(run.stdout.endswith("\nUpdating 2 files...\nUpdated to 2.\n"), run.stdout)
        self.installed(two)
        self.assertFalse(os.path.exists(os.path.join(self.install, "old.txt")))
        fetched = chunk_paths(self.nginx.requests())
        self.assertEqual(len(fetched), len(set(fetched)))
        run = self.launch()
        self.assertEqual(run.stdout, BANNER + "Checking your files...\nUp to date (2).\n")
        self.assertEqual(self.nginx.requests(), ["/client/manifest", "/client/manifest.sig"])

        # A release made by a build of another version text, publishing that
        # build: the launcher replaces itself and hands over to the new one.
        self.desk.write("data/world.pak", self.rng.randbytes(1 << 20))
        three = self.desk.publish("3", launcher=ARGS.next, publisher=self.publisher(ARGS.next))
        self.assertEqual(three["launcherVersion"], "9.9.9")
        run = self.launch()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(run.stdout.startswith(BANNER + "Updating the launcher to 9.9.9...\n"), run.stdout)
        self.assertEqual(sha256(self.own), sha256(ARGS.next))
        # The new launcher runs on by itself; it finishes the update.
        state = os.path.join(self.install, ".tessaroy/install.json")
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                with open(state) as f:
                    if json.load(f)["version"] == "3":
                        break
            except ValueError:
                pass  # caught while being written
            time.sleep(0.1)
        run = self.launch()
        self.assertEqual(run.stdout, "Tessaroy Launcher 9.9.9\nChecking your files...\nUp to date (3).\n")
        self.assertFalse(os.path.exists(self.own + ".old"))
        self.installed(three)

        # Without the server, the installed game starts with its arguments.
        self.nginx.stop()
        url = self.nginx.url
        run = self.launch("--", "offline", server=url, no_launch=False)
        self.nginx = Nginx(self.work)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(run.stdout.startswith(f"Tessaroy Launcher 9.9.9\nCan't reach {url} ("), run.stdout)
        self.assertTrue(run.stdout.endswith(").\nStarting the game you have.\n"), run.stdout)
        runs = game_runs(self.install)
        self.assertEqual([arguments for _, arguments in runs], [["offline"]])

    def test_killed_launcher_recovers(self):
        self.first_build()
        self.desk.publish("1")
        self.assertEqual(self.launch().returncode, 0)
        old_hashes = tree(self.install)
        self.second_build()
        two = self.desk.publish("2")
        new_hashes = {f["path"]: f["hash"] for f in two["files"]}

        # A slow server, so that the kill lands while chunks arrive.
        self.nginx.stop()
        self.nginx = Nginx(self.work, rate="100k")
        download = os.path.join(self.install, ".tessaroy/download")
        process = subprocess.Popen([ARGS.wine, self.own, "--server", self.nginx.url, "--no-launch"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        deadline = time.time() + 30
        while time.time() < deadline and not os.path.isdir(download):
            time.sleep(0.01)
        self.assertTrue(os.path.isdir(download), "the download did not start")
        time.sleep(0.5)
        process.send_signal(signal.SIGKILL)
        process.wait()
        for path, digest in tree(self.install).items():
            if not path.startswith("TessaroyLauncher") and not path.endswith(".tessaroy-new"):
                self.assertIn(digest, {old_hashes.get(path), new_hashes.get(path)}, path)

        self.nginx.stop()
        self.nginx = Nginx(self.work)
        run = self.launch()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(run.stdout.endswith("Updated to 2.\n"), run.stdout)
        self.installed(two)

    def test_a_console_that_cannot_be_written_to_fails_the_run(self):
        self.first_build()
        out = os.path.join(self.work, "out")
        os.makedirs(out)
        with open("/dev/full", "wb") as full:
            run = subprocess.run([self.desk.publisher, "make-release", "--input", self.desk.build, "--store",
                                  self.desk.store, "--version", "1", "--launcher", "none", "--out", out + "/manifest",
                                  "--new-chunks", out + "/new.txt"], stdout=full, stderr=subprocess.PIPE,
                                 text=True, timeout=120)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertTrue(run.stderr.startswith("can't write to standard output: "), run.stderr)

        read, write = os.pipe()
        os.close(read)
        try:
            run = self.launch(stdout=write)
        finally:
            os.close(write)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertTrue(run.stderr.startswith("can't write to standard output: "), run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.install, ".tessaroy")))

    def test_the_publisher_refuses_what_no_client_installs(self):
        """The Windows publisher refuses the builds and command lines that the
        Linux one refuses: exit 2, one line, nothing stored, the previous
        outputs as they were."""
        self.first_build()
        out = os.path.join(self.work, "out")
        os.makedirs(out)
        key = os.path.join(self.work, "key.pem")
        shutil.copyfile(os.path.join(ARGS.source, "keys/dev-release-private.pem"), key)

        def make(build, **changes):
            words = {"--input": build, "--store": self.desk.store, "--version": "1", "--launcher": "none",
                     "--out": out + "/manifest", "--new-chunks": out + "/new.txt", "--sign-key": key}
            words.update(changes)
            return subprocess.run([self.desk.publisher, "make-release", *[w for p in words.items() for w in p]],
                                  capture_output=True, text=True, timeout=120)

        self.assertEqual(make(self.desk.build).returncode, 0)

        def files():
            return tree(out), tree(self.desk.store), tree(self.desk.build), sha256(key)

        before = files()
        cases = [
            (["\u00c4.txt", "\u00e4.txt"], {}, "their release paths are equal ignoring case"),
            (["\u03a3", "\u03c3/x"], {}, "a file and a folder equal ignoring case"),
            ([".tessaroy/notes.txt"], {}, 'the launcher keeps the name ".tessaroy" for itself'),
            (["TessaroyLauncher/x"], {}, 'the launcher keeps the name "TessaroyLauncher" for itself'),
            (["x.tessaroy-new"], {}, 'the launcher keeps the name "x.tessaroy-new" for itself'),
            (["data/CON .txt"], {}, '"CON .txt" is a device name on Windows'),
            (["COM\u00b9"], {}, '"COM\u00b9" is a device name on Windows'),
            (["CONOUT$"], {}, '"CONOUT$" is a device name on Windows'),
            (["LONGFI~1.PAK"], {}, '"LONGFI~1.PAK" has the form of a short name, which Windows may give to another file'),
            ([], {"--new-chunks": key}, "is the same file as --new-chunks"),
            ([], {"--out": key}, "is the same file as --out"),
            ([], {"--out": "BUILD/manifest"}, "lies inside --input"),
            ([], {"--store": "BUILD/store"}, "lies inside --input"),
        ]
        for index, (names, changes, message) in enumerate(cases):
            with self.subTest(message=message, names=names):
                build = os.path.join(self.work, f"bad{index}")
                shutil.copytree(self.desk.build, build)
                for name in names:
                    os.makedirs(os.path.dirname(os.path.join(build, name)), exist_ok=True)
                    with open(os.path.join(build, name), "wb") as f:
                        f.write(name.encode())
                run = make(build, **{k: v.replace("BUILD", build) for k, v in changes.items()})
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                self.assertIn(message, run.stderr)
                shutil.rmtree(build)
                self.assertEqual(files(), before)
        os.remove(os.path.join(self.desk.build, "Tessaroy.exe"))
        run = make(self.desk.build)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertTrue(run.stderr.endswith(": it holds no Tessaroy.exe at the top\n"), run.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--launcher", "--next", "--game", "--wine", "--source"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    nginx_e2e.ARGS = ARGS
    # The Wine server and the services that the first Wine program starts
    # keep that program's streams open, and a run that reads them to their
    # end would wait for them: they are started here, on no streams, as
    # scripts/test-windows.sh does.
    wineserver = os.path.join(os.path.dirname(shutil.which(ARGS.wine) or ARGS.wine), "wineserver")
    for command in ([wineserver, "-p"], [ARGS.wine, "wineboot", "-i"]):
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
