#!/usr/bin/env python3
"""A hostile crowd against qmtarvos on loopback, for a bounded time.

Several clients at once mix well-behaved sessions with the attacks the
server must survive: random command blocks and trailers, blocks and names
dripped or cut short, replies left unread, floods of connections, counts
beyond a file's end on a sparse 3 GB file, one folder spelled many ways,
files swapped for a FIFO, a link or a folder between listing and opening,
and names full of control characters. At checkpoints the crowd pauses until
the server is idle and its descriptors and memory are measured; at the end
they must be what they were after the warm-up (memory within a margin),
the server must still serve a player, and SIGTERM must end it with 0.

  hostile_client.py --server build/bin/qmtarvos --seconds 20
"""

import argparse
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

FINDFILES, OPENFILE, CLOSEFILE, READFILE = 4001, 4002, 4003, 4004
REM_INFO, REM_CTRL, CLOSE = 4102, 4103, 4666


def block(code, a0=0, a1=0, a2=0, mode=0, spec=b""):
    b = bytearray(320)
    struct.pack_into("<IIII", b, 0, code, a0, a1, a2)
    struct.pack_into("<I", b, 64, mode)
    b[68:68 + min(len(spec), 251)] = spec[:251]
    return bytes(b)


class Session:
    def __init__(self, port, timeout=15.0):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=timeout)

    def close(self):
        try:
            self.s.close()
        except OSError:
            pass

    def recv(self, n):
        data = bytearray()
        while len(data) < n:
            k = self.s.recv(min(n - len(data), 1 << 20))
            if not k:
                raise EOFError
            data += k
        return bytes(data)

    def reply(self):
        return struct.unpack("<16I", self.recv(64))

    def find(self, spec, mode=3, max_entries=4094, budget=524032):
        self.s.sendall(block(FINDFILES, max_entries, budget, mode=mode, spec=spec))
        r = self.reply()
        self.recv(r[2])
        return r[1]

    def open(self, name):
        self.s.sendall(block(OPENFILE, len(name) + 1) + name + b"\0")
        return self.reply()

    def read(self, handle, offset, count, take=None):
        self.s.sendall(block(READFILE, handle, offset, count))
        r = self.reply()
        self.recv(r[3] if take is None else min(take, r[3]))
        return r


