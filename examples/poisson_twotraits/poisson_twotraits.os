Two Poisson counts per record with correlated group effects, by penalized quasi-likelihood
 group !I 10
 x
 y1
 y2
poisson_twotraits.csv !SKIP 1
y1 y2 !POISSON ~ Trait Trait.x !r Trait.group
0 0 1
Trait.group 2
2 0 US 0.1 0.01 0.1
10 0 IDEN
