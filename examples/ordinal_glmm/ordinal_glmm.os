Cumulative logit model of three ordered categories with a random group effect, by penalized quasi-likelihood
 g !A
 x1
 n
 y
ordinal_glmm.csv !SKIP 1
y !MULTINOMIAL 3 !WT n ~ Trait x1 !r g