class Crowd:
    def __init__(self, server, music, port, seed):
        self.server, self.music, self.port = server, music, port
        self.rng = random.Random(seed)
        self.lock = threading.Lock()
        self.failures = []
        self.counts = {}

    def note(self, what):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + 1

    def fail(self, text):
        with self.lock:
            self.failures.append(text)

    def m(self, name):
        return os.path.join(self.music, name).encode("utf-8", "surrogateescape")

    # -- the player every other client shares the server with --------------
    def serve_once(self, timeout=60.0):
        s = Session(self.port, timeout)
        try:
            if s.find(self.m("*.mp3")) < 2:  # victim.mp3 may be swapped out just now
                return False
            r = s.open(self.m("a.mp3"))
            if r[1] != 0:
                return False
            r = s.read(r[2], 100, 1000)
            s.s.sendall(block(CLOSE))
            return r[1] == 0 and r[3] == 1000
        finally:
            s.close()

    # -- attacks ------------------------------------------------------------
    def garbage(self, rng):
        s = Session(self.port)
        try:
            if rng.random() < 0.5:
                s.find(self.m("*.mp3"))
            for _ in range(rng.randint(1, 4)):
                raw = bytearray(rng.randbytes(320))
                # No CLOSEFILE: a bad one pauses the server for 5 s by design.
                code = rng.choice([FINDFILES, OPENFILE, READFILE, REM_INFO, REM_CTRL, CLOSE, 4005])
                struct.pack_into("<I", raw, 0, code)
                if code == OPENFILE:
                    struct.pack_into("<I", raw, 4, rng.randrange(300))
                cut = rng.randrange(320) if rng.random() < 0.15 else 320
                s.s.sendall(bytes(raw[:cut]))
                if cut < 320:
                    break
                if code == OPENFILE:
                    s.s.sendall(rng.randbytes(struct.unpack_from("<I", raw, 4)[0]))
                s.s.settimeout(0.05)
                try:
                    while s.s.recv(65536):
                        pass
                except OSError:
                    pass
        except OSError:
            pass
        finally:
            s.close()

    def held_until_dropped(self, s, what):
        """The client goes silent; the server must drop it within its limit."""
        start = time.time()
        s.s.settimeout(10)
        try:
            while s.s.recv(1 << 20):
                pass
        except socket.timeout:
            self.fail("%s held the server %.1f s" % (what, time.time() - start))
        except OSError:
            pass

    def drip(self, rng):
        s = Session(self.port)
        try:
            if rng.random() < 0.5:
                data = block(OPENFILE, 40)[:rng.randrange(1, 320)]
            else:
                s.find(self.m("*.mp3"))
                s.s.sendall(block(OPENFILE, 40))
                data = b"/no/such/name/at/all"
            for b in data[: rng.randint(1, 8)]:
                s.s.sendall(bytes([b]))
                time.sleep(0.15)
            if rng.random() < 0.3:
                self.held_until_dropped(s, "a dripped command")
        except OSError:
            pass
        finally:
            s.close()

    def unread(self, rng):
        s = Session(self.port)
        try:
            s.find(self.m("*.wav"))
            r = s.open(self.m("huge.wav"))
            s.s.sendall(block(READFILE, r[2], rng.randrange(1 << 30), 0xFFFFFFFF))
            s.reply()
            s.recv(rng.randrange(1, 3 << 20))
            if rng.random() < 0.2:
                time.sleep(8)  # stops reading; the server gives up on the reply meanwhile
                self.held_until_dropped(s, "an unread reply")
            else:
                time.sleep(rng.random() * 0.5)
        except OSError:
            pass
        finally:
            s.close()

    def flood(self, rng):
        socks = []
        try:
            for _ in range(rng.randint(5, 25)):
                c = Session(self.port, 30.0)
                c.s.sendall(block(FINDFILES, 4094, 524032, mode=3, spec=self.m("*.mp3")))
                socks.append(c)
            for c in socks:
                if rng.random() < 0.3:
                    c.close()  # vanishes before its answer
                    continue
                r = c.reply()
                c.recv(r[2])
                c.s.sendall(block(CLOSE))
        except (OSError, EOFError) as e:
            self.fail("flood: a waiting player lost its connection (%s)" % e)
        finally:
            for c in socks:
                c.close()

    def spellings(self, rng):
        s = Session(self.port)
        try:
            spelled = self.music + "/" + "./" * rng.randint(0, 40) + "/" * rng.randint(0, 5)
            for k in range(rng.randint(1, 20)):
                s.find(spelled.encode() + b"many/*.mp3")
                spelled += "./"
        except (OSError, EOFError):
            pass
        finally:
            s.close()

    def swap(self, rng):
        # Only this client touches victim.mp3 and its stranger.
        victim, stranger = os.path.join(self.music, "victim.mp3"), os.path.join(self.music, "stranger")
        s = Session(self.port)
        try:
            s.find(self.m("*.mp3"))
            kind = rng.choice(["fifo", "link", "dir", "file"])
            if kind == "fifo":
                os.mkfifo(stranger)
            elif kind == "link":
                os.symlink(os.path.join(self.music, "b.mp3"), stranger)
            elif kind == "file":
                with open(stranger, "wb") as f:
                    f.write(b"x" * 100)
            else:
                os.mkdir(stranger)
                os.unlink(victim)
            os.rename(stranger, victim)
            r = s.open(victim.encode())
            if r[1] != 5:
                self.fail("swap: %s in a listed file's place opened with %u" % (kind, r[1]))
        except (OSError, EOFError) as e:
            self.fail("swap: no answer (%s)" % e)
        finally:
            s.close()
            if os.path.isdir(victim) and not os.path.islink(victim):
                os.rmdir(victim)
            elif os.path.lexists(victim):
                os.unlink(victim)
            with open(victim, "wb") as f:
                f.write(b"\0" * 1000)

    def odd_names(self, rng):
        s = Session(self.port)
        try:
            s.find(self.m("odd/*.mp3"))
            for name in os.listdir(os.path.join(self.music, "odd").encode()):
                r = s.open(os.path.join(self.music, "odd").encode() + b"/" + name)
                if r[1] != 0:
                    self.fail("odd name %r did not open: %u" % (name, r[1]))
            s.s.sendall(block(CLOSE))
        except (OSError, EOFError) as e:
            self.fail("odd names: %s" % e)
        finally:
            s.close()

    def worker(self, index, stop, pause, idle):
        rng = random.Random(self.rng.random() + index)
        attacks = [
            (self.garbage, 30), (self.drip, 3), (self.unread, 6), (self.flood, 4),
            (self.spellings, 10), (self.odd_names, 6), (self.serve_once, 20),
        ]
        if index == 0:
            attacks.append((self.swap, 15))
        names = [a for a, _ in attacks]
        weights = [w for _, w in attacks]
        while not stop.is_set():
            if pause.is_set():
                idle.wait_for_me()
                continue
            attack = rng.choices(names, weights)[0]
            began = time.time()
            try:
                if attack == self.serve_once:
                    if not attack():
                        self.fail("a well-behaved session failed")
                else:
                    attack(rng)
            except (OSError, EOFError) as e:
                if attack in (self.serve_once, self.flood):
                    self.fail("%s: %s" % (attack.__name__, e))
            except Exception as e:  # a fault of this script: report it, keep the crowd whole
                self.fail("%s raised %r" % (attack.__name__, e))
            self.note(attack.__name__)
            if os.environ.get("HOSTILE_TRACE") and time.time() - began > 3:
                print("  %s took %.1f s" % (attack.__name__, time.time() - began), flush=True)


