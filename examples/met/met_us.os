Variety trial in four environments: unstructured variety covariance between environments
 env !A
 variety !A
 ev !A
 yield
met.csv !SKIP 1 !EXT 6 !MAXIT 30
yield ~ mu env !r ev
1 1 1
0 0 IDEN
ev 2
4 0 US 1 0.5 1 0.5 0.5 1 0.5 0.5 0.5 1
24 0 IDEN
