#!/usr/bin/env python3
"""verify_signature.py PACKAGE KEY.pub...: checks a package's signature on the
controller with signify-openbsd, without trusting the package's own code.

The ZIP comment at the end of a signed package holds one or two signify
embedded signature blocks ("untrusted comment:" line, signature line, then the
signed message "SHA512 (body) = <hex>"), where body is every byte before the
comment with the comment-length field of the end record counted as 0. The
package passes when a block verifies with one of the keys. Exit status 0
verified, 1 not verified, 2 unsigned or not a package."""
import os
import struct
import subprocess
import sys
import tempfile

EOCD = b"PK\x05\x06"
EOCD_SIZE = 22
CHUNK = 1 << 20


def find_end_record(f, size):
    """Offset of the end record whose comment runs exactly to the end of the file."""
    tail_len = min(size, EOCD_SIZE + 0xFFFF)
    f.seek(size - tail_len)
    tail = f.read(tail_len)
    pos = tail.rfind(EOCD)
    while pos >= 0:
        if pos + EOCD_SIZE <= len(tail):
            (comment_len,) = struct.unpack_from("<H", tail, pos + 20)
            if pos + EOCD_SIZE + comment_len == len(tail):
                return size - tail_len + pos, tail[pos + EOCD_SIZE:]
        pos = tail.rfind(EOCD, 0, pos)
    return None, None


def blocks(comment):
    text = comment.decode("utf-8", "replace")
    found, current = [], None
    for line in text.splitlines(keepends=True):
        if line.startswith("untrusted comment:"):
            current = [line]
            found.append(current)
        elif current is not None:
            current.append(line)
    return ["".join(b) for b in found]


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    package, keys = sys.argv[1], sys.argv[2:]
    size = os.path.getsize(package)
    with open(package, "rb") as f:
        eocd, comment = find_end_record(f, size)
        if eocd is None:
            print(f"{package}: no ZIP end record")
            return 2
        sigs = blocks(comment)
        if not sigs:
            print(f"{package}: unsigned")
            return 2
        with tempfile.TemporaryDirectory() as tmp:
            # The body as it was signed: everything before the comment, its length field zeroed.
            with open(os.path.join(tmp, "body"), "wb") as body:
                f.seek(0)
                left = eocd + 20
                while left:
                    chunk = f.read(min(CHUNK, left))
                    if not chunk:
                        print(f"{package}: truncated")
                        return 1
                    body.write(chunk)
                    left -= len(chunk)
                body.write(b"\0\0")
            failures = []
            for i, sig in enumerate(sigs):
                sig_path = os.path.join(tmp, f"block{i}.sig")
                with open(sig_path, "w", encoding="utf-8") as s:
                    s.write(sig)
                for key in keys:
                    run = subprocess.run(["signify-openbsd", "-C", "-p", os.path.abspath(key), "-x", sig_path],
                                         cwd=tmp, capture_output=True, text=True, check=False)
                    if run.returncode == 0:
                        print(f"{package}: signature block {i + 1} verified with {key}")
                        return 0
                    failures.append(f"block {i + 1} with {key}: {(run.stderr or run.stdout).strip()}")
    print(f"{package}: no signature verifies: " + "; ".join(failures))
    return 1


if __name__ == "__main__":
    sys.exit(main())
