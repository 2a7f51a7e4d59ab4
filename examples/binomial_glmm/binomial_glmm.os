Sick animals out of a pen's total against dose, with a random pen effect, by penalized quasi-likelihood
 pen !A
 dose
 total
 sick
binomial_glmm.csv !SKIP 1
sick !BINOMIAL !WT total ~ mu dose !r pen
