Orthodont: general correlation of the four ages with their own variances
 distance
 age
 Subject !A
 Sex !A
orthodont.csv !SKIP 1 !EXT 6 !MAXIT 30
distance ~ mu age Sex
1 2 0
27 0 IDEN
4 0 CORGH 0.3 0.3 0.3 0.3 0.3 0.3 5 5 5 5 !S2==1