class Barrier:
    """Lets a checkpoint wait until every worker rests between attacks."""

    def __init__(self, n):
        self.n, self.waiting, self.cv = n, 0, threading.Condition()
        self.resume = threading.Event()

    def wait_for_me(self):
        with self.cv:
            self.waiting += 1
            self.cv.notify_all()
        self.resume.wait()
        with self.cv:
            self.waiting -= 1

    def all_waiting(self, timeout):
        with self.cv:
            return self.cv.wait_for(lambda: self.waiting == self.n, timeout)


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def make_music(music):
    os.makedirs(os.path.join(music, "many"))
    os.makedirs(os.path.join(music, "odd"))
    os.makedirs(os.path.join(music, "loop"))
    with open(os.path.join(music, "a.mp3"), "wb") as f:
        f.write(bytes(range(256)) * 40)
    for name in ("b.mp3", "victim.mp3"):
        with open(os.path.join(music, name), "wb") as f:
            f.write(b"\0" * 1000)
    for i in range(300):
        open(os.path.join(music, "many", "%03d.mp3" % i), "wb").close()
    for name in (b"new\nline.mp3", b"tab\tcr\r.mp3", b"csi\xc2\x9b2J.mp3", b"raw\x9b2J.mp3",
                 b"caf\xe9.mp3", b"bidi\xe2\x80\xae.mp3"):
        with open(os.path.join(music.encode(), b"odd", name), "wb") as f:
            f.write(b"\0" * 10)
    os.symlink(".", os.path.join(music, "loop", "a"))
    os.symlink("..", os.path.join(music, "loop", "b"))
    with open(os.path.join(music, "huge.wav"), "wb") as f:
        f.truncate(3 << 30)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--server", required=True)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--clients", type=int, default=4)
    ap.add_argument("--checkpoint", type=float, default=0, help="seconds between checkpoints (default: a fifth of the run)")
    ap.add_argument("--rss-margin-mb", type=float, default=16)
    ap.add_argument("--seed", type=int, default=20261225)
    args = ap.parse_args()

    top = tempfile.mkdtemp(prefix="tarvo-hostile-")
    music, runtime = os.path.join(top, "music"), os.path.join(top, "run")
    os.makedirs(runtime, mode=0o700)
    make_music(music)
    spec = os.path.join(top, "qmtarvos.txt")
    with open(spec, "w") as f:
        f.write(music + "/*.mp3\n")
    port = free_port()
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    # Under AddressSanitizer freed memory waits in a quarantine before reuse;
    # a small one keeps the memory figure meaningful.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=4:malloc_context_size=5"
    log = open(os.path.join(top, "server.log"), "wb")
    proc = subprocess.Popen([args.server, "-ip:127.0.0.1", "-p:%d" % port, "-spec:" + spec, "-new"],
                            stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
    crowd = Crowd(args.server, music, port, args.seed)
    result = 1
    try:
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port), 0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        stop, pause = threading.Event(), threading.Event()
        idle = Barrier(args.clients)
        threads = [threading.Thread(target=crowd.worker, args=(i, stop, pause, idle), daemon=True)
                   for i in range(args.clients)]
        for t in threads:
            t.start()

        def checkpoint(resting=True):
            idle.resume.clear()
            pause.set()
            if resting and not idle.all_waiting(60):
                crowd.fail("the clients did not come to rest")
                if os.environ.get("HOSTILE_TRACE"):
                    import traceback
                    for frame in sys._current_frames().values():
                        traceback.print_stack(frame)
            ok = crowd.serve_once()
            time.sleep(0.5)  # the server closes the session's socket after the player sees it end
            fds, rss = descriptors(proc.pid), rss_kb(proc.pid)
            pause.clear()
            idle.resume.set()
            return ok, fds, rss

        interval = args.checkpoint or max(args.seconds / 5, 2)
        start = time.time()
        time.sleep(min(interval, args.seconds))
        ok, base_fds, base_rss = checkpoint()
        samples = [(round(time.time() - start), base_fds, base_rss)]
        while time.time() - start < args.seconds:
            time.sleep(min(interval, max(0.0, args.seconds - (time.time() - start))))
            ok, fds, rss = checkpoint()
            samples.append((round(time.time() - start), fds, rss))
            if not ok:
                crowd.fail("a well-behaved session failed at a checkpoint")
        stop.set()
        idle.resume.set()
        for t in threads:
            t.join(30)
        ok, fds, rss = checkpoint(resting=False)
        samples.append((round(time.time() - start), fds, rss))
        for when, fds, rss in samples:
            print("t=%4ds descriptors %3d  rss %7.1f MB" % (when, fds, rss / 1024))
        print("attacks:", ", ".join("%s %d" % kv for kv in sorted(crowd.counts.items())))
        if not ok:
            crowd.fail("the server does not serve at the end")
        if fds != base_fds:
            crowd.fail("descriptors %d at the end, %d after the warm-up" % (fds, base_fds))
        if rss - base_rss > args.rss_margin_mb * 1024:
            crowd.fail("memory grew by %.1f MB" % ((rss - base_rss) / 1024))
        if proc.poll() is not None:
            crowd.fail("the server ended (exit %s)" % proc.returncode)
        else:
            proc.send_signal(signal.SIGTERM)
            try:
                if proc.wait(5) != 0:
                    crowd.fail("SIGTERM: exit code %d" % proc.returncode)
            except subprocess.TimeoutExpired:
                crowd.fail("SIGTERM did not end the server")
        text = open(os.path.join(top, "server.log"), "rb").read()
        for bad in (b"ERROR: AddressSanitizer", b"runtime error", b"\t", b"\r", b"\x9b"):
            if bad in text:
                crowd.fail("server log holds %r" % bad)
        for failure in crowd.failures[:20]:
            print("FAIL:", failure)
        if crowd.failures:
            print("the server's log, last lines:")
            sys.stdout.write(b"\n".join(text.splitlines()[-40:]).decode("ascii", "replace") + "\n")
        result = 1 if crowd.failures else 0
        print("PASS" if result == 0 else "FAILED (%d)" % len(crowd.failures))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        log.close()
        if os.environ.get("HOSTILE_LOG"):
            shutil.copy(os.path.join(top, "server.log"), os.environ["HOSTILE_LOG"])
        shutil.rmtree(top, ignore_errors=True)
    return result


if __name__ == "__main__":
    sys.exit(main())
