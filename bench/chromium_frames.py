#!/usr/bin/python3
"""Compares what headless Chromium shows of two GIFs over time: each frame as
Chromium composites it (ImageDecoder, which gives whole composited frames),
consecutive equal screens joined and their durations added.

For each pair it reports whether Chromium shows each file exactly as Pillow
composites it (disposal, transparency and timing read the same way by a
browser and by a library), and how the optimised file's screens compare with
the whole-frame file's: the same, or how many pixels differ and by how much.
Where the frames have more colours than a table holds, the two files reduce
them to slightly different palettes (the optimised one keeps an entry free
for transparency), so a difference of a level or two is expected there.
Usage: chromium_frames.py WHOLE.gif OPTIMIZED.gif [...pairs]; exit status 1
when a decoder disagrees or the screens or their timing differ."""
import base64
import hashlib
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageSequence

PAGE = """<!doctype html><html><body><pre id="out">pending</pre><script>
// Under virtual time the page's clock runs ahead while the decoder works in
// real time: timers that spin keep the page alive until the frames are in.
let finished = false;
function wait(n) {
  if (finished || n === 0) return;
  let spin = 0;
  for (let i = 0; i < 20000000; ++i) spin += i;
  setTimeout(() => wait(n - 1), 10);
}
wait(2000);
(async () => {
  const out = document.getElementById('out');
  try {
    const bytes = Uint8Array.from(atob('%s'), c => c.charCodeAt(0));
    const decoder = new ImageDecoder({data: bytes, type: 'image/gif'});
    await decoder.tracks.ready;
    await decoder.completed;
    const count = decoder.tracks.selectedTrack.frameCount;
    const lines = [];
    let canvas = null, context = null;
    for (let i = 0; i < count; ++i) {
      const result = await decoder.decode({frameIndex: i});
      const frame = result.image;
      if (!canvas) {
        canvas = new OffscreenCanvas(frame.displayWidth, frame.displayHeight);
        context = canvas.getContext('2d', {willReadFrequently: true});
      }
      context.clearRect(0, 0, canvas.width, canvas.height);
      context.drawImage(frame, 0, 0);
      const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
      // clear pixels all alike, whatever colour they carry
      for (let k = 0; k < data.length; k += 4) if (data[k + 3] === 0) data[k] = data[k + 1] = data[k + 2] = 0;
      const digest = await crypto.subtle.digest('SHA-256', data);
      const hex = Array.from(new Uint8Array(digest)).map(b => b.toString(16).padStart(2, '0')).join('');
      lines.push(hex + ' ' + Math.round((frame.duration || 0) / 10000));
      frame.close();
    }
    out.textContent = 'frames\\n' + lines.join('\\n');
  } catch (e) {
    out.textContent = 'error ' + e;
  }
  finished = true;
})();
</script></body></html>"""


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        for folder in os.environ.get("PATH", "").split(":"):
            if os.path.exists(os.path.join(folder, name)):
                return os.path.join(folder, name)
    return None


def views(browser, path):
    with open(path, "rb") as f:
        data = base64.b64encode(f.read()).decode()
    with tempfile.TemporaryDirectory() as profile:
        page = os.path.join(profile, "page.html")
        with open(page, "w") as f:
            f.write(PAGE % data)
        dom = subprocess.run(
            [browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--no-first-run", "--user-data-dir=" + profile,
             "--virtual-time-budget=600000", "--dump-dom", "file://" + page],
            capture_output=True, text=True, timeout=300).stdout
    match = re.search(r'<pre id="out">(.*?)</pre>', dom, re.S)
    text = match.group(1) if match else "no output"
    if not text.startswith("frames"):
        raise RuntimeError(path + ": " + text[:200])
    joined = []
    for line in text.split("\n")[1:]:
        digest, duration = line.split()
        if joined and joined[-1][0] == digest:
            joined[-1][1] += int(duration)
        else:
            joined.append([digest, int(duration)])
    return joined


def pillow_views(path):
    """The same joined screens as views(), composited by Pillow."""
    joined = []
    with Image.open(path) as image:
        for frame in ImageSequence.Iterator(image):
            data = np.array(frame.convert("RGBA"))
            data[data[..., 3] == 0] = 0
            duration = int(round(frame.info.get("duration", 0) / 10))
            if joined and np.array_equal(joined[-1][0], data):
                joined[-1][1] += duration
            else:
                joined.append([data, duration])
    return joined


def agrees(chromium_view, pillow_view):
    return len(chromium_view) == len(pillow_view) and all(
        c[0] == hashlib.sha256(p[0].tobytes()).hexdigest() and c[1] == p[1]
        for c, p in zip(chromium_view, pillow_view))


def main():
    browser = chromium()
    if browser is None:
        print("no Chromium: skipped")
        return 0
    failed = 0
    for whole, optimized in zip(sys.argv[1::2], sys.argv[2::2]):
        a, b = views(browser, whole), views(browser, optimized)
        pa, pb = pillow_views(whole), pillow_views(optimized)
        decoders = agrees(a, pa) and agrees(b, pb)
        timing = [s[1] for s in a] == [s[1] for s in b]
        if a == b:
            against = "same as whole"
        elif not timing:
            against = "DIFFERENT screens or timing from whole"
        else:
            counts = [int(np.any(x[0] != y[0], axis=2).sum()) for x, y in zip(pa, pb)]
            level = max(int(np.abs(x[0].astype(int) - y[0].astype(int)).max()) for x, y in zip(pa, pb))
            against = "pixels of whole differ on %d screens: at most %d a screen, by at most %d levels" % (
                sum(c > 0 for c in counts), max(counts), level)
        failed += not (decoders and timing)
        print("%-24s Chromium = Pillow: %-3s %3d screens; %s" % (
            os.path.basename(optimized), "yes" if decoders else "NO", len(b), against))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
