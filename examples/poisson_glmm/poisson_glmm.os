Poisson counts of farms with a random farm effect, fitted by penalized quasi-likelihood
 farm !A
 x
 count
poisson_glmm.csv !SKIP 1
count !POISSON ~ mu x !r farm
