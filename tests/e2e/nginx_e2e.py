#!/usr/bin/env python3
"""End to end on a real file host: nginx on 127.0.0.1 serves three releases
in a row, published into one store and copied to the server by following the
new-chunks list; the launcher installs, updates, replaces itself, and
survives being killed, a server that goes away, damaged and tampered files.

   nginx_e2e.py --launcher PATH --next PATH --source REPO
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

ARGS = None


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tree(folder, skip=(".tessaroy",)):
    """Release path -> content hash of every file below folder."""
    found = {}
    for root, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if d not in skip]
        for name in files:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder).replace(os.sep, "/")] = sha256(path)
    return found


class Nginx:
    def __init__(self, work, rate=None, tls=None):
        """tls: (certificate chain file, key file) to serve https instead of http."""
        self.root = os.path.join(work, "server")
        self.log = os.path.join(work, "access.log")
        self.port = free_port()
        self.tls = tls
        os.makedirs(self.root, exist_ok=True)
        conf = os.path.join(work, "nginx.conf")
        user = "user root;\n" if os.geteuid() == 0 else ""
        with open(conf, "w") as f:
            f.write(f"""{user}daemon off;
worker_processes 2;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log {self.log};
  client_body_temp_path {work}/tmp-body;
  proxy_temp_path {work}/tmp-proxy;
  fastcgi_temp_path {work}/tmp-fastcgi;
  uwsgi_temp_path {work}/tmp-uwsgi;
  scgi_temp_path {work}/tmp-scgi;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{self.port}{" ssl" if tls else ""};
    {f"ssl_certificate {tls[0]}; ssl_certificate_key {tls[1]};" if tls else ""}
    root {self.root};
    {f"limit_rate {rate};" if rate else ""}
  }}
}}
""")
        self.process = subprocess.Popen(["nginx", "-p", work, "-c", conf, "-e", f"{work}/error.log"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("nginx did not start")

    @property
    def url(self):
        return f"{'https' if self.tls else 'http'}://127.0.0.1:{self.port}/"

    def requests(self):
        """URL paths requested so far, in order; then the log is emptied."""
        paths = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                for line in f:
                    request = line.split('"')[1].split()
                    paths.append(request[1])
            open(self.log, "w").close()
        return paths

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class Release:
    """A release maker's desk: one build folder, one store, one server."""

    def __init__(self, work, server, publisher):
        self.work = work
        self.server = server
        self.publisher = publisher
        self.build = os.path.join(work, "build")
        self.store = os.path.join(work, "store")
        os.makedirs(self.build, exist_ok=True)

    def write(self, relative, data):
        path = os.path.join(self.build, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def publish(self, version, launcher=None, publisher=None):
        out = os.path.join(self.work, "out-" + version)
        os.makedirs(out, exist_ok=True)
        launcher = launcher or os.path.join(self.build, "TessaroyLauncher.exe")
        run = subprocess.run([publisher or self.publisher, "make-release", "--input", self.build, "--store",
                              self.store, "--version", version, "--launcher", launcher, "--out",
                              out + "/manifest", "--new-chunks", out + "/new.txt", "--sign-key",
                              os.path.join(ARGS.source, "keys/dev-release-private.pem")],
                             capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        subprocess.run([os.path.join(ARGS.source, "scripts/publish-to-server.sh"), self.store,
                        out + "/manifest", out + "/new.txt", launcher, self.server.root], check=True)
        with open(out + "/manifest") as f:
            return json.load(f)


def chunk_paths(requests):
    return [p for p in requests if p.startswith("/client/chunks/")]


def openssl(*words):
    subprocess.run(["openssl", *words], check=True, capture_output=True)


class TestAuthority:
    """A certificate authority of the test's own, and server certificates it or
    another one signs, made with the openssl command in folder."""

    def __init__(self, folder, name):
        self.folder = folder
        self.key = os.path.join(folder, name + "-ca.key")
        self.certificate = os.path.join(folder, name + "-ca.pem")
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", self.key, "-out", self.certificate, "-days", "2", "-subj", f"/CN=Tessaroy test {name} CA",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")

    def server(self, name, alt_names):
        """(certificate file, key file) for a server known by alt_names."""
        key = os.path.join(self.folder, name + ".key")
        request = os.path.join(self.folder, name + ".csr")
        certificate = os.path.join(self.folder, name + ".pem")
        extensions = os.path.join(self.folder, name + ".ext")
        with open(extensions, "w") as f:
            f.write(f"subjectAltName={alt_names}\nextendedKeyUsage=serverAuth\n")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
                "-out", request, "-subj", f"/CN={name}")
        openssl("x509", "-req", "-in", request, "-CA", self.certificate, "-CAkey", self.key, "-CAcreateserial",
                "-out", certificate, "-days", "2", "-extfile", extensions)
        return certificate, key


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tessaroy-e2e-")
        self.nginx = Nginx(self.work)
        self.desk = Release(self.work, self.nginx, ARGS.launcher)
        self.install = os.path.join(self.work, "install")
        os.makedirs(self.install)
        self.own = os.path.join(self.install, "TessaroyLauncher")
        shutil.copy2(ARGS.launcher, self.own)
        self.rng = random.Random(5)

    def tearDown(self):
        self.nginx.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def launch(self, *words, timeout=300, env=None):
        return subprocess.run([self.own, "--server", self.nginx.url, "--no-launch", *words], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=timeout, env=env)

    def assert_installed(self, manifest):
        expected = {f["path"]: f["hash"] for f in manifest["files"]}
        got = tree(self.install)
        # The launcher is no release file, and a temporary file beside a file
        # that a later run found up to date may stay.
        got = {p: h for p, h in got.items() if not p.startswith("TessaroyLauncher") and not p.endswith(".tessaroy-new")}
        self.assertEqual(got, expected)
        with open(os.path.join(self.install, ".tessaroy/install.json")) as f:
            state = json.load(f)
        self.assertEqual(state["version"], manifest["version"])
        self.assertEqual([e["path"] for e in state["files"]], [f["path"] for f in manifest["files"]])
        for entry in state["files"]:
            path = os.path.join(self.install, entry["path"])
            self.assertEqual(entry["size"], os.path.getsize(path))
            self.assertEqual(entry["hash"], expected[entry["path"]])
        self.assertFalse(os.path.exists(os.path.join(self.install, ".tessaroy/download")))

    def first_build(self):
        self.desk.write("Tessaroy.exe", b"#!/bin/sh\nexit 0\n")
        self.desk.write("data/world.pak", self.rng.randbytes(7 << 20))
        self.desk.write("data/music.pak", self.rng.randbytes(3 << 20))
        self.desk.write("notes.txt", b"".join(b"note %d\n" % i for i in range(200000)))
        self.desk.write("old.txt", b"leaves in release 2")
        self.desk.write("moving.pak", self.rng.randbytes(2 << 20))

    def second_build(self):
        with open(os.path.join(self.desk.build, "data/world.pak"), "rb") as f:
            world = bytearray(f.read())
        world[4 << 20:(4 << 20) + 1000] = self.rng.randbytes(1000)
        world[100:100] = b"inserted"
        self.desk.write("data/world.pak", bytes(world))
        self.desk.write("added.pak", self.rng.randbytes(1 << 20))
        os.remove(os.path.join(self.desk.build, "old.txt"))
        os.makedirs(os.path.join(self.desk.build, "sub"), exist_ok=True)
        os.rename(os.path.join(self.desk.build, "moving.pak"), os.path.join(self.desk.build, "sub/moving.pak"))

    def test_three_releases_in_a_row(self):
        self.first_build()
        one = self.desk.publish("1")
        run = self.launch()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(run.stdout.startswith("Tessaroy Launcher 1.1.0\nChecking your files...\n"), run.stdout)
        self.assertTrue(run.stdout.endswith("\nUpdating 6 files...\nUpdated to 1.\n"), run.stdout)
        self.assert_installed(one)
        first = chunk_paths(self.nginx.requests())
        self.assertEqual(len(first), len(set(first)))
        self.assertEqual(len(first), len({c["hash"] for f in one["files"] for c in f["chunks"]}))

        self.second_build()
        two = self.desk.publish("2")
        run = self.launch()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(run.stdout.endswith("\nUpdating 3 files...\nUpdated to 2.\n"), run.stdout)
        self.assert_installed(two)
        self.assertFalse(os.path.exists(os.path.join(self.install, "old.txt")))
        second = chunk_paths(self.nginx.requests())
        self.assertEqual(len(second), len(set(second)))
        # Nothing that an old copy of a stale file held was fetched again.
        old = {f["path"]: f for f in one["files"]}
        new_hashes = {f["path"]: f["hash"] for f in two["files"]}
        stale = [p for p, h in new_hashes.items() if p not in old or old[p]["hash"] != h]
        held = {c["hash"] for p in stale if p in old for c in old[p]["chunks"]}
        fetched = {p.rsplit("/", 1)[1] for p in second}
        self.assertFalse(fetched & held)
        self.assertTrue(fetched)

        # Unchanged install: nothing but the manifest and its signature.
        run = self.launch()
        self.assertTrue(run.stdout.endswith("Checking your files...\nUp to date (2).\n"), run.stdout)
        self.assertEqual(self.nginx.requests(), ["/client/manifest", "/client/manifest.sig"])

        # Release 3 is made by a launcher build with another version text,
        # and publishes that build: the installed launcher replaces itself
        # and the restarted one finishes the update.
        self.desk.write("data/music.pak", self.rng.randbytes(3 << 20))
        three = self.desk.publish("3", launcher=ARGS.next, publisher=ARGS.next)
        self.assertEqual(three["launcherVersion"], "9.9.9")
        run = self.launch()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("Updating the launcher to 9.9.9...\n", run.stdout)
        self.assertIn("Tessaroy Launcher 9.9.9\n", run.stdout)
        self.assertTrue(run.stdout.endswith("Updating 1 file...\nUpdated to 3.\n"), run.stdout)
        self.assertEqual(sha256(self.own), sha256(ARGS.next))
        # The restarted launcher has already deleted the old one.
        self.assertFalse(os.path.exists(self.own + ".old"))
        self.assert_installed(three)
        run = self.launch()
        self.assertTrue(run.stdout.endswith("Up to date (3).\n"), run.stdout)

    def test_killed_launcher_always_recovers(self):
        self.first_build()
        one = self.desk.publish("1")
        self.assertEqual(self.launch().returncode, 0)
        old_hashes = tree(self.install)
        self.second_build()
        two = self.desk.publish("2")
        new_hashes = {f["path"]: f["hash"] for f in two["files"]}
        for attempt in range(12):
            process = subprocess.Popen([self.own, "--server", self.nginx.url, "--no-launch"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       stdin=subprocess.DEVNULL)
            time.sleep(self.rng.uniform(0.0, 0.25))
            process.send_signal(signal.SIGKILL)
            process.wait()
            # Every installed file is whole: its old content or its new one.
            for path, digest in tree(self.install).items():
                if path.startswith("TessaroyLauncher") or path.endswith(".tessaroy-new"):
                    continue
                self.assertIn(digest, {old_hashes.get(path), new_hashes.get(path)}, path)
        run = self.launch()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assert_installed(two)
        del one

    def test_killed_publisher_leaves_no_partial_object(self):
        self.first_build()
        for attempt in range(8):
            out = os.path.join(self.work, "out-kill")
            os.makedirs(out, exist_ok=True)
            process = subprocess.Popen([ARGS.launcher, "make-release", "--input", self.desk.build, "--store",
                                        self.desk.store, "--version", "1", "--launcher", "none", "--out",
                                        out + "/manifest", "--new-chunks", out + "/new.txt"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(self.rng.uniform(0.0, 0.6))
            process.send_signal(signal.SIGKILL)
            process.wait()
            for root, _, files in os.walk(os.path.join(self.desk.store, "chunks")):
                for name in files:
                    if name.endswith(".tmp"):
                        continue
                    with open(os.path.join(root, name), "rb") as f:
                        self.assertEqual(hashlib.sha256(zlib.decompress(f.read())).hexdigest(), name)
        manifest = self.desk.publish("1")
        run = self.launch()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assert_installed(manifest)

    def test_server_faults(self):
        self.first_build()
        one = self.desk.publish("1")
        client = os.path.join(self.nginx.root, "client")

        # A damaged object: four attempts, then the failure report; nothing installed.
        victim = one["files"][0]["chunks"][0]["hash"]
        object_path = os.path.join(client, "chunks", victim[:2], victim)
        with open(object_path, "rb") as f:
            good = f.read()
        with open(object_path, "wb") as f:
            f.write(b"\x78\xda not a deflate stream")
        run = subprocess.run([self.own, "--server", self.nginx.url, "--no-launch"], capture_output=True, text=True,
                             input="\n", timeout=120)
        self.assertEqual(run.returncode, 1)
        self.assertIn(f"\nUpdate failed: chunk {victim[:12]} was damaged in transit\n"
                      "Press Enter to close. If this keeps happening, report it on the testers' page.\n", run.stdout)
        self.assertEqual(chunk_paths(self.nginx.requests()).count(f"/client/chunks/{victim[:2]}/{victim}"), 4)
        with open(object_path, "wb") as f:
            f.write(good)

        # A tampered manifest is refused before anything is read from it.
        with open(os.path.join(client, "manifest"), "rb") as f:
            signed = f.read()
        with open(os.path.join(client, "manifest"), "wb") as f:
            f.write(signed.replace(b'"version":"1"', b'"version":"2"'))
        run = subprocess.run([self.own, "--server", self.nginx.url, "--no-launch"], capture_output=True, text=True,
                             input="\n", timeout=60)
        self.assertEqual(run.returncode, 1)
        self.assertIn(f"Update failed: The release on {self.nginx.url} isn't signed by Tessaroy; not installing it\n",
                      run.stdout)
        with open(os.path.join(client, "manifest"), "wb") as f:
            f.write(signed)

        # The server going away mid-download: the failure report; a later run completes.
        self.nginx.stop()
        self.nginx = Nginx(self.work, rate="1m")
        shutil.rmtree(os.path.join(self.install, ".tessaroy/download"), ignore_errors=True)
        process = subprocess.Popen([self.own, "--server", self.nginx.url, "--no-launch"], stdout=subprocess.PIPE,
                                   stdin=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.time() + 20
        while time.time() < deadline and not os.path.isdir(os.path.join(self.install, ".tessaroy/download")):
            time.sleep(0.01)
        self.nginx.stop()
        out, _ = process.communicate("\n", timeout=120)
        self.nginx = Nginx(self.work)  # on a new port: the old one may linger
        self.assertEqual(process.returncode, 1, out)
        self.assertIn("\nUpdate failed: ", out)
        run = self.launch()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assert_installed(one)

    def test_launcher_whose_hash_does_not_match(self):
        self.first_build()
        self.desk.publish("1", launcher=ARGS.next, publisher=ARGS.next)
        with open(os.path.join(self.nginx.root, "client/launcher"), "ab") as f:
            f.write(b"tampered")
        run = self.launch()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("Updating the launcher to 9.9.9...\n"
                      "  the downloaded launcher didn't match; carrying on with this one\n", run.stdout)
        self.assertEqual(sha256(self.own), sha256(ARGS.launcher))
        self.assertFalse(os.path.exists(self.own + ".new"))

    def test_https_with_a_trusted_authority_only(self):
        trusted = TestAuthority(self.work, "trusted")
        other = TestAuthority(self.work, "other")
        self.nginx.stop()
        self.nginx = Nginx(self.work, tls=trusted.server("release-host", "IP:127.0.0.1,DNS:localhost"))
        self.first_build()
        one = self.desk.publish("1")
        # The test's authority is trusted through OpenSSL's own variables,
        # the file one and the folder one; the system's store stays as it is.
        environment = {k: v for k, v in os.environ.items() if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR")}
        by_file = dict(environment, SSL_CERT_FILE=trusted.certificate)
        folder = os.path.join(self.work, "trusted-folder")
        os.makedirs(folder)
        shutil.copy(trusted.certificate, folder)
        openssl("rehash", folder)
        by_folder = dict(environment, SSL_CERT_DIR=folder)

        run = self.launch(env=by_file)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(run.stdout.endswith("\nUpdated to 1.\n"), run.stdout)
        self.assert_installed(one)
        self.second_build()
        two = self.desk.publish("2")
        run = self.launch(env=by_folder)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(run.stdout.endswith("\nUpdated to 2.\n"), run.stdout)
        self.assert_installed(two)
        self.nginx.requests()

        # Refused: a certificate of an authority nobody trusts, and one for
        # another host name. The request fails, so the installed game starts
        # (--no-launch: nothing more is printed), with nothing sent in plain HTTP.
        self.desk.write("added.pak", self.rng.randbytes(1000))
        self.desk.publish("3")
        for why, tls in (("untrusted", other.server("stranger", "IP:127.0.0.1,DNS:localhost")),
                         ("other host", trusted.server("elsewhere", "DNS:elsewhere.example"))):
            self.nginx.stop()
            self.nginx = Nginx(self.work, tls=tls)
            run = self.launch(env=by_file)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertRegex(run.stdout, rf"\nCan't reach {self.nginx.url} \(GET {self.nginx.url}client/manifest "
                                         r"failed: [^\n]*(certificate|SSL)[^\n]*\)\.\n$", why)
            self.assertEqual(self.nginx.requests(), [], why)
            self.assert_installed(two)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--next", required=True)
    parser.add_argument("--source", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
