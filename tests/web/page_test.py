"""The pages in a real browser (headless Chromium): the show's virtual-time
log against capture's files, the show in real time with its sound clock,
the start at a click, a hidden tab, and the player on corpus modules.

    python3 tests/web/page_test.py --web build-web --tools build/tools
"""

import argparse
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import wave
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

from PIL import Image  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPUS = os.path.join(ROOT, "tests", "corpus")
AUTOPLAY = ["--autoplay-policy=no-user-gesture-required"]
SEED = 1996
options = None


def wav_second_crcs(path):
    with wave.open(path) as w:
        rate, data = w.getframerate(), w.readframes(w.getnframes())
    step = rate * 4
    return ["audio\t%d\t%08X" % (i // step, zlib.crc32(data[i:i + step])) for i in range(0, len(data), step)]


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return "line %d: page %r, capture %r" % (i + 1, x, y)
    return "page %d lines, capture %d lines" % (len(a), len(b))


class Served(unittest.TestCase):
    """A server for the built pages and the corpus, and a browser for each test."""

    flags = AUTOPLAY

    @classmethod
    def setUpClass(cls):
        cls.server = browser.Server(options.web, CORPUS)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.browser = browser.Browser(self.flags)
        self.addCleanup(self.browser.close)

    def text(self, element_id):
        return self.browser.evaluate("document.getElementById(%r).textContent" % element_id)


class VirtualShowTest(Served):
    flags = []

    def run_page(self, url):
        """The page's log once its title says "done"; fails when the log stops growing."""
        b = self.browser
        b.open(url)
        length, last_change = 0, time.monotonic()
        while b.evaluate("document.title") != "done":
            now_length = b.evaluate("document.getElementById('log').textContent.length")
            if now_length != length:
                length, last_change = now_length, time.monotonic()
            self.assertLess(time.monotonic() - last_change, 20,
                            "the page's log stopped growing at %d characters" % length)
            time.sleep(0.5)
        return b.evaluate("document.getElementById('log').textContent").splitlines()

    def test_log_equals_capture_for_a_seed(self):
        folder = tempfile.mkdtemp(prefix="zunda-capture-")
        self.addCleanup(shutil.rmtree, folder, True)
        environment = {k: v for k, v in os.environ.items() if k != "ULTRASND"}
        subprocess.run([os.path.join(options.tools, "capture"), "--out", folder, "--seed", str(SEED)],
                       check=True, timeout=20, env=environment, stdout=subprocess.DEVNULL)
        with open(os.path.join(folder, "frames.tsv")) as f:
            frames = f.read().splitlines()
        sounds = wav_second_crcs(os.path.join(folder, "audio.wav"))

        started = time.monotonic()
        lines = self.run_page(self.server.url("index.html?virtual&seed=%d" % SEED))
        print("\nvirtual-time show in the page: %.1f s" % (time.monotonic() - started), file=sys.stderr)
        page_frames = [line for line in lines if not line.startswith("audio\t")]
        page_sounds = [line for line in lines if line.startswith("audio\t")]
        self.assertGreater(len(frames), 10000)
        # Compared whole: unittest's own list diff takes minutes on logs this long.
        self.assertTrue(page_frames == frames, first_difference(page_frames, frames))
        self.assertTrue(page_sounds == sounds, first_difference(page_sounds, sounds))


class RealTimeShowTest(Served):
    def test_pictures_and_sound_clock_ten_seconds_in(self):
        b = self.browser
        b.open(self.server.url("index.html?autostart"))
        first = b.wait_for("ZundaPage.firstPictureMs() >= 0 && ZundaPage.firstPictureMs()", 20)
        self.assertTrue(first, "no picture was drawn")
        print("\nfirst picture %.0f ms after the page was opened" % first, file=sys.stderr)
        self.assertTrue(b.wait_for("ZundaPage.position() >= 10", 20), "the show's clock did not reach 10 s")
        self.assertTrue(b.evaluate("document.getElementById('start').hidden"), "autostart still asks for a click")

        box = b.evaluate("(() => { const r = document.getElementById('canvas').getBoundingClientRect();"
                         " return [r.left, r.top, r.right, r.bottom].map(Math.round); })()")
        shot = Image.open(io.BytesIO(b.screenshot())).convert("RGB").crop(tuple(box))
        lit = sum(1 for pixel in shot.getdata() if max(pixel) > 48)
        self.assertGreater(lit, shot.width * shot.height // 100, "the picture is black 10 s in")

        played, position = b.evaluate("[ZundaPage.played(), ZundaPage.position()]")
        time.sleep(1)
        later, later_position = b.evaluate("[ZundaPage.played(), ZundaPage.position()]")
        rate = b.evaluate("ZundaPage.soundRate()")
        self.assertGreater(rate, 0, "no sound output")
        self.assertGreater(later - played, 0.5 * rate, "the audio clock did not advance")
        self.assertAlmostEqual(later_position - position, 1.0, delta=0.3)

    def canvas_box(self):
        return self.browser.evaluate("(() => { const r = document.getElementById('canvas').getBoundingClientRect();"
                                     " return [r.width, r.height]; })()")

    def test_the_picture_stays_4_3_in_the_page_and_in_fullscreen(self):
        b = self.browser
        for width, height in ((1000, 700), (600, 900)):
            with self.subTest(window=(width, height)):
                b.open(self.server.url("index.html?autostart"), width, height)
                self.assertTrue(b.wait_for("ZundaPage.position() > 0.5", 20))
                w, h = self.canvas_box()
                self.assertAlmostEqual(w / h, 4 / 3, delta=0.01)
                box = b.evaluate("(() => { const r = document.getElementById('fullscreen').getBoundingClientRect();"
                                 " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
                for kind in ("mousePressed", "mouseReleased"):
                    b.page("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)
                self.assertTrue(b.wait_for("document.fullscreenElement !== null", 5), "no fullscreen")
                time.sleep(0.3)
                w, h = self.canvas_box()
                self.assertAlmostEqual(w / h, 4 / 3, delta=0.01)
                self.assertAlmostEqual(max(w / width, h / height), 1, delta=0.01, msg="fullscreen not filled")

    def test_hidden_tab_stops_the_clock_and_goes_on_from_there(self):
        b = self.browser
        b.open(self.server.url("index.html?autostart"))
        self.assertTrue(b.wait_for("ZundaPage.position() >= 2", 20))
        hide = ("Object.defineProperty(document, 'hidden', {value: %s, configurable: true});"
                "document.dispatchEvent(new Event('visibilitychange')); ZundaPage.position()")
        hidden_at = b.evaluate(hide % "true")
        time.sleep(2)
        self.assertAlmostEqual(b.evaluate("ZundaPage.position()"), hidden_at, delta=0.25,
                               msg="the show went on while the tab was hidden")
        shown_at = b.evaluate(hide % "false")
        time.sleep(1)
        # From where it stopped at the normal pace: not raced ahead by the
        # time away, and not stuck.
        self.assertAlmostEqual(b.evaluate("ZundaPage.position()") - shown_at, 1.0, delta=0.35)


class StartTest(Served):
    def setUp(self):
        pass  # a browser each for a policy that wants a gesture and one that does not

    def test_opens_on_the_start_up_text_and_starts_at_the_click(self):
        for flags in ([], AUTOPLAY):
            with self.subTest(flags=flags):
                b = browser.Browser(flags)
                try:
                    self.start_at_the_click(b)
                finally:
                    b.close()

    def start_at_the_click(self, b):
        b.open(self.server.url("index.html"))
        self.assertTrue(b.wait_for("!document.getElementById('start').hidden", 10), "no click to start")
        self.assertEqual(b.evaluate("document.getElementById('start').textContent"), "click to start")
        self.assertTrue(b.wait_for("ZundaPage.firstPictureMs() >= 0", 10), "no start-up text before the click")
        time.sleep(1)
        self.assertFalse(b.evaluate("ZundaPage.isStarted()"))
        self.assertEqual(b.evaluate("ZundaPage.played()"), 0, "sound played before the click")

        box = b.evaluate("(() => { const r = document.getElementById('start').getBoundingClientRect();"
                         " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            b.page("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)
        self.assertTrue(b.wait_for("ZundaPage.position() >= 1", 10), "the show did not start at the click")
        self.assertTrue(b.evaluate("document.getElementById('start').hidden"))
        self.assertGreater(b.evaluate("ZundaPage.played()"), 0)


class PlayerTest(Served):
    def info(self, module, mode):
        run = subprocess.run([os.path.join(options.tools, "modplay"), mode, os.path.join(CORPUS, module)],
                             check=True, timeout=20, stdout=subprocess.PIPE, text=True)
        return run.stdout

    def test_plays_corpus_modules_with_name_position_and_length(self):
        for module in ("mod/bugsquish__corpses.mod", "s3m/gl-117-data__dark.s3m", "xm/vor__mph.xm"):
            with self.subTest(module=module):
                name = re.search(r"^name: (.*)$", self.info(module, "--info"), re.M).group(1)
                seconds = float(re.search(r"seconds ([0-9.]+)", self.info(module, "--timeline")).group(1))
                b = self.browser
                b.open(self.server.url("player.html?module=corpus/" + module))
                self.assertTrue(b.wait_for("/ row [1-9]/.test(document.getElementById('position').textContent)",
                                           20), "the position does not move: " + str(self.text("status")))
                self.assertTrue(self.text("song").startswith(name + "  "), self.text("song"))
                position = self.text("position")
                played, length = re.search(r"(\d\d:\d\d\.\d) / (\d\d:\d\d\.\d)", position).groups()
                minutes, rest = length.split(":")
                self.assertAlmostEqual(int(minutes) * 60 + float(rest), seconds, delta=0.1)
                self.assertNotEqual(played, "00:00.0")
                # The pattern view: the row playing highlighted, eight rows above
                # it (fewer at the song's start) and eight below.
                self.assertTrue(b.wait_for(
                    "(() => { const m = /order (\\d+).* row (\\d+)/.exec(document.getElementById('position')"
                    ".textContent); const rows = [...document.querySelectorAll('#rows > div')];"
                    " const at = rows.findIndex(r => r.className === 'current'), row = Number(m[2]);"
                    " const above = m[1] === '0' && row < 8 ? row : 8;"
                    " return at === above && rows.length === above + 9 && parseInt(rows[at].textContent) === row;"
                    " })()", 5), self.text("rows"))
                self.assertGreater(b.evaluate("ZundaPage.played()"), 0)

    def test_a_file_that_is_no_module_is_named_with_the_reason(self):
        b = self.browser
        b.open(self.server.url("player.html?module=corpus/README.md"))
        status = b.wait_for("document.getElementById('status').textContent", 20)
        self.assertEqual(status, "README.md: not a MOD, S3M or XM module (error 4)")
        self.assertEqual(self.text("position"), "")

    def seconds_played(self):
        clock = re.search(r"(\d\d):(\d\d\.\d) / ", self.text("position"))
        return int(clock.group(1)) * 60 + float(clock.group(2))

    def key(self, key, code, key_code):
        for kind in ("keyDown", "keyUp"):
            self.browser.page("Input.dispatchKeyEvent", type=kind, key=key, code=code,
                              windowsVirtualKeyCode=key_code, nativeVirtualKeyCode=key_code)

    def test_keys_pause_move_the_order_and_mute(self):
        b = self.browser
        b.open(self.server.url("player.html?module=corpus/s3m/vectoroids__decision.s3m"))
        self.assertTrue(b.wait_for("/ row [1-9]/.test(document.getElementById('position').textContent)", 20))
        self.key(" ", "Space", 32)
        self.assertTrue(b.wait_for("document.getElementById('position').textContent.endsWith('paused')", 5))
        paused_at = self.seconds_played()
        time.sleep(1)
        self.assertEqual(self.seconds_played(), paused_at, "the time went on while paused")
        self.key(" ", "Space", 32)
        self.assertTrue(b.wait_for("!document.getElementById('position').textContent.endsWith('paused')", 5))

        order = lambda: int(re.search(r"order (\d+)/", self.text("position")).group(1))  # noqa: E731
        before = order()
        self.key("ArrowRight", "ArrowRight", 39)
        self.key("ArrowRight", "ArrowRight", 39)
        self.assertTrue(b.wait_for("/order %d\\//.test(document.getElementById('position').textContent)"
                                   % (before + 2), 5), self.text("position"))
        self.key("ArrowLeft", "ArrowLeft", 37)
        self.assertTrue(b.wait_for("/order %d\\//.test(document.getElementById('position').textContent)"
                                   % (before + 1), 5), self.text("position"))

        self.key("2", "Digit2", 50)
        muted = "[...document.querySelectorAll('#rows .current .cell')].map(c => c.classList.contains('muted'))"
        self.assertTrue(b.wait_for(muted + ".join() === [false, true].concat(Array(%d).fill(false)).join()"
                                   % (b.evaluate(muted + ".length") - 2), 5), b.evaluate(muted))

    def open_file(self, path):
        b = self.browser
        b.evaluate("document.getElementById('file').focus()")  # as after a click on it
        root = b.page("DOM.getDocument")["root"]["nodeId"]
        node = b.page("DOM.querySelector", nodeId=root, selector="#file")["nodeId"]
        b.page("DOM.setFileInputFiles", nodeId=node, files=[path])

    def drop_file(self, path):
        data = {"items": [], "files": [path], "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            self.browser.page("Input.dispatchDragEvent", type=kind, x=300, y=300, data=data)

    def test_a_file_opened_or_dropped_plays_and_leaves_the_keys_to_the_player(self):
        for way, module in ((self.open_file, "xm/vor__mph.xm"), (self.drop_file, "mod/bugsquish__corpses.mod")):
            with self.subTest(way=way.__name__):
                b = self.browser
                b.open(self.server.url("player.html"))
                self.assertTrue(b.wait_for("typeof api === 'object' && api !== null", 10))
                way(os.path.join(CORPUS, module))
                self.assertTrue(b.wait_for("/ row [1-9]/.test(document.getElementById('position').textContent)",
                                           20), self.text("status"))
                self.assertIn(module[:module.index("/")].upper(), self.text("song"))
                self.key(" ", "Space", 32)
                self.assertTrue(b.wait_for("document.getElementById('position').textContent.endsWith('paused')", 5))

    def test_a_second_module_starts_from_its_beginning(self):
        b = self.browser
        b.open(self.server.url("player.html?module=corpus/mod/bugsquish__corpses.mod"))
        self.assertTrue(b.wait_for("/ 00:0[2-9]/.test(document.getElementById('position').textContent)", 20))
        b.evaluate("playUrl('corpus/xm/vor__mph.xm')")
        self.assertTrue(b.wait_for("document.getElementById('song').textContent.includes('XM')", 10))
        time.sleep(1)
        # The page's clock starts again with the machine: the new song is
        # not run ahead by the time the first one played.
        self.assertLess(self.seconds_played(), 2.0, self.text("position"))
        self.assertGreater(self.seconds_played(), 0.3, self.text("position"))


def main():
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--web", required=True, help="the web build folder (index.html, player.html)")
    parser.add_argument("--tools", required=True, help="the folder of capture and modplay")
    options, rest = parser.parse_known_args()
    options.web = os.path.abspath(options.web)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
