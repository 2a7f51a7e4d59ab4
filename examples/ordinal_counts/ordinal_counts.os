Cumulative logit model of four ordered categories counted in four fields
 x
 c1
 c2
 c3
 c4
ordinal_counts.csv !SKIP 1
c1 c2 c3 c4 !MULTINOMIAL 4 ~ Trait x
