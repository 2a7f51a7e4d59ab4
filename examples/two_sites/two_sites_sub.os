Two sites of 24 plots: exponential correlation in the distance between plots of the same site
 site !I 2
 x
 y
 trt !A
 yield
two_sites.csv !SKIP 1 !MAXIT 50 !EXTRA 10
yield ~ mu site trt
residual ieuc(fac(x,y))
VS ieuc(fac(x,y)) !SUB 1
