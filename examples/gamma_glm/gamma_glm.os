Gamma model of times against a covariate, log link
 x
 time
gamma_glm.csv !SKIP 1
time !GAMMA !LOG ~ mu x
