Orthodont: uniform correlation of the four ages within each child
 distance
 age
 Subject !A
 Sex !A
orthodont.csv !SKIP 1 !EXT 6 !MAXIT 30
distance ~ mu age Sex
1 2 0
27 0 IDEN
4 0 CORU 0.3
