#!/usr/bin/env python3
"""Writes the pages of the proxy benchmark into a folder, the same bytes on every run:
small.html (83 bytes), page.html (60 KB, 600 elements, some of them ads) and
body.bin (10 MB of binary data)."""
import random
import sys
from pathlib import Path

SMALL = b"<html><head><title>Kestrel</title></head><body><p>A little page.</p></body></html>\n"
PAGE_SIZE = 60 * 1024
PAGE_ELEMENTS = 600
BODY_SIZE = 10 * 1024 * 1024


def ad_url(n, patterns):
    pattern = patterns[n % len(patterns)]
    if pattern.startswith("/"):
        return f"http://media.example.test{pattern}item{n}.gif"
    if "." in pattern:
        return f"http://{pattern}/item{n}.gif"
    return f"http://media.example.test/{pattern}/item{n}.gif"


def element(n, patterns):
    # One element in twelve is an ad: images and links to the ad patterns.
    kind = n % 12
    if kind == 5:
        return f'<img src="{ad_url(n, patterns)}" width="468" height="60" alt="">'
    if kind == 11:
        return f'<a href="{ad_url(n, patterns)}">offer {n}</a>'
    if kind in (1, 7):
        return f'<img src="/img/photo{n}.jpg" width="120" height="90" alt="photo {n}">'
    if kind in (3, 9):
        return f'<a href="/articles/{n}.html">Article number {n}</a>'
    return f"<p>Paragraph {n} of the benchmark page, with some plain text in it.</p>"


def page(patterns):
    head = b"<!DOCTYPE html>\n<html><head><title>Kestrel benchmark page</title></head><body>\n"
    tail = b"</body></html>\n"
    # The <html>, <head>, <title> and <body> elements count towards the 600.
    parts = [(element(n, patterns) + "\n").encode() for n in range(PAGE_ELEMENTS - 4)]
    body = b"".join(parts)
    pad = PAGE_SIZE - len(head) - len(body) - len(tail)
    if pad < 8:
        raise SystemExit(f"make_pages: the elements take {len(body)} bytes, over the page size")
    # A comment fills the page up to its size.
    return head + body + b"<!--" + b"." * (pad - 8) + b"-->\n" + tail


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: make_pages.py AD_PATTERNS_FILE OUTPUT_DIR")
    patterns = [p.strip() for p in Path(sys.argv[1]).read_text().splitlines() if p.strip()]
    out = Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    assert len(SMALL) == 83
    (out / "small.html").write_bytes(SMALL)
    html = page(patterns)
    assert len(html) == PAGE_SIZE, len(html)
    (out / "page.html").write_bytes(html)
    (out / "body.bin").write_bytes(random.Random(5).randbytes(BODY_SIZE))


if __name__ == "__main__":
    main()
