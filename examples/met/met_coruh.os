Variety trial in four environments: uniform correlation of the variety effects between environments
 env !A
 variety !A
 ev !A
 yield
met.csv !SKIP 1 !EXT 6 !MAXIT 30
yield ~ mu env !r ev
1 1 1
0 0 IDEN
ev 2
4 0 CORUH 0.5 1 1 1 1
24 0 IDEN
