#!/usr/bin/python3
"""Opens a gallery page in headless Chromium and fails unless every image on it
loaded and the browser's own decoder finds more than one frame in each.

Usage: check_in_browser.py PAGE.html
"""

import re
import shutil
import subprocess
import sys
import tempfile
from html import unescape
from pathlib import Path


def main():
    page = Path(sys.argv[1]).resolve()
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if not browser:
        sys.exit("check_in_browser: chromium is not installed")
    expected = len(re.findall(r"<img ", page.read_text(encoding="utf-8")))
    with tempfile.TemporaryDirectory() as profile:
        run = subprocess.run(
            [browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--no-first-run", f"--user-data-dir={profile}",
             "--allow-file-access-from-files", "--virtual-time-budget=20000", "--dump-dom", page.as_uri()],
            capture_output=True, text=True, timeout=300)
    found = re.search(r'<pre id="browser-check">(.*?)</pre>', run.stdout, re.S)
    if run.returncode != 0 or not found or not found.group(1).startswith("checked "):
        sys.exit(f"check_in_browser: the page's check did not run (exit {run.returncode})\n{run.stderr[-2000:]}")
    lines = unescape(found.group(1)).splitlines()
    results = [line.split(" ") for line in lines[1:]]
    bad = [" ".join(r) for r in results if len(r) != 4 or r[1] != "loaded" or not r[3].isdigit() or int(r[3]) < 2]
    if len(results) != expected or bad:
        sys.exit(f"check_in_browser: {len(results)} of {expected} images checked; not loaded or not animated:\n"
                 + "\n".join(bad))
    print(f"check_in_browser: all {expected} images load and animate ({min(int(r[3]) for r in results)} frames or more)")


if __name__ == "__main__":
    main()
