Multi-environment trial: XFA1 with the specific variance of E10 held at zero, started near its optimum
 yield
 env !A 10
 variety !A 80
metxfa.csv !SKIP 1 !MAXIT 80 !EXT 9
yield ~ mu env !r xfa(env,1).variety
1 1 1
0 0 IDEN
xfa(env,1).variety 2
11 0 XFA1 1.38 3.33 1.67 3.78 2.25 3.16 2.60 1.83 3.68 0  1.57 0.961 2.47 0.911 1.45 1.20 2.01 1.62 0.780 2.79 !GP 9P F 10P
80 0 IDEN
