#!/usr/bin/python3
"""A reader of the sealed notebook written from README's layout alone, with
Debian's python3-nacl: it opens a file the program sealed, and the program
opens a file it sealed.

    sealed_reader.py <lockbox_sealed_probe>
"""
import os
import struct
import subprocess
import sys
import tempfile

from nacl import bindings as b

PASSWORD = "芝麻开门 reader".encode("gbk")
OPS, MEM = 2, 65536
HEADER = 128


def parse(data):
    """The header fields of README's table; raises on what a reader must refuse."""
    if len(data) < HEADER or data[:8] != b"LKBXSEAL":
        raise ValueError("not a sealed notebook")
    version, kdf, ops, mem = struct.unpack_from("<IIQQ", data, 8)
    salt, nonce = data[32:48], data[48:72]
    (length,) = struct.unpack_from("<Q", data, 72)
    check, checksum = data[80:112], data[112:128]
    if version != 1 or kdf != 2:
        raise ValueError("version %d, derivation %d" % (version, kdf))
    if b.crypto_generichash_blake2b_salt_personal(data[:112], digest_size=16) != checksum:
        raise ValueError("header checksum")
    if length % 165 or len(data) != HEADER + length + 16:
        raise ValueError("length")
    return ops, mem, salt, nonce, check


def key_check(key):
    # crypto_kdf_derive_from_key(32, 1, "LBXCHECK", key), then keyed BLAKE2b.
    subkey = b.crypto_generichash_blake2b_salt_personal(
        b"", digest_size=32, key=key,
        salt=struct.pack("<Q", 1) + bytes(8), person=b"LBXCHECK" + bytes(8))
    return b.crypto_generichash_blake2b_salt_personal(
        b"Zandrel Lockbox key check", digest_size=32, key=subkey)


def derive(password, salt, ops, mem):
    return b.crypto_pwhash_alg(32, password, salt, ops, mem, b.crypto_pwhash_ALG_ARGON2ID13)


def unseal(data, password):
    ops, mem, salt, nonce, check = parse(data)
    key = derive(password, salt, ops, mem)
    if key_check(key) != check:
        raise ValueError("wrong password")
    return b.crypto_aead_xchacha20poly1305_ietf_decrypt(data[HEADER:], data[:HEADER], nonce, key)


def seal(payload, password):
    salt, nonce = os.urandom(16), os.urandom(24)
    key = derive(password, salt, OPS, MEM)
    head = b"LKBXSEAL" + struct.pack("<IIQQ", 1, 2, OPS, MEM) + salt + nonce
    head += struct.pack("<Q", len(payload)) + key_check(key)
    head += b.crypto_generichash_blake2b_salt_personal(head, digest_size=16)
    assert len(head) == HEADER
    return head + b.crypto_aead_xchacha20poly1305_ietf_encrypt(payload, head, nonce, key)


def probe(probe_path, args):
    r = subprocess.run([probe_path] + args, input=PASSWORD + b"\n", capture_output=True,
                       timeout=60)
    if r.returncode != 0:
        raise SystemExit("probe %s failed: %r" % (args[0], r.stderr))
    return r.stdout.decode().strip()


def records(n, fill):
    return b"".join(str(k).encode().ljust(165, fill) for k in range(n))


def main():
    probe_path = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        sealed, plain = os.path.join(d, "LockboxF.sealed"), os.path.join(d, "plain")
        for name, payload in [("empty", b""), ("one entry", records(1, b"a")),
                              ("500 entries", records(500, b"\xc4"))]:
            # The program seals; this reader opens.
            with open(plain, "wb") as f:
                f.write(payload)
            out = probe(probe_path, ["seal", sealed, plain, str(OPS), str(MEM)])
            with open(sealed, "rb") as f:
                data = f.read()
            try:
                if unseal(data, PASSWORD) != payload:
                    failures.append("%s: the reader got other bytes" % name)
            except Exception as e:  # noqa: BLE001 - every refusal is a failure here
                failures.append("%s: the reader refused the program's file (%s; probe: %s)"
                                % (name, e, out))
            try:
                unseal(data, PASSWORD + b"x")
                failures.append("%s: the reader took a wrong password" % name)
            except ValueError:
                pass

            # This reader seals; the program opens.
            with open(sealed, "wb") as f:
                f.write(seal(payload, PASSWORD))
            os.remove(plain)
            out = probe(probe_path, ["open", sealed, plain])
            got = open(plain, "rb").read() if os.path.exists(plain) else None
            if out != "opened" or got != payload:
                failures.append("%s: the program did not open the reader's file: %s"
                                % (name, out))
    for f in failures:
        print("FAIL:", f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
