Cumulative logit model of four ordered categories with the residual written out
 x1
 x2
 n
 y
ordinal_glm.csv !SKIP 1
y !MULTINOMIAL 4 !WT n ~ Trait x1 x2
residual units.mthr(Trait)
