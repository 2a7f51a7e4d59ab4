Multi-environment trial: the environment-variety interaction with a US covariance between environments
 yield
 env !A 4
 variety !A 36
 ev !A 144
metfa.csv !SKIP 1 !MAXIT 40 !EXT 9
yield ~ mu env !r env.variety
1 1 1
0 0 IDEN
env.variety 2
4 0 US 4 2 4 2 2 4 2 2 2 4
36 0 IDEN
