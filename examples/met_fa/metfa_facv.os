Multi-environment trial: variety effects by environment with a FACV1 covariance
 yield
 env !A 4
 variety !A 36
 ev !A 144
metfa.csv !SKIP 1 !MAXIT 40 !EXT 9
yield ~ mu env !r ev
1 1 1
0 0 IDEN
ev 2
4 0 FACV1 1 1 1 1 1 1 1 1
36 0 IDEN
