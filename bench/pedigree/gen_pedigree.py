#!/usr/bin/env python3
"""Writes a generated pedigree: identity, sire, dam per line, 0 unknown.

    gen_pedigree.py animals file [generations] [seed]

Animals are numbered 1..n in birth order, so parents precede offspring.
The population lives in herds of about 200 animals per generation over
several generations (default 8).  The first generation has unknown parents.
In every later generation each herd uses a few of its own bulls born in the
previous generation and, for half of its matings, artificial-insemination
bulls: twenty sons per generation of the previous AI bulls, shared by all
herds.  Dams are females of the same herd born one to three generations
before; one dam in ten is unknown.  Shared AI sires and related herd bulls
give a moderate, growing inbreeding; full sibs are rare (one progeny per dam
and generation).
"""
import random
import sys


def main():
    n = int(sys.argv[1])
    path = sys.argv[2]
    generations = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 20261215)
    per_gen = max(1, n // generations)
    herds = max(1, per_gen // 200)
    next_id = 1
    females = []  # per generation, per herd: the females born there
    bulls = []    # per generation, per herd: up to 12 males kept as herd bulls
    ai_bulls = []
    out = []
    for g in range(generations):
        count = per_gen if g < generations - 1 else n - per_gen * (generations - 1)
        gen_females = [[] for _ in range(herds)]
        gen_bulls = [[] for _ in range(herds)]
        ai_set = set(ai_bulls)
        new_ai = []
        # Dam pools: the herd's females of the last three generations.
        pools = [[a for back in range(1, min(3, g) + 1) for a in females[g - back][h]] for h in range(herds)]
        for k in range(count):
            h = k % herds
            sire = dam = 0
            if g > 0:
                if ai_bulls and rng.random() < 0.5:
                    sire = rng.choice(ai_bulls)
                elif bulls[g - 1][h]:
                    sire = rng.choice(bulls[g - 1][h])
                if pools[h] and rng.random() >= 0.1:
                    dam = rng.choice(pools[h])
            if rng.random() < 0.5:
                gen_females[h].append(next_id)
            else:
                if len(gen_bulls[h]) < 12:
                    gen_bulls[h].append(next_id)
                if len(new_ai) < 20 and (sire in ai_set or (g == 0 and k % 7 == 0)):
                    new_ai.append(next_id)
            out.append(f"{next_id} {sire} {dam}\n")
            next_id += 1
        females.append(gen_females)
        bulls.append(gen_bulls)
        if new_ai:
            ai_bulls = new_ai
    with open(path, "w") as f:
        f.writelines(out)


if __name__ == "__main__":
    main()
