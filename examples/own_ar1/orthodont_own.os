Orthodont: distance with AR(1) errors over the ages within each child, from the OWN program
 distance
 age
 Subject !A
 Sex !A
 occasion !I 4 !=age !/2 !-3
orthodont.csv !SKIP 1 !EXTRA 4 !OWN ./own_ar1 !EXT 3
distance ~ mu age Sex
1 2 0
27 0 IDEN
4 0 OWN1 0.5
