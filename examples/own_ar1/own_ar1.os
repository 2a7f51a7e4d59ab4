Sleep study: random subject effects with an AR(1) correlation among subjects from the OWN program own_ar1
 Reaction
 Days
 Subject !A 18
sleepstudy.csv !SKIP 1 !OWN ./own_ar1 !EXT 3
Reaction ~ mu Days !r Subject
1 1 1
0 0 IDEN
Subject 1
18 0 OWN2 0.3 1.0
