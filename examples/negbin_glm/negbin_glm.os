Negative binomial counts against a covariate, log link, PHI fixed at 2
 x
 count
negbin_glm.csv !SKIP 1
count !NEGBIN !LOG !PHI 2 ~ mu x
