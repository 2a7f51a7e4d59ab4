Poisson log-linear model of counts by site and a covariate
 site !A
 x
 count
poisson_glm.csv !SKIP 1
count !POISSON ~ mu site x
