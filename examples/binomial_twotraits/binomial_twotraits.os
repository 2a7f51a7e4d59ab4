Two binomial counts per record out of one total
 x
 total
 y1
 y2
binomial_twotraits.csv !SKIP 1
y1 y2 !BINOMIAL !WT total ~ Trait Trait.x
