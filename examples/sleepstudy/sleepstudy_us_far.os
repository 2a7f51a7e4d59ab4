Sleep study, unstructured 2 x 2 started far from the fit (ratios 600, 10, 35)
 Reaction
 Days
 Subject !A 18
sleepstudy.csv !SKIP 1 !MAXIT 30
Reaction ~ mu Days !r Subject Subject.Days
1 1 1
0 0 IDEN
Subject 2
2 0 US 600 10 35
18 0 IDEN
