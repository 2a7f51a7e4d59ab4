Orthodont: distance with AR(1) errors over the ages within each child
 distance
 age
 Subject !A
 Sex !A
 occasion !I 4 !=age !/2 !-3
orthodont.csv !SKIP 1 !EXTRA 4
distance ~ mu age Sex
residual Subject.ar1(occasion)
