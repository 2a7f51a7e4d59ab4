Multi-environment trial: variety effects within environments as one random term
 yield
 env !A 4
 variety !A 36
 ev !A 144
metfa.csv !SKIP 1 !EXT 4
yield ~ mu env !r env.variety
