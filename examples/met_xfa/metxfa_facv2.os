Multi-environment trial: variety effects by environment with a FACV2 covariance
 yield
 env !A 10
 variety !A 80
metxfa.csv !SKIP 1 !MAXIT 80 !EXT 9
yield ~ mu env !r env.variety
1 1 1
0 0 IDEN
env.variety 2
10 0 FACV2 1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5  0 -0.5 0.5 -0.5 0.5 -0.5 0.5 -0.5 0.5 -0.5  1 1 1 1 1 1 1 1 1 1 !GUUUUUUUUUUFUUUUUUUUUPPPPPPPPPP
80 0 IDEN
