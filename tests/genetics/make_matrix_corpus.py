# Writes the seed corpus of the matrix-file fuzz target: one form byte
# (form = byte % 5: 0 single binary, 1 double binary, 2 sparse triples,
# 3 triples into a dense matrix, 4 dense rows; room = 16 + (byte >> 3) * 64
# words), then the file.  Run: python3 tests/genetics/make_matrix_corpus.py
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "matrix_corpus")
os.makedirs(here, exist_ok=True)


def rec(payload):
    return struct.pack("<i", len(payload)) + payload + struct.pack("<i", len(payload))


def rows(values, fmt):
    return b"".join(rec(struct.pack("<%d%s" % (len(r), fmt), *r)) for r in values)


A = [[4.0], [1.0, 3.0], [0.5, 0.2, 2.0]]
seeds = {
    "single_ok": bytes([0x40]) + rows(A, "f"),
    "double_ok": bytes([0x41]) + rows(A, "d"),
    "double_truncated": bytes([0x41]) + rows(A, "d")[:-7],
    "double_short_row": bytes([0x41]) + rows([[1.0], [2.0]], "d"),
    "double_huge_length": bytes([0x41]) + struct.pack("<i", 0x7FFFFFF0) + b"\0" * 16,
    "double_no_room": bytes([0x01]) + rows([[1.0]] + [[0.1] * k + [1.0] for k in range(1, 9)], "d"),
    "double_nan": bytes([0x41]) + rows([[float("nan")]], "d"),
    "sparse_ok": bytes([0x42]) + b"2 1 -1\n2 2 2\n3 2 0\n3 3 2\n",
    "sparse_skip": bytes([0x42]) + b"2 1 -1\n3 1 2\n",
    "triples_dense": bytes([0x43]) + b"2 1 0.5\n2 2 1\n3 3 0\n",
    "triples_jump": bytes([0x43]) + b"5 1 0.5\n",
    "dense_rows": bytes([0x44]) + b"0.5 1\n0.2 0.1 1\n",
    "dense_bad": bytes([0x44]) + b"0.5 x\n",
    "dense_singular": bytes([0x44]) + b"1 1\n0 0 0\n",
}
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
