Poisson counts of farms with a random farm intercept, integrated out over 20 Gauss-Hermite points
 farm !A
 x
 count
 one
poisson_quad.csv !SKIP 1
count !POISSON !QUA farm !NQP 20 ~ mu x one
