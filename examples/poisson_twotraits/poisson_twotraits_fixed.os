Two Poisson counts per record without random terms: one Poisson glm per trait
 group !I 10
 x
 y1
 y2
poisson_twotraits.csv !SKIP 1
y1 y2 !POISSON ~ Trait Trait.x
