Multi-environment trial: XFA1 with the specific variance of E10 held at zero
 yield
 env !A 10
 variety !A 80
metxfa.csv !SKIP 1 !MAXIT 80 !EXT 9
yield ~ mu env !r xfa(env,1).variety
1 1 1
0 0 IDEN
xfa(env,1).variety 2
11 0 XFA1 1 1 1 1 1 1 1 1 1 0  1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5 !GP 9P F 10P
80 0 IDEN
