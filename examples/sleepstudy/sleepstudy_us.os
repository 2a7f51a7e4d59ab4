Sleep study: random intercepts and slopes by subject, unstructured 2 x 2
 Reaction
 Days
 Subject !A 18
sleepstudy.csv !SKIP 1
Reaction ~ mu Days !r Subject Subject.Days
1 1 1
0 0 IDEN
Subject 2
2 0 US 0.9 0.01 0.05
18 0 IDEN
