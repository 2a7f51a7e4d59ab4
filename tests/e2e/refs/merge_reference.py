# Reference rows of the merge tests (tests/e2e/data_merge_e2e_test.cpp),
# from pandas merges of the same files:
#   /usr/bin/python3 tests/e2e/refs/merge_reference.py
# Each case prints the rows of the merged table, sorted, fields joined by
# one blank, missing values as NA.
import io
import pandas as pd

LONG = "animal_with_a_very_long_identifier_"  # keys longer than 24 characters
F1 = "id a\n1 x1\n2 x2\n3 x3\n"
F2 = "id b\n2 b1\n2 b2\n4 b4\n"
cases = {
    "one_key_outer": (F1, F2, ["id"], "outer"),   # both files kept
    "one_key_inner": (F1, F2, ["id"], "inner"),   # unmatched records dropped
    "one_key_left": (F1, F2, ["id"], "left"),     # file 1 kept
    "one_key_right": (F1, F2, ["id"], "right"),   # file 2 kept
    # two keys, one-to-many, keys that share their first 35 characters
    "two_keys_long": (
        "herd animal w\n" f"h1 {LONG}01 10\nh1 {LONG}02 11\nh2 {LONG}01 12\nh2 {LONG}03 13\n",
        "herd animal z\n" f"h1 {LONG}01 a\nh1 {LONG}01 b\nh2 {LONG}01 c\nh2 {LONG}02 d\nh1 {LONG}02 e\n",
        ["herd", "animal"], "inner"),
}
for name, (t1, t2, keys, how) in cases.items():
    a = pd.read_csv(io.StringIO(t1), sep=" ", dtype=str)
    b = pd.read_csv(io.StringIO(t2), sep=" ", dtype=str)
    m = a.merge(b, on=keys, how=how)
    rows = sorted(" ".join(r) for r in m.fillna("NA").astype(str).itertuples(index=False, name=None))
    print(name, list(m.columns), rows)
