Cumulative probit model of four ordered categories with frequency weights
 x1
 x2
 n
 y
ordinal_glm.csv !SKIP 1
y !MULTINOMIAL 4 !PROBIT !WT n ~ Trait x1 x2
