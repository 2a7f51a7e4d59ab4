Multi-environment trial: variety effects by environment with an XFA2 covariance
 yield
 env !A 10
 variety !A 80
metxfa.csv !SKIP 1 !MAXIT 80 !EXT 9
yield ~ mu env !r xfa(env,2).variety
1 1 1
0 0 IDEN
xfa(env,2).variety 2
12 0 XFA2 1 1 1 1 1 1 1 1 1 1  1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5  0.5 -0.5 0.5 -0.5 0.5 -0.5 0.5 -0.5 0.5 -0.5
80 0 IDEN
