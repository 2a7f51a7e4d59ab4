Two sites of 24 plots: exponential correlation over all plots, its parameter fixed
 site !I 2
 latitude
 longitude
 trt !A
 yield
two_sites.csv !SKIP 1 !MAXIT 50 !EXTRA 10
yield ~ mu site trt
residual ieuc(fac(latitude,longitude), 0.9048 !GF)
