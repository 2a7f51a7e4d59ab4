Field trial of 180 plots at (x, y): Gaussian correlation and an independent plot error
 x
 y
 trt !A
 yield
 trend
field_spatial.csv !SKIP 1 !MAXIT 100 !EXTRA 10
yield ~ mu trt !r units
residual igau(fac(x,y))
